/*
 * Handles showing the main window, setting its background and opening or closing the customer
 * display, all through the shell in AppServices. The page reports that it is ready, its colour is
 * applied, and then the window is revealed through a flag shared with the other callers of the
 * reveal. A missing shell is an error only for opening the display; the other commands then still
 * succeed.
 */
#include "app/window_commands.h"

#include "app/services.h"
#include "core/text.h"

namespace vokar::app {

void reveal_main_window(AppServices& app) {
  // exchange() returns the old value, so only the first caller sees false and goes on. The flag is
  // set even when there is no shell, and later calls then do nothing.
  if (app.revealed.exchange(true)) return;
  if (app.shell) app.shell->show_main_window();
}

std::optional<platform::Rgb> parse_background_colour(std::string_view text) {
  std::string_view t = core::trim(text);
  if (t.size() != 7 || t[0] != '#') return std::nullopt;
  // Gives the digit's value, or -1 for any other character, which makes the whole colour
  // unreadable.
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = digit(t[static_cast<std::size_t>(i) + 1])) < 0) return std::nullopt;
  // Each pair of digits makes one channel: "#1a2B3c" gives 1*16+10 = 26, 2*16+11 = 43 and 3*16+12
  // = 60. Two digits reach at most 255, so the casts lose nothing.
  return platform::Rgb{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
                       static_cast<uint8_t>(v[4] * 16 + v[5])};
}

bridge::Reply app_window_ready(bridge::CommandContext& ctx, bridge::Args& args) {
  auto background = args.optional_string("background");
  if (!args.ok()) return args.refusal();
  // Another window gets a plain success without changing or revealing the main window.
  if (ctx.window() != "main") return bridge::ok_null();
  AppServices* app = app_services(ctx);
  if (!app) return bridge::ok_null();
  if (background && app->shell) {
    // Set before the reveal, so the window does not first appear in another colour. An unreadable
    // colour is ignored, since it must not keep the window hidden.
    if (auto colour = parse_background_colour(*background)) app->shell->set_main_background(*colour);
  }
  reveal_main_window(*app);
  return bridge::ok_null();
}

bridge::Reply open_customer_display(bridge::CommandContext& ctx, bridge::Args&) {
  AppServices* app = app_services(ctx);
  platform::Shell* shell = app ? app->shell : nullptr;
  if (!shell) return bridge::fail_text("No display is available.");
  auto opened = shell->open_customer_display();
  if (!opened) return bridge::fail_text(opened.error());
  core::OrderedJson result = core::OrderedJson::object();
  result["onSecondScreen"] = opened->on_second_screen;
  result["alreadyOpen"] = opened->already_open;
  return bridge::ok_json(result);
}

bridge::Reply close_customer_display(bridge::CommandContext& ctx, bridge::Args&) {
  // Closing without a services object or shell counts as success.
  if (AppServices* app = app_services(ctx); app && app->shell) app->shell->close_customer_display();
  return bridge::ok_null();
}

}  // namespace vokar::app
