#include "app/headless_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace vokar::app {
namespace {

using core::Json;

// A slow command that finishes only after a fast one has answered shows
// that asynchronous answers come out of order.
std::mutex g_mutex;
std::condition_variable g_cv;
bool g_fast_done = false;

bridge::Reply slow(bridge::CommandContext&, bridge::Args&) {
  std::unique_lock lock(g_mutex);
  g_cv.wait(lock, [] { return g_fast_done; });
  return bridge::ok_json(Json("slow"));
}
bridge::Reply fast(bridge::CommandContext& ctx, bridge::Args&) {
  ctx.events().emit("lan-hub:changed", "7");
  {
    std::lock_guard lock(g_mutex);
    g_fast_done = true;
  }
  g_cv.notify_all();
  return bridge::ok_json(Json("fast"));
}

const bridge::Command kTable[] = {
    {"slow", bridge::CommandKind::kAsync, slow},
    {"fast", bridge::CommandKind::kAsync, fast},
};

std::vector<Json> run_lines(const std::string& input) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::thread feeder([&] {
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
  });
  {
    bridge::Runtime runtime(4, 4);
    LineWriter writer(out[1]);
    LineEventSink events(writer);
    bridge::Dispatcher dispatcher(kTable, bridge::Acl::standard(kTable), runtime, events, nullptr);
    bool ended = false;
    EXPECT_EQ(run_headless_host(in[0], dispatcher, runtime, writer, [&] { ended = true; }), 0);
    EXPECT_TRUE(ended);
  }
  feeder.join();
  close(in[0]);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  std::vector<Json> lines;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(core::parse_json(text.substr(start, nl - start)).value());
  return lines;
}

TEST(HeadlessHost, AnswersAsynchronousCommandsOutOfOrderAndEmitsEvents) {
  g_fast_done = false;
  auto lines = run_lines(
      "{\"id\":1,\"cmd\":\"slow\"}\n"
      "{\"id\":\"two\",\"cmd\":\"fast\",\"args\":{}}\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (Json{{"event", "lan-hub:changed"}, {"payload", 7}}));
  EXPECT_EQ(lines[1], (Json{{"id", "two"}, {"ok", "fast"}}));
  EXPECT_EQ(lines[2], (Json{{"id", 1}, {"ok", "slow"}}));  // answered at end of input too
}

TEST(HeadlessHost, RefusesMalformedLinesAndGoesOn) {
  g_fast_done = true;
  auto lines = run_lines(
      "not json\n"
      "[1,2]\n"
      "{\"id\":3}\n"
      "{\"id\":{},\"cmd\":\"fast\"}\n"
      "{\"id\":4,\"cmd\":\"fast\",\"window\":7}\n"
      "\n"
      "{\"id\":5,\"cmd\":\"nope\"}\n"
      "{\"id\":6,\"cmd\":\"fast\",\"window\":\"kiosk\"}\n"
      "{\"id\":7,\"cmd\":\"slow\"}");  // last line without a line break
  ASSERT_EQ(lines.size(), 8u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(lines[static_cast<size_t>(i)]["id"].is_null()) << lines[static_cast<size_t>(i)];
    EXPECT_TRUE(lines[static_cast<size_t>(i)]["error"].is_string());
  }
  EXPECT_EQ(lines[5], (Json{{"id", 5}, {"error", "command nope not found"}}));
  EXPECT_EQ(lines[6], (Json{{"id", 6}, {"error", "Command fast not allowed by ACL"}}));
  EXPECT_EQ(lines[7], (Json{{"id", 7}, {"ok", "slow"}}));
}

TEST(HeadlessHost, TheRealExecutableAnswersOverStandardIo) {
  testing::TempDir data;
  testing::Subprocess host({std::string(VOKAR_BINARY_DIR) + "/vokarstand", "--headless"},
                           {{"VOKARSTAND_DATA_DIR", data.path()}});
  host.write(
      "{\"id\":1,\"cmd\":\"app_window_ready\",\"args\":{\"background\":\"#102030\"}}\n"
      "{\"id\":2,\"cmd\":\"open_customer_display\"}\n"
      "{\"id\":3,\"cmd\":\"close_customer_display\",\"window\":\"customer-display\"}\n"
      "{\"id\":4,\"cmd\":\"app_window_ready\",\"args\":{\"background\":5}}\n");
  host.close_stdin();
  std::map<int, Json> answers;
  while (auto line = host.read_line()) {
    auto v = core::parse_json(*line).value();
    answers[v["id"].get<int>()] = v;
  }
  EXPECT_EQ(host.wait(), 0);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1], (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(answers[2], (Json{{"id", 2}, {"error", "No display is available."}}));
  EXPECT_EQ(answers[3], (Json{{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(answers[4]["error"],
            "invalid args `background` for command `app_window_ready`: invalid type: an integer, "
            "expected a string or null");
}

}  // namespace
}  // namespace vokar::app
