/*
 * Tests the crash log mostly by letting forked children crash and then reading the files they
 * leave behind. A case gives a child a directory and a body to run; the parent waits for its
 * status, then parses the record and checks it against its file name and the fields common to all
 * records. Further cases cover faults the process survives, the pruning of old entries and the
 * handing over of records. The last test calls the formatting functions directly, without a crash.
 * The forks matter because the crash directory and version can be set only once per process.
 */
#include "app/crash_log.h"

#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "bridge/dispatcher.h"
#include "bridge/runtime.h"
#include "core/fault.h"
#include "core/thread_name.h"
#include "support/commands.h"
#include "support/subprocess.h"

namespace vokar::app {
namespace {

using core::Json;
using vokar::testing::TempDir;
namespace fs = std::filesystem;

// Runs `body` in a child process whose crash log writes to `dir`, and
// returns the child's wait status. The slots are process-wide and set once,
// so every case that sets them does so in a child of its own.
int run_child(const fs::path& dir, const char* version, const std::function<void()>& body) {
  // The child works on a copy of memory, so changes the body makes to captured variables never
  // reach the parent. Results come back through files or the wait status.
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a child that hangs ends anyway
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);  // the default hook's report
    // When the directory is not accepted the body still runs, but with no version and no hook.
    if (set_crash_dir(dir)) {
      if (version) set_app_version(version);
      install_crash_hook();
    }
    body();
    // _exit skips the exit handlers and static destructors copied from the test runner, and does
    // not write its buffered output a second time. Status 0 thus means that the body returned.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The error_code overload turns a missing directory into an empty list instead of an exception.
// Names are sorted because directory order is unspecified; crash files with equally long numbers
// then stand oldest first.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[4096];
  // The last read usually fails for being short, yet has delivered bytes. A file of 5000 bytes
  // gives 4096, then a failed read with 904 that still counts, then one with 0 that ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The only record in `dir`, checked to be compact JSON in name order and to
// match its file name.
Json only_record(const fs::path& dir) {
  auto names = names_in(dir);
  EXPECT_EQ(names.size(), 1u);
  // ASSERT macros work only in functions returning void, so this helper reports with EXPECT and
  // returns a null value.
  if (names.size() != 1) return Json();
  std::smatch m;
  EXPECT_TRUE(std::regex_match(names[0], m, std::regex(R"(crash-(\d+)\.json)"))) << names[0];
  std::string text = read_file(dir / names[0]);
  auto record = core::parse_json(text);
  EXPECT_TRUE(record) << text.substr(0, 200);
  if (!record) return Json();
  // Writing the parsed value again must give the same bytes, which catches stray whitespace and
  // names out of order.
  EXPECT_EQ(text, core::write_json(*record));
  char at[24];
  // The number in the file name is the record's time in milliseconds, so formatting it must
  // reproduce "at". The 24 characters fill the array with no terminator, hence the explicit
  // length.
  format_crash_time(std::stoll(m[1]), at);
  EXPECT_EQ((*record)["at"], std::string(at, sizeof at));
  return *record;
}

// Checks what is the same for every crash of this test binary; thread, message and version are
// left to the caller.
void expect_common_fields(const Json& record) {
  EXPECT_TRUE(std::regex_match(record["at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(record["exception"], "panic");
  EXPECT_EQ(record["kind"], "native");
  EXPECT_EQ(record["process"], "crash_log_tests");
  EXPECT_EQ(record["type"], "native_fault");
  EXPECT_EQ(record["device"]["osRelease"], "linux x86_64");
  // The location line, then at least one captured frame.
  auto stack = record["stack"].get<std::string>();
  // rfind with position 0 matches at the start only, so this is a prefix test.
  EXPECT_EQ(stack.rfind("at ", 0), 0u);
  EXPECT_NE(stack.find('\n'), std::string::npos);
  EXPECT_GT(stack.size(), stack.find('\n') + 1);
}

TEST(CrashLog, APanicOnANamedThreadLeavesOneRecordAndEndsTheProcess) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "data" / "crash-logs";
  int status = run_child(dir, "1.4.2", [] {
    // The join keeps the child's main thread waiting until the panic on the other thread ends the
    // process.
    core::named_thread("lan-hub", [] { core::panic("hub state lost"); }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  Json record = only_record(dir);  // the abort that follows adds no second record
  expect_common_fields(record);
  EXPECT_EQ(record["thread"], "lan-hub");
  EXPECT_EQ(record["message"], "hub state lost");
  EXPECT_EQ(record["device"]["appVersion"], "1.4.2");
  // A panic records where it was called, so the stack opens with this source file.
  EXPECT_EQ(record["stack"].get<std::string>().rfind(std::string("at ") + __FILE__ + ":", 0), 0u);
}

TEST(CrashLog, AnExceptionEscapingTheUnnamedMainThreadIsRecordedAsMain) {
  TempDir tmp;
  // noexcept turns the escaping exception into std::terminate. Without it the exception would
  // unwind out of run_child into the child's copy of the test runner, which could catch it.
  int status = run_child(tmp.path(), nullptr, []() noexcept {
    [] { throw std::runtime_error("ledger out of balance"); }();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  Json record = only_record(tmp.path());
  expect_common_fields(record);
  EXPECT_EQ(record["thread"], "main");
  EXPECT_EQ(record["message"], "ledger out of balance");
  EXPECT_EQ(record["device"]["appVersion"], nullptr);  // the version was never set
  // A C++ exception carries no source position, so the location line has the placeholder with
  // zeros.
  EXPECT_EQ(record["stack"].get<std::string>().rfind("at <unknown>:0:0\n", 0), 0u);
}

TEST(CrashLog, ALongMessageIsCutTo65536Bytes) {
  // Both messages are 70000 bytes long. The second consists of two-byte characters, and as 65536
  // is even the limit falls between two of them, after 32768 characters.
  const std::pair<std::string, std::size_t> cases[] = {
      {std::string(70000, 'm'), 65536},
      {[] { std::string s; for (int i = 0; i < 35000; ++i) s += "\xc3\xa9"; return s; }(), 65536},
  };
  for (const auto& [message, expected] : cases) {
    // A new directory for each case, since only_record accepts exactly one file.
    TempDir tmp;
    run_child(tmp.path(), "1.4.2", [&] {
      core::named_thread("blocking-worker", [&] { core::panic(message); }).join();
    });
    Json record = only_record(tmp.path());
    EXPECT_EQ(record["message"].get<std::string>(), message.substr(0, expected));
    EXPECT_EQ(record["thread"], "blocking-worker");
  }
}

TEST(CrashLog, FatalSignalsAreRecordedAndPassedOn) {
  TempDir tmp;
  // A real invalid memory access, not a sent signal.
  int status = run_child(fs::path(tmp.path()) / "segv", "1.4.2", [] {
    // The page is mapped without any access rights, so the write below faults for certain;
    // volatile keeps the compiler from dropping it.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  });
  // Death by signal and a nonzero exit both count as passing the fault on; only a normal end with
  // 0 would mean it was swallowed.
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Json record = only_record(fs::path(tmp.path()) / "segv");
  expect_common_fields(record);
  EXPECT_EQ(record["message"], "SIGSEGV (invalid memory reference)");
  EXPECT_EQ(record["thread"], "main");

  const std::pair<int, const char*> sent[] = {
      {SIGBUS, "SIGBUS (bus error)"},
      {SIGILL, "SIGILL (illegal instruction)"},
      {SIGFPE, "SIGFPE (arithmetic fault)"},
      {SIGABRT, "SIGABRT (abort)"},
  };
  for (auto [number, message] : sent) {
    SCOPED_TRACE(message);
    // One directory per signal, so that each child leaves a single record there.
    const fs::path dir = fs::path(tmp.path()) / std::to_string(number);
    status = run_child(dir, "1.4.2", [n = number] {
      // raise signals the calling thread, which is why the record must name printer-io and not
      // main.
      core::named_thread("printer-io", [n] { raise(n); }).join();
    });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    record = only_record(dir);
    EXPECT_EQ(record["message"], message);
    EXPECT_EQ(record["thread"], "printer-io");
  }
}

// Handler of both commands in the table below, so their answers differ only by their own fault
// answers.
bridge::Reply device_vanishes(bridge::CommandContext&, bridge::Args&) {
  throw std::runtime_error("device vanished");
}

// A command whose job throws: the fault is recorded, the call gets the
// command's fault answer, and the process goes on to answer the next call.
TEST(CrashLog, AnExceptionInACommandJobIsRecordedAndTheProcessGoesOn) {
  TempDir tmp;
  const fs::path answers = fs::path(tmp.path()) / "answers";
  const fs::path dir = fs::path(tmp.path()) / "crash-logs";
  int status = run_child(dir, "1.4.2", [&] {
    // One command of each asynchronous kind. The first has a failure as its fault answer, the
    // second a success with null, so both forms are seen.
    static const bridge::Command table[] = {
        {"print_raw", bridge::CommandKind::kAsyncBlocking, device_vanishes, bridge::kPrintJobStopped},
        {"machine_id", bridge::CommandKind::kAsync, device_vanishes, bridge::FaultAnswer{true, "null"}},
    };
    bridge::Runtime runtime(2, 2);
    bridge::NullEventSink events;
    bridge::Dispatcher dispatcher(table, bridge::Acl::standard(table), runtime, events, nullptr);
    std::ofstream out(answers);
    for (const char* name : {"print_raw", "machine_id"}) {
      // The reply may arrive on a worker thread, and get blocks until it does. The second command
      // is therefore sent only after the first was answered, which fixes the order of lines in the
      // file. A reply that never came would be ended by the child's alarm.
      std::promise<bridge::Reply> reply;
      dispatcher.dispatch(bridge::Invocation{name, Json::object(), "main"},
                          [&](bridge::Reply r) { reply.set_value(std::move(r)); });
      auto answer = reply.get_future().get();
      out << answer.ok << ' ' << answer.json << '\n';
    }
    // Stops the runtime while the dispatcher and the event sink it works with still exist.
    runtime.shutdown();
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The answer's ok flag prints as 0 or 1: the first command failed with its message, the second
  // succeeded with null.
  EXPECT_EQ(read_file(answers),
            "0 \"The print job stopped unexpectedly. Please try again.\"\n1 null\n");
  auto names = names_in(dir);
  ASSERT_GE(names.size(), 1u);  // two faults in one millisecond share a file
  Json record = core::parse_json(read_file(dir / names.back())).value();
  EXPECT_EQ(record["message"], "device vanished");
  // Either thread is accepted, because the two faults may have shared one file.
  EXPECT_TRUE(record["thread"] == "async-worker" || record["thread"] == "blocking-worker")
      << record["thread"];
}

// The real host keeps its crash log in the data directory's "crash-logs".
TEST(CrashLog, TheHostHandsOverTheRecordsOfItsDataDirectory) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "crash-logs";
  fs::create_directories(dir);
  // The later record is created first, so the order in the answer must come from the file names.
  // The broken third file is missing from the answer but is still deleted, as the empty directory
  // at the end shows.
  std::ofstream(dir / "crash-1700000000001.json") << R"({"message":"second"})";
  std::ofstream(dir / "crash-1700000000000.json") << R"({"message":"first"})";
  std::ofstream(dir / "crash-1700000000002.json") << "{broken";
  vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                  {{"VOKARSTAND_DATA_DIR", tmp.path()}});
  host.write("{\"id\":1,\"cmd\":\"crash_log_take\"}\n");
  EXPECT_EQ(host.read_line(), R"({"id":1,"ok":[{"message":"first"},{"message":"second"}]})");
  host.write("{\"id\":2,\"cmd\":\"crash_log_take\"}\n");
  EXPECT_EQ(host.read_line(), R"({"id":2,"ok":[]})");
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(names_in(dir).empty());
}

TEST(CrashLog, PruningKeepsTheTenNewestEntriesCountingForeignFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  // Nine records and one foreign file make ten entries, so the record added by the panic is the
  // eleventh and pushes out the oldest, number 0. Numbers 1 to 8 then take indexes 0 to 7, the new
  // record index 8, and notes.txt sorts last.
  for (int i = 0; i < 9; ++i)
    std::ofstream(dir / ("crash-100000000000" + std::to_string(i) + ".json")) << "{\"n\":" << i << "}";
  std::ofstream(dir / "notes.txt") << "not a record";
  // Run in a child because setting the crash directory lasts for the whole process.
  run_child(dir, "1.4.2", [] { core::run_guarded([] { core::panic("eleventh"); }); });
  auto names = names_in(dir);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "crash-1000000000001.json");  // the oldest went
  EXPECT_EQ(names.back(), "notes.txt");
  const std::string newest = names[8];
  EXPECT_GT(newest, "crash-1000000000008.json");

  // crash_log_take hands over the records oldest first and deletes every
  // entry; a second call finds nothing.
  const fs::path first = fs::path(tmp.path() + "-take1.json");
  const fs::path second = fs::path(tmp.path() + "-take2.json");
  int status = run_child(dir, nullptr, [&] {
    vokar::testing::CommandHarness<> host;
    std::ofstream(first) << host.call(crash_log_take, "crash_log_take").json;
    std::ofstream(second) << host.call(crash_log_take, "crash_log_take").json;
  });
  ASSERT_TRUE(WIFEXITED(status));
  auto taken = core::parse_json(read_file(first)).value();
  // Eight old records and the new one; the foreign file is deleted without appearing in the
  // answer.
  ASSERT_EQ(taken.size(), 9u);
  for (int i = 1; i < 9; ++i) EXPECT_EQ(taken[static_cast<std::size_t>(i - 1)], (Json{{"n", i}}));
  EXPECT_EQ(taken[8]["message"], "eleventh");
  EXPECT_EQ(read_file(second), "[]");
  EXPECT_TRUE(names_in(dir).empty());
  fs::remove(first);
  fs::remove(second);
}

TEST(CrashLog, TakeWithoutADirectoryOrFilesReturnsAnEmptyArray) {
  TempDir tmp;
  EXPECT_EQ(take_crash_records(fs::path(tmp.path()) / "missing"), Json::array());
  EXPECT_EQ(take_crash_records(tmp.path()), Json::array());
  // No crash directory set in this process.
  if (!crash_dir()) {
    vokar::testing::CommandHarness<> host;
    EXPECT_EQ(host.call(crash_log_take, "crash_log_take"), bridge::ok_json(Json::array()));
  }
}

TEST(CrashRecord, TimesTextsAndCutsAreWrittenExactly) {
  // A time before 1970 is written as the epoch itself. The other rows cover a leap day in a
  // century year, the last millisecond of a year and the year 2100.
  const std::pair<int64_t, const char*> times[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-5, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1798761599999, "2026-12-31T23:59:59.999Z"},
      {4102444800000, "2100-01-01T00:00:00.000Z"},
  };
  for (auto [ms, text] : times) {
    char out[24];
    format_crash_time(ms, out);
    EXPECT_EQ(std::string(out, sizeof out), text);
  }

  // The limit is in bytes and the result is the longest length within it that splits no character;
  // a limit beyond the text gives the text's own length, 3 here.
  EXPECT_EQ(cut_on_char_boundary("abc", 5), 3u);
  EXPECT_EQ(cut_on_char_boundary("abcdef", 3), 3u);
  EXPECT_EQ(cut_on_char_boundary("a\xc3\xa9", 2), 1u);          // would split é
  EXPECT_EQ(cut_on_char_boundary("\xe2\x82\xac\xe2\x82\xac", 4), 3u);  // would split €
  EXPECT_EQ(cut_on_char_boundary("\xe2\x82\xac", 3), 3u);

  CrashFacts facts;
  facts.at_ms = 1798761599999;
  // Holds each kind of byte the writer has to treat differently: quote, backslash, a control with
  // a short escape, one without, a valid two-byte character and an invalid byte.
  facts.message = "quote \" backslash \\ tab\t nul\x01 caf\xc3\xa9 bad\xff";
  facts.stack = "at src/x.cpp:1:2\nframe";
  facts.thread = "lan-hub-req";
  facts.process = "vokarstand";
  facts.app_version = "0.1.0";
  char out[4096];
  std::size_t n = write_crash_record(facts, out, sizeof out);
  ASSERT_GT(n, 0u);
  std::string text(out, n);
  // The expected text comes from the shared JSON writer, given the same raw message, so the crash
  // writer has to escape and repair it in exactly the same way.
  Json expected = {{"at", "2026-12-31T23:59:59.999Z"},
                   {"device", {{"appVersion", "0.1.0"}, {"osRelease", os_release()}}},
                   {"exception", "panic"},
                   {"kind", "native"},
                   {"message", std::string(facts.message)},
                   {"process", "vokarstand"},
                   {"stack", "at src/x.cpp:1:2\nframe"},
                   {"thread", "lan-hub-req"},
                   {"type", "native_fault"}};
  EXPECT_EQ(text, core::write_json(expected));
  // A buffer that is too small gives 0 rather than the length of a cut record, so a caller can
  // tell that there is nothing complete to write.
  EXPECT_EQ(write_crash_record(facts, out, 10), 0u);  // does not fit
}

}  // namespace
}  // namespace vokar::app
