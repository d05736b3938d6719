/*
 * Handlers that connect the web interface to the desktop: dialogs, links, notifications, process
 * control, start at login, key-value stores and scoped HTTP requests. Each handler first reads its
 * arguments and asks args.ok() once, so nothing with an effect runs on a refused call. It then
 * fetches what it needs from the context, the shell or the stores, and turns the result into a
 * reply. No handler keeps state of its own. What outlasts a call sits in AppServices (the picked
 * files, the restart request) or in the stores under the data folder, from which http_fetch also
 * takes the back office address.
 */
#include "app/shell_commands.h"

#include "app/services.h"
#include "core/text.h"
#include "platform/autostart.h"
#include "platform/http_client.h"
#include "platform/kv_store.h"
#include "platform/shell.h"

namespace vokar::app {
namespace {

// Ends the commands that have nothing to return: success becomes null, a failure its error text.
bridge::Reply done(const Status& status) {
  return status ? bridge::ok_null() : bridge::fail_text(status.error());
}

// Asks only for the data directory's slice of the services. A context without services and a
// directory not yet set give the same error. The conditional yields a temporary copy, which the
// const reference keeps alive to the end of the function.
Expected<platform::KeyValueStores> stores(bridge::CommandContext& ctx) {
  const auto* known = ctx.services<core::DataDirService>();
  const auto& dir = known ? known->data_dir : std::nullopt;
  if (!dir) return unexpected(std::string("The data folder of the point of sale is not available."));
  return platform::KeyValueStores(*dir);
}

// The back office the web interface enrolled this till with: the text under
// kOfficeServerKey in its key-value store kOfficeStore (empty: none, or not
// readable). Read at every request, so a change applies at once.
std::string office_origin(bridge::CommandContext& ctx) {
  auto s = stores(ctx);
  if (!s) return {};
  auto value = s->get(kOfficeStore, kOfficeServerKey);
  // Three different cases end as "no office": the read failed, the key is absent, or the value is
  // not a text. The order matters, as each test dereferences what the one before it established.
  if (!value || !*value || !(*value)->is_string()) return {};
  return (*value)->get<std::string>();
}

bridge::Reply no_shell() { return bridge::fail_text("No desktop is available."); }

// Null both without services and without a shell. A non-null result therefore proves that
// app_services(ctx) is non-null too, which the dialog and restart handlers rely on when they
// dereference it unchecked.
platform::Shell* shell_of(bridge::CommandContext& ctx) {
  AppServices* app = app_services(ctx);
  return app ? app->shell : nullptr;
}

// Returns nullopt both for an absent flag and for one of the wrong type; only the latter writes
// `error`. The caller must test `error` before falling back to a default, or "multiple": "yes"
// would pass as false. With two wrong flags the later one's text remains.
std::optional<bool> flag(bridge::Args& args, std::string_view key, std::string& error) {
  auto v = args.optional_value(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    // Made whole, not "`" + ... or assigned into `error`: GCC 12 at -O3
    // warns falsely (-Wrestrict) about both.
    std::string text(1, '`');
    text.append(key).append("` must be true or false.");
    error = std::move(text);
  }
  return v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

// An absent kind counts as "info". The comparison is exact, so "Warning" is refused.
Expected<platform::DialogKind> dialog_kind(const std::optional<std::string>& kind) {
  if (!kind || *kind == "info") return platform::DialogKind::kInfo;
  if (*kind == "warning") return platform::DialogKind::kWarning;
  if (*kind == "error") return platform::DialogKind::kError;
  return unexpected("The dialog kind " + *kind + " is not one of info, warning and error.");
}

// No value gives an empty list, which is not an error. One malformed entry refuses the whole list,
// so a dialog never opens with part of its filters.
Expected<std::vector<platform::FileFilter>> file_filters(const std::optional<core::Json>& value) {
  std::vector<platform::FileFilter> out;
  if (!value) return out;
  const std::string bad = "`filters` must be a list of {\"name\", \"extensions\"}.";
  if (!value->is_array()) return unexpected(bad);
  for (const core::Json& f : *value) {
    // `f` is const, so looking up a member cannot create it: contains() has to come before each
    // lookup.
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
        !f["extensions"].is_array())
      return unexpected(bad);
    platform::FileFilter filter{f["name"].get<std::string>(), {}};
    for (const core::Json& e : f["extensions"]) {
      if (!e.is_string()) return unexpected(bad);
      filter.extensions.push_back(e.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

bridge::Reply message_box(bridge::CommandContext& ctx, bridge::Args& args, bool confirm) {
  auto message = args.string("message");
  auto title = args.optional_string("title");
  auto kind_name = args.optional_string("kind");
  if (!args.ok()) return args.refusal();
  auto kind = dialog_kind(kind_name);
  if (!kind) return bridge::fail_text(kind.error());
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  auto answer = shell->message_dialog(*kind, title.value_or(""), message, confirm);
  if (!answer) return bridge::fail_text(answer.error());
  // A plain message drops the answer, as there is nothing to choose; only a confirmation returns
  // it.
  return confirm ? bridge::ok_json(core::Json(*answer)) : bridge::ok_null();
}

}  // namespace

bridge::Reply dialog_message(bridge::CommandContext& ctx, bridge::Args& args) {
  return message_box(ctx, args, false);
}

bridge::Reply dialog_confirm(bridge::CommandContext& ctx, bridge::Args& args) {
  return message_box(ctx, args, true);
}

bridge::Reply dialog_open(bridge::CommandContext& ctx, bridge::Args& args) {
  platform::FileDialog dialog;
  auto title = args.optional_string("title");
  auto filters = args.optional_value("filters");
  std::string error;
  auto multiple = flag(args, "multiple", error);
  auto directory = flag(args, "directory", error);
  if (!args.ok()) return args.refusal();
  // A separate check, because flag() reports a wrong type through `error` and not through `args`.
  if (!error.empty()) return bridge::fail_text(error);
  auto parsed = file_filters(filters);
  if (!parsed) return bridge::fail_text(parsed.error());
  dialog.title = title.value_or("");
  dialog.multiple = multiple.value_or(false);
  dialog.directory = directory.value_or(false);
  dialog.filters = std::move(*parsed);
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  auto paths = shell->file_dialog(dialog);
  if (!paths) return bridge::fail_text(paths.error());
  if (paths->empty()) return bridge::ok_null();
  // Must come after the cancel check and before the reply: once the page has the paths, its fs_*
  // commands may ask for them, and they look in picked_files.
  app_services(ctx)->picked_files.add(*paths);
  return bridge::ok_json(core::Json(*paths));
}

bridge::Reply dialog_save(bridge::CommandContext& ctx, bridge::Args& args) {
  platform::FileDialog dialog;
  dialog.save = true;
  auto title = args.optional_string("title");
  auto name = args.optional_string("defaultName");
  auto filters = args.optional_value("filters");
  if (!args.ok()) return args.refusal();
  auto parsed = file_filters(filters);
  if (!parsed) return bridge::fail_text(parsed.error());
  dialog.title = title.value_or("");
  dialog.default_name = name.value_or("");
  dialog.filters = std::move(*parsed);
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  auto paths = shell->file_dialog(dialog);
  if (!paths) return bridge::fail_text(paths.error());
  if (paths->empty()) return bridge::ok_null();
  // front() is valid only because the empty list has returned above. The one path recorded is the
  // one returned.
  app_services(ctx)->picked_files.add({paths->front()});
  return bridge::ok_json(core::Json(paths->front()));
}

bridge::Reply open_url(bridge::CommandContext& ctx, bridge::Args& args) {
  auto url = args.string("url");
  if (!args.ok()) return args.refusal();
  bool allowed = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("mailto:", 0) == 0;
  if (!allowed) return bridge::fail_text("Only web and e-mail links can be opened.");
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  return done(shell->open_external(url));
}

bridge::Reply notify(bridge::CommandContext& ctx, bridge::Args& args) {
  auto title = args.string("title");
  auto body = args.optional_string("body");
  if (!args.ok()) return args.refusal();
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  return done(shell->notify(title, body.value_or("")));
}

bridge::Reply app_exit(bridge::CommandContext& ctx, bridge::Args& args) {
  auto code = args.optional_u64("code");
  if (!args.ok()) return args.refusal();
  // Checked on the 64-bit value, before the cast to int: 4294967296 would otherwise typically
  // narrow to 0 and look like a success.
  if (code && *code > 255) return bridge::fail_text("The exit code must be between 0 and 255.");
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  return done(shell->quit(static_cast<int>(code.value_or(0))));
}

bridge::Reply app_restart(bridge::CommandContext& ctx, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  platform::Shell* shell = shell_of(ctx);
  if (!shell) return no_shell();
  AppServices& app = *app_services(ctx);
  // Set before quit(), so that the flag is already there when the event loop ends. If quitting
  // fails it is taken back; otherwise a later ordinary exit would start the program again.
  app.restart_requested = true;
  auto quit = shell->quit(0);
  if (!quit) app.restart_requested = false;
  return done(quit);
}

bridge::Reply autostart_enable(bridge::CommandContext&, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  return done(platform::autostart_enable());
}

bridge::Reply autostart_disable(bridge::CommandContext&, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  return done(platform::autostart_disable());
}

bridge::Reply autostart_is_enabled(bridge::CommandContext&, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  auto enabled = platform::autostart_is_enabled();
  if (!enabled) return bridge::fail_text(enabled.error());
  // False is a regular answer here; only a failed query becomes an error.
  return bridge::ok_json(core::Json(*enabled));
}

bridge::Reply kv_get(bridge::CommandContext& ctx, bridge::Args& args) {
  auto store = args.string("store");
  auto key = args.string("key");
  if (!args.ok()) return args.refusal();
  auto s = stores(ctx);
  if (!s) return bridge::fail_text(s.error());
  auto value = s->get(store, key);
  if (!value) return bridge::fail_text(value.error());
  // Two layers: the outer one tells whether the read worked, the inner one whether the key exists.
  // A missing key is null, not an error.
  return *value ? bridge::ok_json(**value) : bridge::ok_null();
}

bridge::Reply kv_set(bridge::CommandContext& ctx, bridge::Args& args) {
  auto store = args.string("store");
  auto key = args.string("key");
  auto value = args.value("value");
  if (!args.ok()) return args.refusal();
  auto s = stores(ctx);
  if (!s) return bridge::fail_text(s.error());
  return done(s->set(store, key, std::move(value)));
}

bridge::Reply kv_delete(bridge::CommandContext& ctx, bridge::Args& args) {
  auto store = args.string("store");
  auto key = args.string("key");
  if (!args.ok()) return args.refusal();
  auto s = stores(ctx);
  if (!s) return bridge::fail_text(s.error());
  auto removed = s->remove(store, key);
  if (!removed) return bridge::fail_text(removed.error());
  // Removing a key that was not there succeeds with false.
  return bridge::ok_json(core::Json(*removed));
}

bridge::Reply kv_entries(bridge::CommandContext& ctx, bridge::Args& args) {
  auto store = args.string("store");
  if (!args.ok()) return args.refusal();
  auto s = stores(ctx);
  if (!s) return bridge::fail_text(s.error());
  auto all = s->entries(store);
  if (!all) return bridge::fail_text(all.error());
  return bridge::ok_json(*all);
}

bridge::Reply kv_clear(bridge::CommandContext& ctx, bridge::Args& args) {
  auto store = args.string("store");
  if (!args.ok()) return args.refusal();
  auto s = stores(ctx);
  if (!s) return bridge::fail_text(s.error());
  return done(s->clear(store));
}

bridge::Reply http_fetch(bridge::CommandContext& ctx, bridge::Args& args) {
  platform::HttpRequest request;
  request.url = args.string("url");
  auto method = args.optional_string("method");
  auto headers = args.optional_value("headers");
  auto body = args.optional_string("body");
  auto timeout = args.optional_u64("timeout_ms");
  if (!args.ok()) return args.refusal();
  if (method) request.method = *method;
  if (headers) {
    if (!headers->is_object()) return bridge::fail_text("The request headers must be an object of texts.");
    for (auto& [name, value] : headers->items()) {
      if (!value.is_string()) return bridge::fail_text("The request headers must be an object of texts.");
      request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  request.body = std::move(body);
  // The cap of 120000 ms (two minutes) is applied before the conversion, so a huge unsigned number
  // cannot overflow the signed millisecond count: 300000 becomes 120000, 5000 stays.
  if (timeout) request.timeout = std::chrono::milliseconds(std::min<uint64_t>(*timeout, 120000));
  auto servers = platform::configured_api_servers();
  // Added to the configured servers for this request only; empty when no office is stored.
  servers.office = office_origin(ctx);
  auto response = platform::http_fetch(request, servers);
  if (!response) return bridge::fail_text(response.error());
  core::Json header_object = core::Json::object();
  for (auto& [name, value] : response->headers) {
    // A new name starts as a null slot and takes the value as it is. A repeated name finds a text
    // there and is joined to it: "a" and then "b" give "a, b".
    auto& slot = header_object[name];
    slot = slot.is_string() ? core::Json(slot.get<std::string>() + ", " + value) : core::Json(value);
  }
  core::OrderedJson result = core::OrderedJson::object();
  result["status"] = response->status;
  result["headers"] = core::to_ordered(header_object);
  // JSON texts must be valid UTF-8, so a body in another encoding or of binary data does not reach
  // the page byte for byte.
  result["body"] = core::to_valid_utf8(response->body);
  return bridge::ok_json(result);
}

}  // namespace vokar::app
