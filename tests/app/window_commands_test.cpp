/*
 * Checks how background colours are parsed and how the window commands act on the shell. Commands
 * run through a harness that passes the calling window's name, and a recording shell stands in for
 * the real windows. The shell's counters build up over a test, so the order of calls matters.
 */
#include "app/window_commands.h"

#include <gtest/gtest.h>

#include "app/services.h"
#include "support/commands.h"

namespace vokar::app {
namespace {

TEST(BackgroundColour, AcceptsHashAndSixHexDigits) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Space around the colour is trimmed, but space after the hash is refused.
  const Case cases[] = {{"#aBcDeF", true}, {"  #102030\t", true}, {"102030", false},
                        {"#10203", false}, {"#10203g", false},    {"#1020300", false},
                        {"", false},       {"# 102030", false}};
  for (const Case& c : cases)
    EXPECT_EQ(parse_background_colour(c.text).has_value(), c.valid) << c.text;
  auto rgb = parse_background_colour("#F5f5F7").value();
  // F5 is 15 * 16 + 5 = 245, in either letter case.
  EXPECT_EQ(rgb.red, 245);
  EXPECT_EQ(rgb.green, 245);
  EXPECT_EQ(rgb.blue, 247);
}

// Records what the commands ask of the windows.
class RecordingShell final : public platform::Shell {
 public:
  void show_main_window() override { ++shown; }
  // Red alone is kept, so test colours must differ there.
  void set_main_background(platform::Rgb c) override { colours.push_back(c.red); }
  Expected<platform::CustomerDisplayOpened> open_customer_display() override {
    return platform::CustomerDisplayOpened{true, false};
  }
  void close_customer_display() override {}
  int shown = 0;
  std::vector<int> colours;
};

TEST(AppWindowReady, RevealsOnceAndOnlyForTheMainWindow) {
  RecordingShell shell;
  testing::CommandHarness<AppServices> host;
  host.services.shell = &shell;
  auto call = [&](const char* window, core::Json args) {
    return host.call(app_window_ready, "app_window_ready", args, window);
  };
  EXPECT_EQ(call("customer-display", {{"background", "#ff0000"}}), bridge::ok_null());
  EXPECT_EQ(shell.shown, 0);
  EXPECT_TRUE(shell.colours.empty());
  EXPECT_EQ(call("main", {{"background", "#0a0000"}}), bridge::ok_null());
  EXPECT_EQ(call("main", {{"background", " #0b0000 "}}), bridge::ok_null());
  // Without its hash this colour is ignored, yet the command still succeeds. The second call did
  // recolour, giving 10 and 11, but showed nothing again.
  EXPECT_EQ(call("main", {{"background", "0c0000"}}), bridge::ok_null());
  EXPECT_EQ(shell.shown, 1);
  EXPECT_EQ(shell.colours, (std::vector<int>{10, 11}));

  EXPECT_EQ(host.call(open_customer_display, "open_customer_display").json,
            R"({"onSecondScreen":true,"alreadyOpen":false})");
}

}  // namespace
}  // namespace vokar::app
