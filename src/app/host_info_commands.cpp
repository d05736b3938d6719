/*
 * Collects facts about the program and the machine it runs on into one JSON object. What cannot be
 * found becomes null, an empty text or a fallback, so once the arguments are accepted the command
 * always answers.
 */
#include "app/host_info_commands.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include "app/services.h"
#include "app/startup.h"
#include "core/data_dir.h"

namespace vokar::app {
namespace {

// The first variable that is set and not empty wins: with LC_ALL="" and LANG="de_DE.UTF-8" the
// result is "de_DE.UTF-8".
std::string locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return v;
  return "C";
}

}  // namespace

bridge::Reply host_info(bridge::CommandContext& ctx, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  core::OrderedJson info = core::OrderedJson::object();
  info["product"] = core::kProductName;
  const auto* app = app_services(ctx);
  info["version"] = app && !app->version.empty() ? app->version : std::string(kAppVersion);
  const auto* known = ctx.services<core::DataDirService>();
  const auto& dir = known ? known->data_dir : std::nullopt;
  info["dataDir"] = dir ? core::OrderedJson(dir->string()) : core::OrderedJson(nullptr);
#ifdef _WIN32
  info["platform"] = "windows";
  info["osVersion"] = "";
  info["arch"] = "x86_64";
  info["locale"] = locale_name();
  info["hostname"] = "";
#else
  // Zeroed first, so the fields read as empty texts should uname() fail.
  utsname uts{};
  uname(&uts);
  info["platform"] = "linux";
  info["osVersion"] = uts.release;
  info["arch"] = uts.machine;
  info["locale"] = locale_name();
  info["hostname"] = uts.nodename;
#endif
  // Whether this build updates itself; its key and servers are not shown.
  info["updaterEnabled"] = app && app->updater != nullptr;
  return bridge::ok_json(info);
}

}  // namespace vokar::app
