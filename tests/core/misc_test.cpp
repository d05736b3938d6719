// Clock, data directory, thread names and faults.
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/data_dir.h"
#include "core/fault.h"
#include "core/thread_name.h"

namespace vokar::core {
namespace {

TEST(Clock, HubClockIsWallClockMilliseconds) {
  // Read before the system clock below, so it may be equal to that reading but not later.
  int64_t a = hub_clock_ms();
  EXPECT_GT(a, 1'700'000'000'000);  // after 2023
  EXPECT_LE(a, system_clock().now_ms());
  ManualClock manual(1000);
  manual.advance(5);
  EXPECT_EQ(manual.now_ms(), 1005);
}

void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  // The 1 makes setenv replace an existing value.
  setenv(name, value, 1);
#endif
}
void unset_env(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable
#else
  unsetenv(name);
#endif
}

// Saves the environment variables these tests change and puts them back afterwards, because they
// are shared by the whole process. The optional keeps a variable that was unset apart from one
// with a value.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VOKARSTAND_DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // Copied into a string because a later change to the environment may invalidate the pointer
      // from getenv.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) set_env(name, value->c_str());
      else unset_env(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

#ifdef _WIN32
TEST_F(DataDirTest, FollowsOverrideThenRoamingAppData) {
  unset_env("VOKARSTAND_DATA_DIR");
  auto roaming = data_dir();
  ASSERT_TRUE(roaming) << roaming.error();
  EXPECT_TRUE(roaming->is_absolute()) << roaming->string();
  EXPECT_EQ(roaming->filename(), "app.vokarstand.pos");
  EXPECT_EQ(roaming->parent_path().filename(), "Roaming") << roaming->string();
  // The override is taken as it stands, with no application folder appended.
  set_env("VOKARSTAND_DATA_DIR", "D:\\portable\\pos");
  EXPECT_EQ(data_dir().value(), "D:\\portable\\pos");
}
#else
// The steps build on one another: each changes one variable and leaves the rest, so the order of
// the lines matters.
TEST_F(DataDirTest, FollowsOverrideThenXdgThenHome) {
  setenv("HOME", "/home/till", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("VOKARSTAND_DATA_DIR");
  EXPECT_EQ(data_dir().value(), "/home/till/.local/share/app.vokarstand.pos");
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(data_dir().value(), "/data/app.vokarstand.pos");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored as XDG says
  EXPECT_EQ(data_dir().value(), "/home/till/.local/share/app.vokarstand.pos");
  // Wins although HOME is still set and gives a usable folder.
  setenv("VOKARSTAND_DATA_DIR", "/portable/pos", 1);
  EXPECT_EQ(data_dir().value(), "/portable/pos");
  unsetenv("VOKARSTAND_DATA_DIR");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With none of the three set there is no folder to derive, and the result is an error instead of
  // a guess.
  EXPECT_FALSE(data_dir());
}
#endif

TEST(ThreadName, NamedThreadsReportTheirName) {
  std::string seen;
  auto t = named_thread("lan-hub-req", [&] { seen = thread_name(); });
  // Joining first makes the other thread's write to seen visible here.
  t.join();
  EXPECT_EQ(seen, "lan-hub-req");
  std::thread plain([&] { seen = thread_name(); });
  plain.join();
  EXPECT_EQ(seen, "unnamed");
}

std::vector<std::string> g_faults;
// The hook is installed as a plain function and cannot capture, so it collects into a global.
void recording_hook(const Fault& f) { g_faults.emplace_back(f.message); }

TEST(Fault, PanicReportsOnceAndUnwinds) {
  g_faults.clear();
  FaultHook previous = set_fault_hook(&recording_hook);
  EXPECT_FALSE(run_guarded([] { panic("broken assumption"); }));
  EXPECT_FALSE(run_guarded([] { throw std::runtime_error("escaped"); }));
  // An int carries no message, so it is reported under the fixed text "panic".
  EXPECT_FALSE(run_guarded([] { throw 42; }));
  EXPECT_TRUE(run_guarded([] {}));
  // Puts the earlier hook back before the check, so that later faults no longer land in g_faults.
  set_fault_hook(previous);
  // Three entries for three faults: a panic both reports and unwinds, yet must not be counted
  // twice.
  EXPECT_EQ(g_faults, (std::vector<std::string>{"broken assumption", "escaped", "panic"}));
}

TEST(LargeStack, RunsOnABigStack) {
  // Static, so the lambda can write to it without a capture.
  static int depth_reached = 0;
  auto deep = [](void*) {
    // Takes 4 MiB of the 8 MiB asked for below; volatile keeps the accesses from being optimised
    // away.
    volatile char big[4 << 20];  // would not fit a default 8 MiB main stack twice over
    big[0] = 1;
    depth_reached = big[0];
  };
  EXPECT_TRUE(run_on_large_stack(8u << 20, deep, nullptr));
  EXPECT_EQ(depth_reached, 1);
}

}  // namespace
}  // namespace vokar::core
