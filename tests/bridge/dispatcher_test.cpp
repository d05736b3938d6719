/*
 * Runs a small command table through a real Dispatcher and Runtime and checks the thread a handler
 * ran on, the refusal texts and what a throwing handler is turned into. The fixture's call wraps
 * the callback interface in a promise, so a test can treat a dispatch as an ordinary function
 * call. The access list and the thread pools are then tested on their own, without a dispatcher.
 */
#include "bridge/dispatcher.h"

#include <condition_variable>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "core/thread_name.h"

namespace vokar::bridge {
namespace {

// Atomic because echo_port runs on the calling thread and on workers of both pools. It outlives a
// single test, so a test that reads it must reset it first.
std::atomic<int> g_runs{0};

Reply echo_port(CommandContext& ctx, Args& args) {
  auto port = args.string("port");
  // A missing key shows up in args.ok(), and this check comes before the count, so a refused call
  // leaves g_runs unchanged.
  if (!args.ok()) return args.refusal();
  ++g_runs;
  return ok_json(core::Json{{"port", port}, {"window", std::string(ctx.window())},
                            {"thread", core::thread_name()}});
}
Reply throws(CommandContext&, Args&) { throw std::runtime_error("device vanished"); }

// One handler stands under three kinds, so a different thread name in the reply can come only from
// the kind. The throwing entries differ in their fault answer: a fixed text, a successful null, or
// none given.
const Command kTable[] = {
    {"echo_sync", CommandKind::kSync, echo_port},
    {"echo_async", CommandKind::kAsync, echo_port},
    {"echo_blocking", CommandKind::kAsyncBlocking, echo_port},
    {"print_raw", CommandKind::kAsyncBlocking, throws, kPrintJobStopped},
    {"machine_id", CommandKind::kAsyncBlocking, throws, FaultAnswer{true, "null"}},
    {"plain_fault", CommandKind::kAsync, throws},
};

class DispatcherTest : public ::testing::Test {
 protected:
  Reply call(std::string cmd, core::Json args, std::string window = "main") {
    std::promise<Reply> p;
    // The callback holds p by reference, so this frame must stay alive until the reply is set; the
    // blocking get() sees to that. A command that never replied would hang here.
    dispatcher_.dispatch(Invocation{std::move(cmd), std::move(args), std::move(window)},
                         [&](Reply r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }
  // Declaration order matters: dispatcher_ takes runtime_ and events_ in its constructor and is
  // destroyed before them.
  Runtime runtime_{2, 4};
  NullEventSink events_;
  Dispatcher dispatcher_{kTable, Acl::standard(kTable), runtime_, events_, nullptr};
};

TEST_F(DispatcherTest, RunsEachKindWhereItBelongs) {
  auto sync = call("echo_sync", {{"port", "COM1"}});
  ASSERT_TRUE(sync.ok);
  EXPECT_EQ(core::parse_json(sync.json).value()["thread"], "unnamed");  // the calling thread
  EXPECT_EQ(core::parse_json(call("echo_async", {{"port", "x"}}).json).value()["thread"],
            "async-worker");
  auto blocking = call("echo_blocking", {{"port", "x"}}, "customer-display");
  auto value = core::parse_json(blocking.json).value();
  EXPECT_EQ(value["thread"], "blocking-worker");
  EXPECT_EQ(value["window"], "customer-display");
}

TEST_F(DispatcherTest, RefusesUnknownCommandsWindowsAndMissingKeysBeforeTheHandler) {
  g_runs = 0;
  EXPECT_EQ(call("print_pdf", core::Json::object()), fail_text("command print_pdf not found"));
  EXPECT_EQ(call("echo_sync", {{"port", "COM1"}}, "settings"),
            fail_text("Command echo_sync not allowed by ACL"));
  EXPECT_EQ(call("echo_async", core::Json::object()),
            fail_text("command echo_async missing required key port"));
  EXPECT_FALSE(call("echo_async", core::Json::array()).ok);
  // The count rises after the key check, so 0 means that none of the refused calls got as far as
  // building an echo.
  EXPECT_EQ(g_runs, 0);
  EXPECT_TRUE(call("echo_sync", nullptr).ok == false);  // null args are {}: key missing
}

TEST_F(DispatcherTest, AFaultingHandlerEndsWithItsFaultAnswer) {
  EXPECT_EQ(call("print_raw", core::Json::object()),
            fail_text("The print job stopped unexpectedly. Please try again."));
  EXPECT_EQ(call("machine_id", core::Json::object()), ok_null());
  EXPECT_EQ(call("plain_fault", core::Json::object()),
            fail_text("The command plain_fault stopped unexpectedly."));
  EXPECT_TRUE(call("echo_async", {{"port", "still alive"}}).ok);
}

TEST(Acl, GrantsAllowPermissionsToTheTwoWindowsOnly) {
  EXPECT_EQ(allow_permission("local_store_query"), "allow-local-store-query");
  EXPECT_EQ(deny_permission("local_store_query"), "deny-local-store-query");
  Acl acl = Acl::standard(kTable);
  EXPECT_TRUE(acl.allows("main", "echo_sync"));
  EXPECT_TRUE(acl.allows("customer-display", "machine_id"));
  EXPECT_FALSE(acl.allows("Main", "echo_sync"));
  EXPECT_FALSE(acl.allows("", "echo_sync"));
  EXPECT_FALSE(acl.allows("main", "not_a_command"));
  // The allow and the deny come from two separate capabilities for the same window, and the deny
  // wins.
  Acl denied({Capability{"a", {"main"}, {"allow-echo-sync"}},
              Capability{"b", {"main"}, {"deny-echo-sync"}}});
  EXPECT_FALSE(denied.allows("main", "echo_sync"));
}

TEST(Runtime, BlockingPoolGrowsForWaitingJobsAndShutdownDrains) {
  Runtime rt(1, 8);
  // The jobs use these locals by reference and rt outlives them, so shutdown() must finish the
  // jobs before the scope ends.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(rt.spawn_blocking([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      // Waiting gives up m but keeps the thread, so with fewer than six threads started would
      // never reach 6.
      cv.wait(lock, [&] { return release; });
      ++finished;
    }));
  }
  {
    // All six run at once: the pool grew past one thread.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started == 6; });
    release = true;
    cv.notify_all();
  }
  // Queued right before shutdown: 6 blocking jobs plus these 20 give the 26 expected, so nothing
  // queued was dropped.
  for (int i = 0; i < 20; ++i) rt.spawn([&] { ++finished; });
  rt.shutdown();
  EXPECT_EQ(finished, 26);
  EXPECT_FALSE(rt.spawn([] {}));
}

}  // namespace
}  // namespace vokar::bridge
