#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/command_table.h"
#include "app/crash_log.h"
#include "core/data_dir.h"
#include "core/log.h"
#include "core/thread_name.h"
#include "hub/hub_commands.h"
#include "hub/hub_state.h"
#include "platform/crypto.h"
#include "store/record_store.h"

namespace vokar::app {

AppContext build_context() {
  AppContext context;
  auto build = [](void* p) {
    auto* ctx = static_cast<AppContext*>(p);
    ctx->commands = command_table();
    ctx->acl = bridge::Acl::standard(ctx->commands);
  };
  if (!core::run_on_large_stack(8u << 20, build, &context)) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  return context;
}

namespace {

// The store's sha256(): the fiscal journal's check reads the digests of the
// stored sales instead of the sales themselves.
store::StoreFunctions record_store_functions() {
  store::StoreFunctions functions;
  functions.sha256_hex = [](std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto digest = platform::crypto::sha256(platform::crypto::as_bytes(text));
    std::string hex(digest.size() * 2, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
      hex[2 * i] = kDigits[digest[i] >> 4];
      hex[2 * i + 1] = kDigits[digest[i] & 0xf];
    }
    return hex;
  };
  return functions;
}

}  // namespace

Status setup_services(AppServices& services) {
  if (services.version.empty()) services.version = kAppVersion;
  // Without a data directory the host runs without a crash log.
  if (auto crash_base = core::data_dir(); crash_base) {
    if (set_crash_dir(*crash_base / kCrashFolder)) {
      set_app_version(services.version);
      install_crash_hook();
    }
  }

  auto dir = core::data_dir();
  if (!dir) return unexpected(dir.error());
  services.data_dir = *dir;
  // A database that cannot be opened now is retried by every store command.
  services.record_store =
      std::make_shared<store::RecordStore>(store::record_store_path(*dir), store::StoreLimits{}, record_store_functions());
  if (!services.record_store->is_open()) {
    // Says why, as the store commands will: the folder, the file or the disk.
    if (auto info = services.record_store->info(); !info)
      core::log_warning("the record database could not be opened (%s: %s); each store command tries again",
                        info.error().code.c_str(), info.error().message.c_str());
  }
  hub::HubOptions hub_options;
  hub_options.pages = services.web_files;
  services.hub = std::make_shared<hub::HubState>(std::move(hub_options));
  return {};
}

void shutdown_services(AppServices& services) {
  // The hub's listeners report to the front end's event sink, which the
  // host tears down after this: no hub may run, or start, past this point.
  if (services.hub) services.hub->close();
}

}  // namespace vokar::app
