#include "store/store_commands.h"

#include "core/log.h"
#include "store/record_store.h"
#include "store/store_services.h"

namespace vokar::store {
namespace {

using core::Json;

// Failures of the database itself are logged with SQLite's text; refusals
// of the web interface's statements only by code, since their text can
// quote the statement.
bridge::Reply fail(const StoreError& error) {
  if (error.code == "io" || error.code == "disk_full" || error.code == "busy")
    core::log_warning("record store: %s: %s", error.code.c_str(), error.message.c_str());
  else
    core::log_debug("record store refused a statement: %s", error.code.c_str());
  return bridge::fail_json(error.to_json());
}

// The slot is filled at start-up before any command runs; an empty one means
// the host was started without a data directory.
RecordStore* record_store(bridge::CommandContext& ctx) {
  auto* services = ctx.services<StoreServices>();
  return services ? services->record_store.get() : nullptr;
}

const StoreError kNoStore = StoreError::io("the record store is not available");

Expected<Json> read_params(const Json& value) {
  if (!value.is_array())
    return unexpected("invalid type: " + core::describe_type(value) + ", expected an array");
  return value;
}

}  // namespace

bridge::Reply local_store_query(bridge::CommandContext& ctx, bridge::Args& args) {
  auto sql = args.string("sql");
  auto params = args.record<Json>("params", read_params);
  if (!args.ok()) return args.refusal();
  RecordStore* store = record_store(ctx);
  if (!store) return fail(kNoStore);
  auto rows = store->query(sql, params);
  if (!rows) return fail(rows.error());
  return bridge::ok_raw(std::move(*rows));
}

bridge::Reply local_store_batch(bridge::CommandContext& ctx, bridge::Args& args) {
  auto statements = args.record<std::vector<Statement>>("statements", read_statements);
  if (!args.ok()) return args.refusal();
  RecordStore* store = record_store(ctx);
  if (!store) return fail(kNoStore);
  auto done = store->batch(statements);
  if (!done) return fail(done.error());
  return bridge::ok_null();
}

bridge::Reply local_store_info(bridge::CommandContext& ctx, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  RecordStore* store = record_store(ctx);
  if (!store) return fail(kNoStore);
  auto info = store->info();
  if (!info) return fail(info.error());
  return bridge::ok_json(*info);
}

}  // namespace vokar::store
