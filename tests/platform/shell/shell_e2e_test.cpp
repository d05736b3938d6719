// End-to-end tests of the desktop application: the real vokarstand on a
// private X display (tests/platform/shell/with_display.sh), driven through its test
// hook (platform/linux/gtk_test_hook.h). Screenshots go to
// <build>/test-artifacts/shell/.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/file_text.h"
#include "support/subprocess.h"

namespace vokar {
namespace {

using core::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An unset or non-numeric variable gives 0, which matches neither 1 nor 2, so the display tests
// below skip instead of failing on a machine without the prepared display.
int monitors() {
  const char* v = std::getenv("VOKAR_TEST_MONITORS");
  return v ? std::atoi(v) : 0;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper. It stands first in each test, before an App is started. The do/while
// makes it one statement that takes a semicolon.
#define NEEDS_MONITORS(n)                                                               \
  do {                                                                                  \
    if (monitors() != (n)) GTEST_SKIP() << "runs on a display with " << (n) << " monitor(s)"; \
  } while (false)

std::string app_path() { return std::string(VOKAR_BINARY_DIR) + "/vokarstand"; }

// The folder is made on demand, and one that exists already is no error. A test that uses a name
// again writes to the same file.
std::string artifact(const std::string& name) {
  auto dir = std::filesystem::path(VOKAR_BINARY_DIR) / "test-artifacts" / "shell";
  std::filesystem::create_directories(dir);
  return (dir / (name + ".png")).string();
}

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        std::map<std::string, std::string> more) {
  // merge() moves over only the keys that `env` lacks. On a duplicate the value in `env` stays, so
  // `more` can add variables but not replace one, such as the data directory set by app_env().
  env.merge(more);
  return env;
}

std::map<std::string, std::string> app_env(const std::string& data_dir) {
  // Leaks reported at exit are the GTK and WebKit libraries' own.
  return {{"VOKARSTAND_DATA_DIR", data_dir}, {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// The application under its test hook: requests answered by id, events kept
// in order so that a test waits for the one it needs.
class App {
 public:
  explicit App(const std::string& data_dir, const std::string& main_page = "index.html",
               std::map<std::string, std::string> extra_env = {})
      : started_(Clock::now()),
        process_({app_path(), "--test-hook", "--main-page=" + main_page,
                  std::string("--test-pages=") + VOKAR_SOURCE_DIR + "/tests/platform/shell/pages"},
                 with(app_env(data_dir), std::move(extra_env))) {}

  // A test that fails early leaves the program running, so it is killed rather than asked to
  // close, then waited for so that no zombie stays. After a successful wait_exit() the process has
  // been reaped and its id may belong to another one, hence the check.
  ~App() {
    if (!exited_) {
      process_.close_stdin();
      kill(process_.pid(), SIGKILL);
      process_.wait();
    }
  }

  // Blocks until the answer is there. Events that arrive meanwhile go to events_, so a later
  // wait_event() still finds them.
  Json request(Json body, std::chrono::milliseconds limit = 20s) { return answer(send(std::move(body)), limit); }

  // A request whose answer is collected later with answer().
  int send(Json body) {
    // Ids start at 1 and are not used twice within one App, even across a restart of the program.
    // An "id" already in the body is overwritten.
    int id = ++last_id_;
    body["id"] = id;
    process_.write(core::write_json(body) + "\n");
    return id;
  }
  Json answer(int id, std::chrono::milliseconds limit = 20s) {
    // The answer may have been read while another one was awaited. It stays in the map, so asking
    // for the same id again gives the same answer.
    if (auto it = answers_.find(id); it != answers_.end()) return it->second;
    // One deadline covers the whole wait; a steady stream of events does not extend it.
    auto deadline = Clock::now() + limit;
    while (auto line = next_line(deadline)) {
      if (line->contains("id") && (*line)["id"].is_number()) {
        int got = (*line)["id"];
        if (got == id) return *line;
        // Answers may come out of order. If 5 is awaited and 4 arrives first, 4 is stored here and
        // a later answer(4) returns at once.
        answers_[got] = std::move(*line);
        continue;
      }
      events_.push_back(std::move(*line));
    }
    // A non-fatal failure: the test is marked failed but runs on with an empty object, on which
    // contains() and value() still work.
    ADD_FAILURE() << "no answer to request " << id;
    return Json::object();
  }
  // The page's invoke() of a command, answered later with invoke_result().
  int invoke_later(const std::string& command, Json args = Json::object()) {
    // The command goes through write_json to become a quoted, escaped JavaScript string. A
    // rejection is caught and returned as a value; otherwise it would be a failure of the script
    // rather than an answer of the command.
    return send({{"op", "js"},
                 {"window", "main"},
                 {"code", "try { return {ok: await window.__VOKAR__.invoke(" + core::write_json(Json(command)) +
                              ", " + core::write_json(args) + ")}; } catch (e) { return {rejected: e}; }"}});
  }
  // Two envelopes surround a result: the hook's "ok" around the page's own {ok} or {rejected}.
  // This takes off the outer one. A script that failed has no outer "ok" and gives null.
  Json invoke_result(int id) { return answer(id).value("ok", Json(nullptr)); }

  // Runs an async function body in a window's page; its value, or the
  // failure text as {"error": ...}.
  Json js(const std::string& code, const std::string& window = "main") {
    return request({{"op", "js"}, {"window", window}, {"code", code}});
  }
  // A command invoked from a page through the bridge: {"ok": result} or
  // {"rejected": failure value}.
  Json invoke(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
    // The same script as in invoke_later(), but waited for. Use it only for commands that answer
    // without further help from the test; one that opens a dialog would block here until the time
    // limit.
    Json answer = js("try { return {ok: await window.__VOKAR__.invoke(" + core::write_json(Json(command)) +
                         ", " + core::write_json(args) + ")}; } catch (e) { return {rejected: e}; }",
                     window);
    return answer.value("ok", Json(nullptr));
  }

  // Waits for an event matching `match`, looking first at those already seen.
  std::optional<Json> wait_event(const std::function<bool(const Json&)>& match,
                                 std::chrono::milliseconds limit = 20s) {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (match(events_[i])) {
        Json found = events_[i];
        // The match and everything before it are used up, so waits must follow the order in which
        // the events come. With load main, changed, load display queued, waiting for the last one
        // drops the other two, and a later wait for load main would time out.
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return found;
      }
    }
    // None of the kept events matched, so they are dropped and the wait goes on with new lines.
    events_.clear();
    auto deadline = Clock::now() + limit;
    while (auto line = next_line(deadline)) {
      // Lines that do not match are not kept, and that includes answers to requests. A request
      // still open during this wait should therefore be one whose answer cannot come before the
      // awaited event, as with a dialog that waits for its button.
      if (line->contains("event") && match(*line)) return line;
    }
    return std::nullopt;
  }

  // Waits until the window `label` is described with every member of `want`.
  std::optional<Json> wait_window(const std::string& label, const Json& want,
                                  std::chrono::milliseconds limit = 20s) {
    // The current state is asked first, since the change may have happened already and its event
    // been used up. A change after that snapshot is not missed: its event is either queued or
    // still to be read.
    if (auto w = window(label); w && matches(*w, want)) return w;
    auto event = wait_event(
        [&](const Json& e) {
          return e["event"] == "window" && e["what"] == "changed" && e["window"]["label"] == label &&
                 matches(e["window"], want);
        },
        limit);
    if (!event) return std::nullopt;
    // The description comes from the event, so it shows the window at the moment it matched, not
    // at the time of the return.
    return (*event)["window"];
  }

  // Relies on events alone. A wait for something later uses up the "destroyed" event, so call this
  // before such a wait and before wait_exit().
  bool wait_destroyed(const std::string& label) {
    return wait_event([&](const Json& e) {
             return e["event"] == "window" && e["what"] == "destroyed" && e["window"]["label"] == label;
           }).has_value();
  }

  // Each load event satisfies one call. Waiting for it before running scripts ensures that the
  // page they are meant for is there.
  bool wait_loaded(const std::string& label = "main") {
    return wait_event([&](const Json& e) { return e["event"] == "load" && e["window"] == label; })
        .has_value();
  }

  Json state() { return request({{"op", "state"}})["ok"]; }

  // Null when no window with that label is open; a window that is open but hidden is still found.
  std::optional<Json> window(const std::string& label) {
    Json now = state();
    for (const Json& w : now["windows"])
      if (w["label"] == label) return w;
    return std::nullopt;
  }

  // Saves the whole screen once every open page has painted.
  void screenshot(const std::string& name) {
    Json now = state();
    // Callbacks of requestAnimationFrame run before their frame is painted, so the second, nested
    // one shows that the first frame is done. Unmapped windows are left out because a hidden page
    // may get no frames, and the script would then wait until the limit.
    for (const Json& w : now["windows"])
      if (w["mapped"] == true)
        js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
           w["label"].get<std::string>());
    Json answer = request({{"op", "screenshot"}, {"path", artifact(name)}});
    EXPECT_TRUE(answer.contains("ok")) << core::write_json(answer);
  }

  // Waits for the process to end (after its main window was closed).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s) {
    auto deadline = Clock::now() + limit;
    // Reads until the output ends or the time is up, throwing away what it reads. Events a test
    // still needs must be collected before this call.
    while (next_line(deadline)) {
    }
    process_.close_stdin();
    // next_line() gives null both at the end of the output and at the deadline; the clock tells
    // them apart. On a timeout exited_ stays false, so the destructor still kills the process.
    if (Clock::now() >= deadline) return std::nullopt;
    exited_ = true;
    return process_.wait();
  }

  pid_t pid() const { return process_.pid(); }

  double seconds_since_start() const {
    return std::chrono::duration<double>(Clock::now() - started_).count();
  }

 private:
  // A subset test: members of `window` that `want` does not name are ignored, and an empty `want`
  // matches any window. A missing member counts as a mismatch.
  static bool matches(const Json& window, const Json& want) {
    for (auto& [key, value] : want.items())
      if (!window.contains(key) || window[key] != value) return false;
    return true;
  }

  // The next JSON line of the hook; other output (libraries) is skipped.
  std::optional<Json> next_line(Clock::time_point deadline) {
    for (;;) {
      // Worked out anew for each line, so skipped output uses up the same time limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = process_.read_line(left);
      if (!line) return std::nullopt;
      if (line->empty() || (*line)[0] != '{') continue;
      // A line that starts with a brace but is not valid JSON is skipped like other library
      // output.
      if (auto parsed = core::parse_json(*line)) return std::move(*parsed);
    }
  }

  // Must stay declared before process_: members are initialised in this order, and the time has to
  // be taken before the program is launched.
  Clock::time_point started_;
  testing::Subprocess process_;
  // Events read while an answer was awaited, in order of arrival. wait_event() empties it from the
  // front.
  std::vector<Json> events_;
  // Answers that arrived while a different id was awaited.
  std::map<int, Json> answers_;
  int last_id_ = 0;
  // Set once wait_exit() has reaped the process; from then on its pid must not be signalled.
  bool exited_ = false;
};

// Size, position and focus are left open, so wait_window() accepts the window wherever it appears.
const Json kShown = {{"visible", true}, {"mapped", true}};

TEST(DesktopStart, MainWindowAppearsOnAppWindowReadyWithItsSettings) {
  NEEDS_MONITORS(1);
  // Declared before the App, here and in the tests below, so that the folder outlives the process
  // that writes to it.
  testing::TempDir data;
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());
  auto hidden = app.window("main");
  ASSERT_TRUE(hidden);
  // On a machine so loaded that the page took most of the fallback's three
  // seconds, the two ways of revealing cannot be told apart.
  if (app.seconds_since_start() > 2.5) GTEST_SKIP() << "start took " << app.seconds_since_start() << " s";
  ASSERT_FALSE((*hidden)["visible"].get<bool>()) << "shown before app_window_ready";
  EXPECT_EQ((*hidden)["title"], "VokarStand POS");

  // From another window the call does nothing.
  ASSERT_EQ(app.request({{"op", "open_window"}, {"label", "customer-display"}, {"page", "test/idle.html"}})
                .count("ok"),
            1u);
  ASSERT_TRUE(app.wait_loaded("customer-display"));
  // The answer is a plain success even though nothing happens, so the check of the main window
  // that follows is what shows the call had no effect.
  EXPECT_EQ(app.invoke("app_window_ready", {{"background", "#ff0000"}}, "customer-display"),
            Json({{"ok", nullptr}}));
  EXPECT_FALSE((*app.window("main"))["visible"].get<bool>());

  // Blanks around the colour and mixed case must not make the call fail or keep the window hidden.
  EXPECT_EQ(app.invoke("app_window_ready", {{"background", " #A0b0C0 "}}), Json({{"ok", nullptr}}));
  auto shown = app.wait_window("main", kShown);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["width"], 1280);
  EXPECT_EQ((*shown)["height"], 800);
  // Focus is awaited separately, as it may come after the window is mapped.
  EXPECT_TRUE(app.wait_window("main", {{"focused", true}}));
  app.screenshot("main-after-ready");
}

TEST(DesktopStart, MainWindowAppearsAfterThreeSecondsWithoutAppWindowReady) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path(), "test/idle.html");
  // The limit leaves room for a slow start on top of the three seconds.
  auto shown = app.wait_window("main", kShown, 30s);
  ASSERT_TRUE(shown);
  // The clock starts before the launch, so the time the program needs to start can only lengthen
  // the measured value, never push it below 3.
  EXPECT_GE(app.seconds_since_start(), 3.0);
  app.screenshot("main-after-fallback");
}

TEST(DesktopStart, AnUnwritableDataDirectoryDoesNotStopTheHost) {
  NEEDS_MONITORS(1);
  testing::TempDir base;
  // A regular file as the parent makes creating the folder fail even for root, whom missing
  // permissions would not stop.
  std::ofstream(base.path() + "/file") << "not a folder";
  std::string data = base.path() + "/file/data";  // nothing can be created under it
  {
    App app(data);
    ASSERT_TRUE(app.wait_window("main", kShown));
    EXPECT_EQ(app.invoke("host_info")["ok"]["dataDir"], data);
    // The failure has to reach the page; a value that cannot be stored must not be answered with
    // ok.
    EXPECT_FALSE(app.invoke("kv_set", {{"store", "a.json"}, {"key", "k"}, {"value", 1}}).contains("ok"));
    app.request({{"op", "close"}, {"window", "main"}});
    EXPECT_EQ(app.wait_exit(), 0);
  }
}

TEST(DesktopStart, SecondLaunchLeavesOneProcessAndBringsTheFirstBack) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));
  // Minimised first, because a window already in front would look the same whether or not the
  // second launch did anything.
  app.request({{"op", "iconify"}, {"window", "main"}});
  ASSERT_TRUE(app.wait_window("main", {{"iconified", true}}));

  // The same data directory but no test hook: an ordinary second start. Its exit code 0 shows that
  // it gave way without an error.
  testing::Subprocess second({app_path()}, app_env(data.path()));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(app.wait_window("main", {{"iconified", false}, {"visible", true}, {"focused", true}}));
  EXPECT_TRUE(app.window("main"));  // the first one still answers
}

TEST(DesktopStart, WithoutASessionBusALockKeepsOneInstance) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  testing::TempDir runtime;
  // Both variables are needed. Without an address, clients look for the bus at
  // $XDG_RUNTIME_DIR/bus, so that folder is an empty one too.
  std::map<std::string, std::string> no_bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.path() + "/none"},
                                               {"XDG_RUNTIME_DIR", runtime.path()}};
  App app(data.path(), "index.html", no_bus);
  ASSERT_TRUE(app.wait_window("main", kShown));
  // Gets the same runtime folder and data directory as the first launch, so that the two can find
  // each other's lock.
  testing::Subprocess second({app_path()}, with(app_env(data.path()), no_bus));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(app.window("main"));  // the first one still answers
}

TEST(DesktopBridge, CommandsReachTheirHandlersAndTheAclRefusesUnknownWindows) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());

  Json info = app.invoke("host_info");
  ASSERT_TRUE(info.contains("ok")) << core::write_json(info);
  EXPECT_EQ(info["ok"]["dataDir"], data.path());
  EXPECT_EQ(info["ok"]["product"], "VokarStand");

  EXPECT_EQ(app.invoke("no_such_command"), Json({{"rejected", "command no_such_command not found"}}));
  EXPECT_EQ(app.invoke("app_window_ready", {{"background", 7}}),
            Json({{"rejected", "invalid args `background` for command `app_window_ready`: "
                               "invalid type: an integer, expected a string or null"}}))
      << "the bridge refuses a wrong argument type before the handler runs";
  // Still hidden, although the command was app_window_ready: the refused call did not reach its
  // handler.
  EXPECT_FALSE((*app.window("main"))["visible"].get<bool>());
  EXPECT_EQ(app.invoke("close_customer_display"), Json({{"ok", nullptr}}));

  app.request({{"op", "open_window"}, {"label", "intruder"}, {"page", "test/idle.html"}});
  ASSERT_TRUE(app.wait_loaded("intruder"));
  // The main window got an answer to the same command above, so the refusal depends on the label
  // of the calling window.
  EXPECT_EQ(app.invoke("host_info", Json::object(), "intruder"),
            Json({{"rejected", "Command host_info not allowed by ACL"}}));
}

// Arguments the host cannot read (nesting too deep) are refused with the
// bridge's "invalid args" text for the command the page named.
TEST(DesktopBridge, UnreadableArgumentsAreRefusedForTheirCommand) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());
  // The loop wraps an empty array 200 times, which gives 201 levels before the argument object
  // around them is counted, well over the limit of 128.
  Json got = app.js(
      "let deep = []; for (let i = 0; i < 200; ++i) deep = [deep];"
      "try { return {ok: await window.__VOKAR__.invoke('local_store_info', {deep})}; }"
      "catch (e) { return {rejected: e}; }")["ok"];
  EXPECT_EQ(got, Json({{"rejected", "invalid args for command `local_store_info`: nesting deeper than 128 levels"}}));
}

TEST(DesktopBridge, EventsReachEveryWebView) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());
  app.request({{"op", "open_window"}, {"label", "customer-display"}, {"page", "test/idle.html"}});
  ASSERT_TRUE(app.wait_loaded("customer-display"));
  // The listener is set up in one script and its promise kept on the window. Returning true
  // instead of the promise lets this call end before the event is sent; the later script awaits
  // it.
  for (const char* w : {"main", "customer-display"})
    app.js("window.got = new Promise((r) => window.__VOKAR__.listen('lan-hub:changed', r)); return true;", w);
  app.request({{"op", "emit"}, {"event", "lan-hub:changed"}, {"payload", 42}});
  for (const char* w : {"main", "customer-display"}) EXPECT_EQ(app.js("return await window.got;", w)["ok"], 42);
}

TEST(DesktopContent, PolicyRefusesAnInlineScript) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path(), "test/csp.html");
  ASSERT_TRUE(app.wait_loaded());
  Json seen = app.js("return {external: !!window.externalRan, inline: !!window.inlineRan, "
                     "violations: window.violations};")["ok"];
  // The external script is the control: it proves that scripts run on this page at all, so the
  // missing inline one was refused and not just never reached.
  EXPECT_EQ(seen["external"], true);
  EXPECT_EQ(seen["inline"], false);
  ASSERT_FALSE(seen["violations"].empty());
  // rfind with position 0 is a starts-with test, so a more specific directive such as
  // script-src-elem passes as well.
  EXPECT_EQ(seen["violations"][0].get<std::string>().rfind("script-src", 0), 0u);
}

TEST(DesktopContent, EmbeddedInterfaceServesItsPagesAndNothingElse) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));
  // The first path has no file extension and must still find its page. The second must give a real
  // 404, not some page served in its place.
  Json page = app.js(
      "const a = await fetch('/pos/customer-display'); const b = await fetch('/no/such/file.js');"
      "return {status: a.status, csp: a.headers.get('content-security-policy'), title: "
      "(await a.text()).includes('<title>Customer display</title>'), missing: b.status};")["ok"];
  EXPECT_EQ(page["status"], 200);
  EXPECT_EQ(page["missing"], 404);
  EXPECT_TRUE(page["title"].get<bool>());
  EXPECT_NE(page["csp"].get<std::string>().find("script-src 'self'"), std::string::npos);
}

// The test pages' folder is the only one they come from: a rooted path
// after "/test/" must not reach the rest of the file system.
TEST(DesktopContent, TestPagesComeFromTheirFolderOnly) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());
  // In the rooted case an absolute path is left after the prefix, and joining that to a folder
  // with std::filesystem would replace the folder. In the climbing case the slashes stay encoded,
  // since the browser would otherwise resolve the dots before the request is sent. The first fetch
  // shows that a proper path works.
  Json got = app.js(
      "const status = async (p) => (await fetch(p)).status;"
      "return {page: await status('/test/csp.js'), rooted: await status('/test//etc/passwd'),"
      " climbing: await status('/test/..%2f..%2fCMakeLists.txt')};")["ok"];
  EXPECT_EQ(got, (Json{{"page", 200}, {"rooted", 404}, {"climbing", 404}}));
}

TEST(CustomerDisplay, CentredWithOneMonitorAndClosedWithTheMainWindow) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));

  EXPECT_EQ(app.invoke("open_customer_display"),
            Json({{"ok", {{"onSecondScreen", false}, {"alreadyOpen", false}}}}));
  // Centred: the same margin left and right (the frame adds to the top).
  auto display = app.wait_window("customer-display", {{"mapped", true}, {"x", (1920 - 1024) / 2}});
  ASSERT_TRUE(display) << core::write_json(app.state());
  EXPECT_EQ((*display)["title"], "Customer display");
  EXPECT_EQ((*display)["fullscreen"], false);
  EXPECT_EQ((*display)["width"], 1024);
  EXPECT_EQ((*display)["height"], 768);
  // The customer display must not take the keyboard from the till when it opens.
  EXPECT_TRUE(app.wait_window("main", {{"focused", true}}));
  ASSERT_TRUE(app.wait_loaded("customer-display"));
  app.screenshot("customer-display-one-monitor");

  EXPECT_EQ(app.invoke("open_customer_display"),
            Json({{"ok", {{"onSecondScreen", false}, {"alreadyOpen", true}}}}));
  EXPECT_EQ(app.invoke("close_customer_display"), Json({{"ok", nullptr}}));
  EXPECT_TRUE(app.wait_destroyed("customer-display"));
  // Closing with no display open is answered with success, just like the close before it.
  EXPECT_EQ(app.invoke("close_customer_display"), Json({{"ok", nullptr}}));

  // After a close the next call has to build a new window, not report the old one as open.
  EXPECT_EQ(app.invoke("open_customer_display")["ok"]["alreadyOpen"], false);
  ASSERT_TRUE(app.wait_window("customer-display", kShown));
  app.request({{"op", "close"}, {"window", "main"}});
  // Waited for before the exit, because wait_exit() discards the events it reads.
  EXPECT_TRUE(app.wait_destroyed("customer-display"));
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(CustomerDisplay, ComesBackWhereItWasWhenMinimised) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));
  EXPECT_EQ(app.invoke("open_customer_display")["ok"]["alreadyOpen"], false);
  // Centred by the window manager once mapped.
  auto before = app.wait_window("customer-display", {{"mapped", true}, {"x", (1920 - 1024) / 2}});
  ASSERT_TRUE(before);
  app.request({{"op", "iconify"}, {"window", "customer-display"}});
  ASSERT_TRUE(app.wait_window("customer-display", {{"iconified", true}}));
  EXPECT_EQ(app.invoke("open_customer_display"),
            Json({{"ok", {{"onSecondScreen", false}, {"alreadyOpen", true}}}}));
  auto after = app.wait_window("customer-display", {{"iconified", false}, {"mapped", true}});
  ASSERT_TRUE(after);
  // Compared with the position noted before minimising, not with a computed one, since the window
  // frame affects y.
  EXPECT_EQ((*after)["x"], (*before)["x"]);
  EXPECT_EQ((*after)["y"], (*before)["y"]);
}

TEST(WindowState, MainGeometryIsSavedAndRestoredInTwoSteps) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  {
    App app(data.path());
    ASSERT_TRUE(app.wait_window("main", kShown));
    app.request({{"op", "close"}, {"window", "main"}});
    ASSERT_EQ(app.wait_exit(), 0);
  }
  auto file = std::filesystem::path(data.path()) / ".window-state.json";
  {
    // A missing file becomes an empty text, which fails to parse and so stops the test at the
    // assertion below.
    std::string text = platform::read_file_text(file).value_or("");
    auto saved = core::parse_json(text);
    ASSERT_TRUE(saved) << text;
    EXPECT_EQ((*saved)["main"]["width"], 1280);
    EXPECT_EQ((*saved)["main"]["maximized"], false);
    EXPECT_FALSE(saved->contains("customer-display"));
  }
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before the program starts. The size differs from the default 1280x800, which makes the restore
  // visible.
  std::ofstream(file) << R"({"main":{"x":60,"y":40,"width":1100,"height":700,"maximized":true,)"
                         R"("fullscreen":false,"decorated":true}})";
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());
  auto hidden = app.window("main");
  ASSERT_TRUE(hidden);
  EXPECT_EQ((*hidden)["visible"], false);
  // Saved as true but not yet applied: while hidden the window has its restored normal size, and
  // it is maximised only once it is shown.
  EXPECT_EQ((*hidden)["maximized"], false);
  EXPECT_EQ((*hidden)["width"], 1100);
  EXPECT_EQ((*hidden)["height"], 700);
  app.invoke("app_window_ready");
  EXPECT_TRUE(app.wait_window("main", {{"visible", true}, {"maximized", true}}));
}

TEST(WindowState, ASavedWindowLargerThanItsScreenIsFittedToIt) {
  NEEDS_MONITORS(2);
  testing::TempDir data;
  // Saved on a wide screen, opened where the second monitor (1024x768 at
  // 1280,0) is: the Total and Pay at the bottom right must stay in sight.
  std::ofstream(std::filesystem::path(data.path()) / ".window-state.json")
      << R"({"main":{"x":1300,"y":20,"width":1280,"height":800,"maximized":false,)"
         R"("fullscreen":false,"decorated":true}})";
  App app(data.path(), "test/idle.html");
  ASSERT_TRUE(app.wait_loaded());
  auto main = app.window("main");
  ASSERT_TRUE(main);
  // As saved, the window would end at 1300 + 1280 = 2580 and 20 + 800 = 820, past the monitor's
  // edges at 1280 + 1024 = 2304 and 768.
  int x = (*main)["x"], y = (*main)["y"], width = (*main)["width"], height = (*main)["height"];
  EXPECT_GE(x, 1280);
  EXPECT_LE(x + width, 1280 + 1024);
  EXPECT_GE(y, 0);
  EXPECT_LE(y + height + 40, 768);
  // With the full width of 1024, the two checks on x leave 1280 as the one possible value. The
  // height may be anything from 680 up to 728 less y.
  EXPECT_EQ(width, 1024);
  EXPECT_GE(height, 680);
}

TEST(ProcessControl, TerminationClosesTheWindowsAndSavesTheirState) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));
  EXPECT_EQ(app.invoke("open_customer_display")["ok"]["alreadyOpen"], false);
  // The signal must lead to an orderly close: the display reports its end, the exit code is 0
  // rather than death by signal, and the state file is written.
  kill(app.pid(), SIGTERM);
  EXPECT_TRUE(app.wait_destroyed("customer-display"));
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data.path()) / ".window-state.json"));
}

TEST(Dialogs, NativeDialogsAnswerThePage) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));
  // Waiting for the text makes sure that the dialog answered next is the intended one.
  auto dialog = [&](const char* text) {
    return app.wait_event([&](const Json& e) { return e["event"] == "dialog" && e["text"] == text; });
  };

  // Sent without waiting, because the command answers only after the dialog has been closed by the
  // request below.
  int confirm = app.invoke_later("dialog_confirm", {{"message", "Void the sale?"}, {"kind", "warning"}});
  ASSERT_TRUE(dialog("Void the sale?"));
  app.request({{"op", "dialog"}, {"response", "ok"}});
  EXPECT_EQ(app.invoke_result(confirm), Json({{"ok", true}}));

  int cancelled = app.invoke_later("dialog_confirm", {{"message", "Again?"}});
  ASSERT_TRUE(dialog("Again?"));
  // Other commands go on while a dialog waits.
  EXPECT_EQ(app.invoke("host_info")["ok"]["product"], "VokarStand");
  app.screenshot("dialog-confirm");
  app.request({{"op", "dialog"}, {"response", "cancel"}});
  // Cancelling a question gives false, unlike the file dialog below, which gives null.
  EXPECT_EQ(app.invoke_result(cancelled), Json({{"ok", false}}));

  // A file dialog the user cancels answers null.
  int save = app.invoke_later("dialog_save", {{"defaultName", "sales.csv"},
                                              {"filters", {{{"name", "CSV"}, {"extensions", {"csv"}}}}}});
  // Any dialog event will do here, as no other dialog is open at this point.
  ASSERT_TRUE(app.wait_event([](const Json& e) { return e["event"] == "dialog"; }));
  app.screenshot("dialog-save");
  app.request({{"op", "dialog"}, {"response", "cancel"}});
  EXPECT_EQ(app.invoke_result(save), Json({{"ok", nullptr}}));

  // The page's own confirm() is a native dialog as well.
  int page_confirm = app.send({{"op", "js"}, {"code", "return confirm('Print the receipt?');"}});
  ASSERT_TRUE(dialog("Print the receipt?"));
  app.request({{"op", "dialog"}, {"response", "ok"}});
  EXPECT_EQ(app.answer(page_confirm)["ok"], true);

  // Refused before a dialog opens: the call is waited for directly, and nothing here presses a
  // button.
  EXPECT_EQ(app.invoke("dialog_message", {{"message", "x"}, {"kind", "loud"}}),
            Json({{"rejected", "The dialog kind loud is not one of info, warning and error."}}));
}

TEST(ProcessControl, ExitAndRestartFromThePage) {
  NEEDS_MONITORS(1);
  testing::TempDir data;
  {
    App app(data.path());
    ASSERT_TRUE(app.wait_window("main", kShown));
    // The answer may not come back: the page goes away with its window.
    app.js("window.__VOKAR__.invoke('app_restart'); return true;");
    // This also drops any "started" event of the first run, so the one awaited next must come from
    // the restart.
    ASSERT_TRUE(app.wait_destroyed("main"));
    ASSERT_TRUE(app.wait_event([](const Json& e) { return e["event"] == "started"; }))
        << "the program did not start again";
    ASSERT_TRUE(app.wait_window("main", kShown));
    app.js("window.__VOKAR__.invoke('app_exit', {code: 3}); return true;");
    // The restarted program still talks through the same pipes, and its exit code arrives at the
    // process this App launched.
    EXPECT_EQ(app.wait_exit(), 3);
  }
  // The window state was saved on the way out.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data.path()) / ".window-state.json"));
}

TEST(CustomerDisplay, FullScreenOnTheSecondMonitor) {
  NEEDS_MONITORS(2);
  testing::TempDir data;
  App app(data.path());
  ASSERT_TRUE(app.wait_window("main", kShown));
  ASSERT_EQ(app.state()["monitors"].size(), 2u);
  // The display can only count as being on the second screen if the main window is on the first.
  EXPECT_EQ(app.window("main").value()["monitor"], 0);

  EXPECT_EQ(app.invoke("open_customer_display"),
            Json({{"ok", {{"onSecondScreen", true}, {"alreadyOpen", false}}}}));
  // Full screen covers exactly the second monitor.
  auto display = app.wait_window("customer-display", {{"fullscreen", true},
                                                      {"monitor", 1},
                                                      {"mapped", true},
                                                      {"x", 1280},
                                                      {"y", 0},
                                                      {"width", 1024},
                                                      {"height", 768}});
  ASSERT_TRUE(display) << core::write_json(app.state());
  EXPECT_TRUE(app.wait_window("main", {{"focused", true}}));
  ASSERT_TRUE(app.wait_loaded("customer-display"));
  app.screenshot("customer-display-second-monitor");

  app.request({{"op", "close"}, {"window", "main"}});
  EXPECT_TRUE(app.wait_destroyed("customer-display"));
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace vokar
