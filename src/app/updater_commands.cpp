/*
 * Exposes the updater to the web interface as two commands that turn its results into JSON
 * replies. Both refuse bad arguments first, then answer with a fixed text when the build has no
 * updater, and pass the updater's own error sentences on unchanged. The install command depends on
 * an earlier successful check, because the found release is remembered in the updater and not sent
 * back by the page.
 */
#include "app/updater_commands.h"

#include "app/services.h"
#include "app/updater.h"
#include "platform/shell.h"

namespace vokar::app {
namespace {

// Writes null for a missing text, so the key is present in the reply either way.
core::OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? core::OrderedJson(*text) : core::OrderedJson(nullptr);
}

}  // namespace

bridge::Reply updater_check(bridge::CommandContext& ctx, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  AppServices* app = app_services(ctx);
  if (!app || !app->updater) return bridge::fail_text(kUpdatesNotSetUp);
  auto offer = app->updater->check();
  if (!offer) return bridge::fail_text(offer.error());
  // Two layers are unwrapped: the outer one tells failure from success, the inner one whether
  // there is a newer release.
  if (!*offer) return bridge::ok_null();
  core::OrderedJson result = core::OrderedJson::object();
  result["version"] = (*offer)->version;
  result["notes"] = optional_text((*offer)->notes);
  result["pub_date"] = optional_text((*offer)->pub_date);
  return bridge::ok_json(result);
}

bridge::Reply updater_install(bridge::CommandContext& ctx, bridge::Args& args) {
  if (!args.ok()) return args.refusal();
  AppServices* app = app_services(ctx);
  if (!app || !app->updater) return bridge::fail_text(kUpdatesNotSetUp);
  bridge::EventSink& events = ctx.events();
  // Runs during the install() call, which keeps no copy of the callback after returning, so
  // capturing `events` by reference is enough.
  auto installed = app->updater->install([&](uint64_t downloaded, std::optional<uint64_t> total) {
    core::OrderedJson progress = core::OrderedJson::object();
    progress["downloaded"] = downloaded;
    progress["total"] = total ? core::OrderedJson(*total) : core::OrderedJson(nullptr);
    events.emit("updater:progress", core::write_json(progress));
  });
  if (!installed) return bridge::fail_text(installed.error());
  // The installer replaces the program's files once this process is gone.
  if (*installed == platform::AfterInstall::kExitNow && app->shell) (void)app->shell->quit(0);
  return bridge::ok_null();
}

}  // namespace vokar::app
