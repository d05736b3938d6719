/*
 * Exercises the headless host, which takes one JSON request per line and writes answers and events
 * as lines. Most of the code runs it inside the test process: run_lines connects it to two pipes
 * and a small table of commands, one of which blocks until it is released. The last two tests
 * start the real executable instead and talk to it over standard input and output. Asynchronous
 * answers have no fixed order, so a test either forces the order or looks answers up without
 * relying on it.
 */
#include "app/headless_host.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace vokar::app {
namespace {

using core::Json;

// A slow command that can only finish at end of input, sent before a fast
// one, shows that asynchronous answers come out of order: the fast answer
// must be read before the input is closed.
std::mutex g_mutex;
std::condition_variable g_cv;
// Nothing sets this back to false by itself, so a test using run_lines sets it first, before any
// host thread exists: false makes slow wait, true lets it answer at once.
bool g_release = false;

void release_slow() {
  {
    std::lock_guard lock(g_mutex);
    g_release = true;
  }
  // The flag was changed under the lock, so slow cannot miss it between its check and its wait.
  // Notifying after the lock is released lets the woken thread take it right away.
  g_cv.notify_all();
}

bridge::Reply slow(bridge::CommandContext&, bridge::Args&) {
  std::unique_lock lock(g_mutex);
  // The condition also covers a release that came before the wait began, and wake-ups without a
  // cause.
  g_cv.wait(lock, [] { return g_release; });
  return bridge::ok_json(Json("slow"));
}
bridge::Reply fast(bridge::CommandContext& ctx, bridge::Args&) {
  // The event goes out before the handler returns, so its line comes before the answer. The
  // payload is JSON text and arrives as the number 7.
  ctx.events().emit("lan-hub:changed", "7");
  return bridge::ok_json(Json("fast"));
}

const bridge::Command kTable[] = {
    {"slow", bridge::CommandKind::kAsync, slow},
    {"fast", bridge::CommandKind::kAsync, fast},
};

#ifdef _WIN32
// Binary mode keeps line breaks from being translated, so the bytes read are the bytes written.
int pipe(int fds[2]) { return _pipe(fds, 1 << 16, _O_BINARY); }
#endif
long long write_fd(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, static_cast<unsigned>(size));
}
long long read_fd(int fd, char* data, std::size_t size) { return ::read(fd, data, static_cast<unsigned>(size)); }

// Runs the host on pipes: writes `input`, reads `before_close` lines, closes
// the input (end of input releases the slow command), then reads the rest.
std::vector<Json> run_lines(const std::string& input, std::size_t before_close = 0) {
  // The test writes to in[1] and the host reads in[0]; the host writes to out[1] and the test
  // reads out[0].
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  // The host needs its own thread, since this one has to read answers while the input is still
  // open.
  std::thread host([&] {
    bridge::Runtime runtime(4, 4);
    LineWriter writer(out[1]);
    LineEventSink events(writer);
    bridge::Dispatcher dispatcher(kTable, bridge::Acl::standard(kTable), runtime, events, nullptr);
    EXPECT_EQ(run_headless_host(in[0], dispatcher, runtime, writer, release_slow), 0);
    // Closing the write end gives the reader its end of file. Without it the last read_until would
    // wait forever and join would not be reached.
    close(out[1]);
  });
  EXPECT_EQ(write_fd(in[1], input.data(), input.size()), static_cast<long long>(input.size()));
  std::vector<Json> lines;
  std::string text;
  // The count is a total, not a number of further lines: with 2 it returns once lines holds two,
  // and a third line already received stays in text for the next call. With 0 it returns at once.
  auto read_until = [&](std::size_t count) {
    char buf[4096];
    for (;;) {
      std::size_t nl;
      while (lines.size() < count && (nl = text.find('\n')) != std::string::npos) {
        lines.push_back(core::parse_json(text.substr(0, nl)).value());
        text.erase(0, nl + 1);
      }
      if (lines.size() >= count) return;
      long long n = read_fd(out[0], buf, sizeof buf);
      if (n <= 0) return;
      text.append(buf, static_cast<size_t>(n));
    }
  };
  read_until(before_close);
  // This is the end of input for the host, so it must come after the first read and before the
  // second, which runs until the host closes its side.
  close(in[1]);
  read_until(SIZE_MAX);
  host.join();
  close(in[0]);
  close(out[0]);
  return lines;
}

TEST(HeadlessHost, AnswersAsynchronousCommandsOutOfOrderAndEmitsEvents) {
  // Slow has to block here. If fast waited for it, the two lines wanted before closing would not
  // arrive and the test would hang.
  g_release = false;
  auto lines = run_lines(
      "{\"id\":1,\"cmd\":\"slow\"}\n"
      "{\"id\":\"two\",\"cmd\":\"fast\",\"args\":{}}\n",
      /*before_close=*/2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (Json{{"event", "lan-hub:changed"}, {"payload", 7}}));
  EXPECT_EQ(lines[1], (Json{{"id", "two"}, {"ok", "fast"}}));
  EXPECT_EQ(lines[2], (Json{{"id", 1}, {"ok", "slow"}}));  // still answered at end of input
}

TEST(HeadlessHost, RefusesMalformedLinesAndGoesOn) {
  g_release = true;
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
  // Nine lines go in and eight answers come back, as the empty line gets none. Only the last
  // request reaches a handler, so the order is fixed.
  ASSERT_EQ(lines.size(), 8u);
  // A request of the wrong form is answered with a null id even where an id could be read, as with
  // 3 and 4.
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
  testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                           {{"VOKARSTAND_DATA_DIR", data.path()}});
  host.write(
      "{\"id\":1,\"cmd\":\"app_window_ready\",\"args\":{\"background\":\"#102030\"}}\n"
      "{\"id\":2,\"cmd\":\"open_customer_display\"}\n"
      "{\"id\":3,\"cmd\":\"close_customer_display\",\"window\":\"customer-display\"}\n"
      "{\"id\":4,\"cmd\":\"app_window_ready\",\"args\":{\"background\":5}}\n");
  host.close_stdin();
  // Answers are kept by id because they may arrive in any order.
  std::map<int, Json> answers;
  while (auto line = host.read_line()) {
    auto v = core::parse_json(*line).value();
    answers[v["id"].get<int>()] = v;
  }
  EXPECT_EQ(host.wait(), 0);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1], (Json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(answers[2], (Json{{"id", 2}, {"error", "No display is available."}}));
  // Closing succeeds although no customer display was ever opened.
  EXPECT_EQ(answers[3], (Json{{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(answers[4]["error"],
            "invalid args `background` for command `app_window_ready`: invalid type: an integer, "
            "expected a string or null");
}

// Arguments that cannot be read are answered to the request's id with the
// bridge's "invalid args" text when the id and command can be read, wherever
// `args` stands in the line; the host goes on with the next line.
TEST(HeadlessHost, TheRealExecutableAnswersUnreadableArgumentsToTheirId) {
  testing::TempDir data;
  testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                           {{"VOKARSTAND_DATA_DIR", data.path()}});
  // The 200 nested arrays go past the limit of 128 levels, and they stand before the id, which
  // must still be found behind them.
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  host.write(
      "{\"id\":1,\"cmd\":\"local_store_query\",\"args\":{\"sql\":\"SELECT 1\",\"sql\":\"SELECT 2\",\"params\":[]}}\n"
      "{\"args\":{\"a\":" + deep + "},\"id\":\"deep\",\"cmd\":\"local_store_info\"}\n"
      "{\"id\":3,\"cmd\":\"nope\",\"args\":{\"a\":{\"b\":1,\"b\":2}}}\n"
      "{\"id\":4,\"id\":5,\"cmd\":\"local_store_info\",\"args\":{}}\n"
      "{\"id\":6,\"cmd\":\"local_store_query\",\"args\":{\"sql\":\"SELECT 1 AS a\",\"params\":[]}}\n");
  host.close_stdin();
  std::vector<Json> lines;
  while (auto line = host.read_line()) lines.push_back(core::parse_json(*line).value());
  EXPECT_EQ(host.wait(), 0);
  // An unknown command is reported ahead of its unreadable arguments, as for id 3. With two ids in
  // one request neither is used, so that answer carries null.
  const Json expected[] = {
      {{"id", 1}, {"error", "invalid args for command `local_store_query`: duplicate field `sql`"}},
      {{"id", "deep"}, {"error", "invalid args for command `local_store_info`: nesting deeper than 128 levels"}},
      {{"id", 3}, {"error", "command nope not found"}},
      {{"id", nullptr}, {"error", "request is not valid JSON: duplicate field `id`"}},
      {{"id", 6}, {"ok", {{{"a", 1}}}}},
  };
  // The expected answers all differ, so an equal count and finding each one mean there is nothing
  // extra.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (const Json& want : expected)
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

}  // namespace
}  // namespace vokar::app
