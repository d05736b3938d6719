// Commands of the main window and the customer display, and the one-time
// main-window reveal.
#pragma once

#include <optional>
#include <string_view>

#include "bridge/command.h"
#include "platform/shell.h"

namespace vokar::app {

struct AppServices;

// The main-window reveal: at most once per process, whoever calls first
// (app_window_ready, the 3-second fallback, a second launch).
void reveal_main_window(AppServices& app);

// A background colour: "#" and six hexadecimal digits, white space around
// allowed.
std::optional<platform::Rgb> parse_background_colour(std::string_view text);

bridge::Reply app_window_ready(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply open_customer_display(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply close_customer_display(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::app
