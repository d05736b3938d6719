// The pure parts of the desktop shell: embedded files, the customer
// display's monitor, the window-state file, the pages' bridge messages and
// which page a reply goes to.
#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "core/json.h"
#include "platform/bridge_message.h"
#include "platform/file_text.h"
#include "platform/monitor_choice.h"
#include "platform/shell_base.h"
#include "platform/web_content.h"
#include "platform/window_state.h"
#include "support/subprocess.h"
#include "support/syscall_trace.h"

namespace vokar::platform {
namespace {

std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small bundle laid out like the built interface, sorted by path.
struct Bundle {
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> blobs;
  std::vector<EmbeddedFile> files;
  explicit Bundle(std::vector<std::pair<std::string, std::string>> list) : entries(std::move(list)) {
    std::sort(entries.begin(), entries.end());
    blobs.reserve(entries.size());
    for (auto& [path, raw] : entries) {
      blobs.push_back(brotli(raw));
      files.push_back({path, reinterpret_cast<const unsigned char*>(blobs.back().data()),
                       blobs.back().size(), raw.size()});
    }
  }
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
};

Bundle sample() {
  return Bundle({{"index.html", "<!doctype html>start"},
                 {"assets/main-1a2b.js", std::string(5000, 'x') + "end"},
                 {"pos/customer-display/index.html", "display"},
                 {"manifest.webmanifest", "{}"},
                 {"about.html", "about"},
                 {"fonts/a b.woff2", std::string("\0\1\2\3", 4)}});
}

TEST(WebFiles, RequestPathsResolveToBundleFiles) {
  Bundle b = sample();
  struct Case {
    const char* request;
    const char* found;  // nullptr: nothing
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/index.html?x=1#top", "index.html"},
      {"/assets/main-1a2b.js", "assets/main-1a2b.js"},
      {"/pos/customer-display", "pos/customer-display/index.html"},
      {"/pos/customer-display/", "pos/customer-display/index.html"},
      {"//pos/./customer-display", "pos/customer-display/index.html"},
      {"/about", "about.html"},
      {"/fonts/a%20b.woff2", "fonts/a b.woff2"},
      {"/assets/missing.js", nullptr},
      {"/../index.html", nullptr},
      {"/assets/%2e%2e/index.html", nullptr},
      {"/assets/..%2findex.html", nullptr},
      {"/bad%2", nullptr},
      {"/bad%zz", nullptr},
      {"/pos", nullptr},
  };
  for (const Case& c : cases) {
    const EmbeddedFile* f = find_web_file(b.files, c.request);
    if (!c.found) {
      EXPECT_EQ(f, nullptr) << c.request;
    } else {
      ASSERT_NE(f, nullptr) << c.request;
      EXPECT_EQ(f->path, c.found) << c.request;
    }
  }
}

TEST(WebFiles, DecompressGivesTheOriginalBytesAndRefusesDamage) {
  Bundle b = sample();
  EXPECT_EQ(decompress_web_file(*find_web_file(b.files, "/assets/main-1a2b.js")).value(),
            std::string(5000, 'x') + "end");
  EXPECT_EQ(decompress_web_file(*find_web_file(b.files, "/fonts/a%20b.woff2")).value(),
            std::string("\0\1\2\3", 4));

  EmbeddedFile wrong_size = *find_web_file(b.files, "/index.html");
  wrong_size.raw_size += 1;
  EXPECT_FALSE(decompress_web_file(wrong_size).has_value());
  EmbeddedFile truncated = *find_web_file(b.files, "/assets/main-1a2b.js");
  truncated.size /= 2;
  EXPECT_FALSE(decompress_web_file(truncated).has_value());
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EmbeddedFile broken{"x.js", garbage, sizeof garbage, 10};
  EXPECT_FALSE(decompress_web_file(broken).has_value());
}

TEST(WebFiles, MediaTypes) {
  EXPECT_EQ(media_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type("assets/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type("assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(media_type("fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(media_type("manifest.webmanifest"), "application/manifest+json");
  EXPECT_EQ(media_type("icon.svg"), "image/svg+xml");
  EXPECT_EQ(media_type("blob"), "application/octet-stream");
}

TEST(WebFiles, ContentSecurityPolicyDirectives) {
  std::string csp = content_security_policy({"api.example.com", "staging.example.com"});
  EXPECT_EQ(csp,
            "default-src 'self'; connect-src 'self' http://127.0.0.1:8000 ws://127.0.0.1:8000 "
            "http://localhost:8000 ws://localhost:8000 https://api.example.com wss://api.example.com "
            "https://staging.example.com wss://staging.example.com; img-src 'self' data: blob: https: "
            "http://127.0.0.1:9000 http://localhost:9000; style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; font-src 'self' data:");
}

// Test pages are served from their folder and from nowhere else: rooted
// paths, climbing and links that lead out are refused.
TEST(WebFiles, FilesUnderAFolderStayInsideIt) {
  testing::TempDir dir;
  const std::filesystem::path pages = dir.path() + "/pages";
  std::filesystem::create_directories(pages / "sub");
  std::filesystem::create_directories(dir.path() + "/pages-other");
  std::ofstream(pages / "idle.html") << "<p>idle</p>";
  std::ofstream(pages / "sub" / "a.js") << "1";
  std::ofstream(dir.path() + "/pages-other/x.html") << "x";
  // Wine makes no symbolic links; there the link cases have nothing to
  // follow and the one that stays inside is left out.
  std::error_code no_links;
  std::filesystem::create_directory_symlink("/etc", pages / "etc", no_links);
  if (!no_links) std::filesystem::create_symlink(pages / "idle.html", pages / "alias.html", no_links);
#ifndef _WIN32
  ASSERT_FALSE(no_links) << no_links.message();
#endif
  struct Case {
    const char* relative;
    const char* found;  // relative to the folder, or nullptr
  };
  const Case cases[] = {
      {"idle.html", "idle.html"},
      {"sub/a.js", "sub/a.js"},
      {"sub/./a.js", "sub/a.js"},
      {"alias.html", "idle.html"},   // a link that stays inside
      {"/etc/passwd", nullptr},       // vokar://app/test//etc/passwd
      {"//etc/passwd", nullptr},
      {"\\etc\\passwd", nullptr},
      {"../pages-other/x.html", nullptr},
      {"sub/../../pages-other/x.html", nullptr},
      {"%2e%2e/pages-other/x.html", nullptr},
      {"%2Fetc%2Fpasswd", nullptr},   // etc/passwd once decoded: through the link
      {"etc/passwd", nullptr},        // a link that leads out
      {"", nullptr},
      {".", nullptr},
  };
  const auto base = std::filesystem::canonical(pages);
  for (const Case& c : cases) {
    // Without the links these name plain missing files.
    const std::string_view relative = c.relative;
    if (no_links && (relative == "alias.html" || relative == "etc/passwd" || relative == "%2Fetc%2Fpasswd")) continue;
    auto got = file_under(pages, c.relative);
    if (c.found) {
      EXPECT_EQ(got, base / c.found) << c.relative;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.relative << " -> " << got.value_or("").string();
    }
  }
}

// The build-time tool writes a table that the lookup reads back.
TEST(WebFiles, EmbedToolWritesASortedCompressedTable) {
#ifdef _WIN32
  GTEST_SKIP() << "embed_web is a tool of the build machine (Linux); the Linux suite runs it";
#endif
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() + "/dist/assets");
  std::ofstream(dir.path() + "/dist/index.html") << "<p>hi</p>";
  std::ofstream(dir.path() + "/dist/assets/a.js") << "console.log(1)";
  testing::Subprocess tool({std::string(VOKAR_BINARY_DIR) + "/src/platform/embed_web", dir.path() + "/dist",
                            dir.path() + "/out.cpp"});
  ASSERT_EQ(tool.wait(), 0);
  std::string text = read_file_text(dir.path() + "/out.cpp").value_or("");
  auto a = text.find("{\"assets/a.js\", kBlob + 0, ");
  auto index = text.find("{\"index.html\", kBlob + ");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(index, std::string::npos);
  EXPECT_LT(a, index);
  EXPECT_NE(text.find(", 14},"), std::string::npos);  // raw size of a.js
}

// Only the interface's own pages speak for a window and are navigated to.
TEST(WebFiles, TrustedPagesAreThoseUnderTheOriginOrTheDevServer) {
  struct Case {
    const char* uri;
    const char* dev_server;
    bool trusted;
  };
  const Case cases[] = {
      {"vokar://app/index.html", "", true},
      {"vokar://app/pos/customer-display", "", true},
      {"vokar://app/", "", true},
      {"vokar://app", "", false},
      {"vokar://app.evil.test/index.html", "", false},
      {"vokar://apple/index.html", "", false},
      {"https://vokar.localhost/index.html", "", false},
      {"http://127.0.0.1:5173/index.html", "", false},
      {"http://127.0.0.1:5173/index.html", "http://127.0.0.1:5173", true},
      {"http://127.0.0.1:51730/index.html", "http://127.0.0.1:5173", false},
      {"http://127.0.0.1:5173@evil.test/", "http://127.0.0.1:5173", false},
      {"about:blank", "", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(trusted_page(c.uri, "vokar://app", c.dev_server), c.trusted) << c.uri << " dev " << c.dev_server;
  EXPECT_TRUE(trusted_page("https://vokar.localhost/index.html", "https://vokar.localhost", ""));
  EXPECT_FALSE(trusted_page("https://vokar.localhost.evil.test/", "https://vokar.localhost", ""));
}

TEST(CustomerDisplayMonitor, Choice) {
  using O = MonitorOrigin;
  struct Case {
    std::optional<O> main;
    std::vector<O> monitors;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {O{0, 0}, {O{0, 0}}, std::nullopt},
      {O{0, 0}, {O{0, 0}, O{1280, 0}}, 1},
      {O{1280, 0}, {O{0, 0}, O{1280, 0}}, 0},
      {O{0, 0}, {O{0, 0}, O{0, 800}}, 1},             // differs in y only
      {O{0, 0}, {O{0, 0}, O{0, 0}}, std::nullopt},    // mirrored outputs
      {O{0, 0}, {O{0, 0}, O{1280, 0}, O{2560, 0}}, 1}, // first that differs
      {std::nullopt, {O{0, 0}, O{1280, 0}}, 1},
      {std::nullopt, {O{0, 0}}, std::nullopt},
      {std::nullopt, {}, std::nullopt},
      {O{5, 5}, {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_customer_display_monitor(c.main, c.monitors), c.expected)
        << (c.main ? c.main->x : -1) << " " << c.monitors.size();
}

TEST(WindowStateFile, RoundTripKeepsOtherLabelsAndNeverTheCustomerDisplay) {
  testing::TempDir dir;
  auto file = std::filesystem::path(dir.path()) / "sub" / kWindowStateFile;
  WindowState main{10, 20, 1300, 820, true, false, true};
  WindowState other{1, 2, 300, 200, false, true, false};
  ASSERT_TRUE(save_window_state(file, "other", other).has_value());
  ASSERT_TRUE(save_window_state(file, "main", main).has_value());
  ASSERT_TRUE(save_window_state(file, "customer-display", other).has_value());
  auto states = load_window_states(file);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.at("main"), main);
  EXPECT_EQ(states.at("other"), other);
}

// Run by the next case under a trace: saves a state into the file named by
// VOKAR_WINDOW_STATE_FILE, as the shell does when a window closes.
TEST(WindowStateFile, SavesTheFileTheEnvironmentNames) {
  const char* file = std::getenv("VOKAR_WINDOW_STATE_FILE");
  if (!file) GTEST_SKIP() << "run by WindowStateFile.IsReplacedDurably";
  ASSERT_TRUE(save_window_state(file, "main", WindowState{10, 20, 1300, 820, false, false, true}));
}

// The saved geometry is replaced durably: a power cut right after a window
// closed leaves the old or the new file, never an empty one.
TEST(WindowStateFile, IsReplacedDurably) {
#ifdef _WIN32
  GTEST_SKIP() << "the durable replace is seen through strace, a Linux tool";
#endif
  testing::TempDir dir;
  const auto file = std::filesystem::path(dir.path()) / kWindowStateFile;
  testing::SyscallTrace trace(dir.path() + "/trace.log");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::Subprocess child(trace.command({self, "--gtest_filter=WindowStateFile.SavesTheFileTheEnvironmentNames"}),
                            trace.environment({{"VOKAR_WINDOW_STATE_FILE", file.string()}}));
  child.close_stdin();
  while (child.read_line()) {
  }
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(load_window_states(file).size(), 1u);
  EXPECT_TRUE(trace.replaced_durably(file)) << trace.text();
}

TEST(WindowStateFile, DamagedFilesAndEntriesAreAbsent) {
  EXPECT_TRUE(parse_window_states("").empty());
  EXPECT_TRUE(parse_window_states("[1,2]").empty());
  EXPECT_TRUE(parse_window_states(R"({"main":{"x":1,"y":2,"width":3,"height":4},"main":{}})").empty());
  auto states = parse_window_states(
      R"({"a":{"x":1,"y":2,"width":0,"height":4},"b":{"x":1.5,"y":2,"width":3,"height":4},)"
      R"("c":{"x":1,"y":2,"width":3,"height":4,"maximized":"yes"},"d":{"x":-5,"y":2,"width":3,"height":4},)"
      R"("customer-display":{"x":1,"y":2,"width":3,"height":4}})");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("d"), (WindowState{-5, 2, 3, 4, false, false, true}));
  EXPECT_TRUE(load_window_states("/nonexistent/.window-state.json").empty());
}

TEST(WindowStateFile, PlacementKeepsTheWindowReachable) {
  const std::vector<Rect> two = {{0, 0, 1280, 800}, {1280, 0, 1024, 768}};
  struct Case {
    WindowState saved;
    bool positioned;
    int width, height;
    int x = 0, y = 0;  // where a positioned window goes
  };
  const Case cases[] = {
      {{100, 50, 1280, 800}, true, 1280, 800, 0, 0},        // moved in: it stuck out
      {{1400, 10, 1100, 700}, true, 1024, 700, 1280, 10},   // on the second monitor, fitted to it
      {{3000, 10, 1100, 700}, false, 1100, 700},            // monitor unplugged since
      {{-2000, 0, 1100, 700}, false, 1100, 700},
      {{100, -300, 1100, 700}, false, 1100, 700},           // title bar above the screen
      {{10, 10, 500, 300}, true, 1024, 680, 10, 10},        // below the minimum size
      {{0, 0, 2560, 1440}, true, 1280, 800, 0, 0},          // saved on a larger screen
      {{1300, 0, 1200, 900}, true, 1024, 768, 1280, 0},     // larger than the second monitor
      {{100, 200, 1100, 700}, true, 1100, 700, 100, 100},   // its bottom below the screen
      {{5000, 0, 2000, 1200}, false, 1280, 800},            // dropped: fitted to the primary one
  };
  for (const Case& c : cases) {
    Placement p = place_saved_window(c.saved, 1024, 680, two);
    EXPECT_EQ(p.x.has_value(), c.positioned) << c.saved.x;
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    if (c.positioned) {
      EXPECT_EQ(*p.x, c.x) << c.saved.x;
      EXPECT_EQ(*p.y, c.y) << c.saved.x;
    }
  }
}

// The shells' one reader of page messages, dispatched for real: whatever a
// page sends, a call that says whom to answer is answered.
bridge::Reply echo_port(bridge::CommandContext&, bridge::Args& args) {
  auto port = args.string("port");
  if (!args.ok()) return args.refusal();
  return bridge::ok_json(core::Json(port));
}
const bridge::Command kEchoTable[] = {{"echo", bridge::CommandKind::kAsync, echo_port}};

TEST(BridgeMessages, EveryCallThatSaysWhomToAnswerIsAnswered) {
  bridge::Runtime runtime{1, 1};
  bridge::NullEventSink events;
  bridge::Dispatcher dispatcher{kEchoTable, bridge::Acl::standard(kEchoTable), runtime, events, nullptr};
  std::string deep = "{\"port\":\"x\",\"n\":" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
    std::string page;
    bridge::Reply reply;
  };
  const Case cases[] = {
      {R"({"id":7,"page":"p1","cmd":"echo","args":{"port":"COM3"}})", 7, "p1", bridge::ok_json(core::Json("COM3"))},
      // A member given twice inside the arguments: refused, but answered.
      {R"({"id":8,"page":"p1","cmd":"echo","args":{"port":"a","port":"b"}})", 8, "p1",
       bridge::fail_text("invalid args for command `echo`: duplicate field `port`")},
      // Nesting past the limit inside the arguments: the same.
      {R"({"id":9,"page":"p1","cmd":"echo","args":)" + deep + "}", 9, "p1", bridge::Reply{false, ""}},
      {R"({"id":10,"page":"p1","args":{}})", 10, "p1",
       bridge::fail_text("a bridge message needs a command name")},
      {R"({"id":11,"cmd":"echo","args":{"port":"x"},"page":")" + std::string(100, 'p') + R"("})", 11, "",
       bridge::ok_json(core::Json("x"))},
      // Nobody to answer: a WebView2 page without an id is dropped.
      {R"({"cmd":"echo","args":{"port":"x"}})", std::nullopt, "", bridge::ok_json(core::Json("x"))},
      {R"({"id":1.5,"cmd":"echo","args":{"port":"x"}})", std::nullopt, "", bridge::ok_json(core::Json("x"))},
      {"not json", std::nullopt, "", bridge::fail_text("a bridge message needs a command name")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    BridgeMessage m = read_bridge_message(c.text, "customer-display");
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.page, c.page);
    bridge::Reply reply = m.refusal;
    if (m.invocation) {
      EXPECT_EQ(m.invocation->window, "customer-display");
      std::promise<bridge::Reply> done;
      dispatcher.dispatch(std::move(*m.invocation), [&](bridge::Reply r) { done.set_value(std::move(r)); });
      reply = done.get_future().get();
    }
    if (c.reply.json.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_TRUE(reply.json.starts_with("\"invalid args for command `echo`: ")) << reply.json;
    } else {
      EXPECT_EQ(reply, c.reply);
    }
  }
  auto written = core::parse_json(write_bridge_reply(8, "p1", bridge::fail_text("no")));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, core::parse_json(R"({"reply":8,"page":"p1","ok":false,"value":"no"})").value());
}

TEST(ReplyBinding, AReplyReachesOnlyTheDocumentThatAsked) {
  ReplyBinding binding;
  EXPECT_FALSE(binding.delivers("main", binding.current("main")));  // no document yet
  binding.new_document("main");
  binding.new_document("customer-display");
  auto asked = binding.current("main");
  auto display = binding.current("customer-display");
  EXPECT_TRUE(binding.delivers("main", asked));
  EXPECT_NE(asked, display);
  // F5, a renderer restart or a recreated view: call 1 of the new document
  // must not get the old call 1's answer.
  binding.new_document("main");
  EXPECT_FALSE(binding.delivers("main", asked));
  EXPECT_TRUE(binding.delivers("main", binding.current("main")));
  EXPECT_TRUE(binding.delivers("customer-display", display));
  // Closed and opened again under the same label: its old answers stay lost.
  binding.forget("customer-display");
  EXPECT_FALSE(binding.delivers("customer-display", display));
  binding.new_document("customer-display");
  EXPECT_FALSE(binding.delivers("customer-display", display));
  EXPECT_TRUE(binding.delivers("customer-display", binding.current("customer-display")));
}

// A back end whose UI thread is a plain thread with a queue: every public
// call must reach its *_impl on that thread, once.
class ThreadShell final : public ShellBase {
 public:
  ThreadShell() : ui_([this] { loop(); }) {}
  ~ThreadShell() override {
    post_to_ui([this] { stop_ = true; });
    ui_.join();
  }
  int run(bridge::Dispatcher&, DesktopHooks) override { return 0; }
  void finish(const std::function<void()>& work) override { work(); }

  std::vector<std::string> seen;  // UI thread only, read after it ended a call
  std::thread::id ui_id() const { return ui_.get_id(); }
  std::vector<std::thread::id> threads;

 protected:
  void post_to_ui(std::function<void()> fn) override {
    if (on_ui_thread()) return fn();
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
    wake_.notify_one();
  }
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_.get_id(); }
  void show_main_window_impl() override { note("show"); }
  void set_main_background_impl(Rgb c) override { note("background " + std::to_string(c.red)); }
  Expected<CustomerDisplayOpened> open_customer_display_impl() override {
    note("open display");
    return CustomerDisplayOpened{true, false};
  }
  void close_customer_display_impl() override { note("close display"); }
  Status open_external_impl(const std::string& uri) override {
    note("open " + uri);
    return unexpected(std::string("no browser"));
  }
  void notify_impl(const std::string& title, const std::string&) override { note("notify " + title); }
  void quit_impl(int code) override { note("quit " + std::to_string(code)); }
  bool message_dialog_impl(DialogKind, const std::string&, const std::string& message, bool) override {
    note("dialog " + message);
    return true;
  }
  Expected<std::vector<std::string>> file_dialog_impl(const FileDialog& d) override {
    note("files " + d.title);
    return std::vector<std::string>{"/tmp/a"};
  }
  void emit_impl(const std::string& event_json, const std::string& payload_json) override {
    note("emit " + event_json + " " + payload_json);
  }
  void restore_main_geometry_impl(const std::filesystem::path& file) override { note("restore " + file.string()); }
  void focus_main_window_impl() override {
    note("focus");
    // From the UI thread itself, a call runs at once instead of waiting on
    // the queue it would block.
    note(open_customer_display() ? "nested open answered" : "nested open failed");
  }

 private:
  void note(std::string what) {
    seen.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
  }
  void loop() {
    while (!stop_) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread ui_;
};

TEST(ShellBase, EveryCallRunsOnceOnTheUiThread) {
  auto shell = std::make_unique<ThreadShell>();
  shell->show_main_window();
  shell->set_main_background(Rgb{12, 0, 0});
  auto opened = shell->open_customer_display();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->on_second_screen);
  shell->close_customer_display();
  EXPECT_EQ(shell->open_external("https://example.invalid/").error(), "no browser");
  EXPECT_TRUE(shell->notify("Ticket", "ready"));
  EXPECT_EQ(shell->message_dialog(DialogKind::kInfo, "", "Sure?", true).value(), true);
  FileDialog d;
  d.title = "Export";
  EXPECT_EQ(shell->file_dialog(d).value(), std::vector<std::string>{"/tmp/a"});
  shell->emit("lan-hub:changed", "7");
  shell->restore_main_geometry("/tmp/state.json");
  shell->focus_main_window();
  EXPECT_TRUE(shell->quit(3));
  std::thread::id ui = shell->ui_id();
  ThreadShell* raw = shell.get();
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  // The last call answers once everything before it ran (one queue, in order).
  ASSERT_TRUE(raw->message_dialog(DialogKind::kInfo, "", "last", false));
  seen = raw->seen;
  threads = raw->threads;
  shell.reset();
  const std::vector<std::string> expected = {"show",
                                             "background 12",
                                             "open display",
                                             "close display",
                                             "open https://example.invalid/",
                                             "notify Ticket",
                                             "dialog Sure?",
                                             "files Export",
                                             R"(emit "lan-hub:changed" 7)",
                                             "restore /tmp/state.json",
                                             "focus",
                                             "open display",
                                             "nested open answered",
                                             "quit 3",
                                             "dialog last"};
  EXPECT_EQ(seen, expected);
  for (std::thread::id id : threads) EXPECT_EQ(id, ui);
}

}  // namespace
}  // namespace vokar::platform
