#include "app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "app/command_table.h"
#include "core/data_dir.h"
#include "core/thread_name.h"
#include "hub/hub_commands.h"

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

Status setup_services(AppServices& services) {
  auto dir = core::data_dir();
  if (!dir) return unexpected(dir.error());
  services.data_dir = *dir;
  services.hub = std::make_shared<hub::HubState>();
  return {};
}

void shutdown_services(AppServices& services) {
  // The hub's listeners report to the front end's event sink, which the
  // host tears down after this: no hub may run, or start, past this point.
  if (services.hub) services.hub->close();
}

}  // namespace vokar::app
