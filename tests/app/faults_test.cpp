// The host under the faults of a till's life: the power cut (a process
// killed at a random moment, hundreds of times), a disk filled to the brim,
// and data places that cannot be used at start-up.
//
// The PowerCut cases run anywhere. The SmallDisk and BrokenPlaces cases need
// a disk of their own and places that even root cannot write: they run only
// inside tests/support/run-on-small-disk (registered by CMake), which mounts
// them in a private mount namespace; anywhere else they skip.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/crash_log.h"
#include "core/base64.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/fault.h"
#include "core/thread_name.h"
#include "hub/hub_commands.h"
#include "hub/hub_services.h"
#include "hub/hub_state.h"
#include "hub/protocol.h"
#include "hub/records.h"
#include "hub/state_file.h"
#include "hub/ticket_engine.h"
#include "store/record_store.h"
#include "support/commands.h"
#include "support/headless_host.h"
#include "support/lan_vectors.h"
#include "support/temp_dir.h"
#include "tools/fake_printer.h"

namespace vokar::app {
namespace {

using namespace std::chrono_literals;
using core::Json;
using vokar::testing::Host;
using vokar::testing::TempDir;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The answer of SQLite's own consistency check of the database at `path`.
std::string integrity_of(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(st) == SQLITE_ROW) result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// ---------------------------------------------------------------------------
// Power cuts: a writer process of the test's own is killed with SIGKILL at a
// random moment (a fixed seed, so a failure repeats), and what it had been
// told was saved must be there, whole.

// Runs `write(k)` for k = first, first+1, ... in a child and reports each k
// on a pipe once `write` has returned. Returns the child and the pipe's
// reading end.
template <class Write>
std::pair<pid_t, int> start_writer(uint64_t first, Write write) {
  int acks[2];
  if (pipe2(acks, O_CLOEXEC) != 0) return {-1, -1};
  pid_t child = fork();
  if (child == 0) {
    close(acks[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (uint64_t k = first;; ++k) {
      if (!write(k)) _exit(3);
      if (::write(acks[1], &k, sizeof k) != sizeof k) _exit(4);
    }
  }
  close(acks[1]);
  return {child, acks[0]};
}

struct Cut {
  uint64_t first_ack = 0;  // 0: nothing was acknowledged
  uint64_t last_ack = 0;
  bool killed = false;
};

// Waits for the writer's first acknowledgement, lets it run `delay` more,
// kills it and collects every acknowledgement it managed to send.
Cut cut_power(pid_t child, int acks, std::chrono::microseconds delay) {
  Cut cut;
  pollfd p{acks, POLLIN, 0};
  if (poll(&p, 1, 20'000) == 1 && read(acks, &cut.first_ack, sizeof cut.first_ack) == sizeof cut.first_ack) {
    cut.last_ack = cut.first_ack;
    std::this_thread::sleep_for(delay);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  cut.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  for (uint64_t k = 0; read(acks, &k, sizeof k) == sizeof k;) cut.last_ack = k;
  close(acks);
  return cut;
}

constexpr int kCuts = 200;

// A fresh folder in memory (/dev/shm) where there is one, removed when
// dropped. A killed process loses nothing that reached the page cache, so a
// cut is the same there as on a disk, and the flushes cost nothing: the
// storms stay within a few seconds.
class CutDir {
 public:
  CutDir() {
    std::string pattern = fs::is_directory("/dev/shm") ? "/dev/shm/vokar-cut-XXXXXX" : "/tmp/vokar-cut-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~CutDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Store batches: each batch adds one sale with three lines. After every cut
// the database passes SQLite's integrity check, every acknowledged sale is
// there, and no sale is there without all of its lines.
TEST(PowerCut, KilledDuringStoreBatchesKeepsEveryAcknowledgedBatchWhole) {
  CutDir dir;
  const fs::path path = store::record_store_path(dir.path());
  {
    store::RecordStore store(path);
    Json schema = Json::array({Json::array({"CREATE TABLE sale (id INTEGER PRIMARY KEY, total TEXT NOT NULL)"}),
                               Json::array({"CREATE TABLE line (sale INTEGER NOT NULL, n INTEGER NOT NULL, "
                                            "item TEXT NOT NULL, PRIMARY KEY (sale, n))"})});
    ASSERT_TRUE(store.batch(store::read_statements(schema).value()));
  }
  std::mt19937 random(18);
  uint64_t next = 1;
  int cut_mid_run = 0;
  for (int round = 0; round < kCuts; ++round) {
    auto [child, acks] = start_writer(next, [&path](uint64_t k) {
      static store::RecordStore store(path);  // one connection per writer, as in the host
      const std::string item(200, static_cast<char>('a' + k % 26));
      Json batch = Json::array();
      batch.push_back(Json::array({"INSERT INTO sale (id, total) VALUES (?, ?)",
                                   Json::array({k, std::to_string(k) + ".50"})}));
      for (int n = 0; n < 3; ++n)
        batch.push_back(Json::array({"INSERT INTO line (sale, n, item) VALUES (?, ?, ?)", Json::array({k, n, item})}));
      return store.batch(store::read_statements(batch).value()).has_value();
    });
    ASSERT_GT(child, 0);
    Cut cut = cut_power(child, acks, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 8000)(random)));
    ASSERT_TRUE(cut.killed) << "round " << round;
    ASSERT_GE(cut.first_ack, next) << "round " << round << ": the writer acknowledged nothing";

    ASSERT_EQ(integrity_of(path), "ok") << "round " << round;
    store::RecordStore check(path);
    auto rows = check.query("SELECT count(*) AS sales, coalesce(max(id), 0) AS last FROM sale", Json::array());
    ASSERT_TRUE(rows) << rows.error().message;
    Json got = core::parse_json(*rows).value()[0];
    const auto last = got["last"].get<uint64_t>();
    ASSERT_GE(last, cut.last_ack) << "round " << round << ": an acknowledged batch is missing";
    ASSERT_EQ(got["sales"].get<uint64_t>(), last) << "round " << round << ": sales are missing in between";
    auto torn = check.query("SELECT count(*) AS n FROM sale WHERE (SELECT count(*) FROM line WHERE line.sale = sale.id) <> 3",
                            Json::array());
    ASSERT_EQ(torn.value(), R"([{"n":0}])") << "round " << round << ": a batch was applied in part";
    if (last > cut.last_ack) ++cut_mid_run;  // committed, killed before it could say so
    next = last + 1;
  }
  std::cout << "[ info ] " << kCuts << " cuts, " << next - 1 << " batches; " << cut_mid_run
            << " cuts fell between a commit and its acknowledgement\n";
}

// Hub publishes: after every cut the state file loads to a state that was
// written (not a fresh one), holding at least every acknowledged change.
TEST(PowerCut, KilledDuringHubPublishesLeavesAWrittenState) {
  CutDir dir;
  const std::string branch = hub::branch_hash("Vokar Deli", "Harbour");
  std::mt19937 random(18);
  // Every save rewrites the whole file: a fresh file every 20 cuts keeps the
  // saves, and with them the storm, short.
  constexpr int kCutsPerFile = 20;
  fs::path path;
  uint64_t next = 1;
  std::string epoch;
  for (int round = 0; round < kCuts; ++round) {
    if (round % kCutsPerFile == 0) {
      path = hub::state_file_path(fs::path(dir.path()) / std::to_string(round));
      next = 1;
      epoch.clear();
    }
    auto [child, acks] = start_writer(next, [&path, &branch](uint64_t k) {
      // The hub's ticket engine as a start of the hub sets it up: the state
      // loaded from the file, every publish saved before it answers.
      static hub::TicketEngine engine(hub::load_state(path, branch, core::hub_clock_ms()), path,
                                      core::system_clock());
      Json fire = {{"type", "fire"},
                   {"cid", "order-" + std::to_string(k % 50)},
                   {"ticket_no", std::to_string(k)},
                   {"order_type", "dine_in"},
                   {"items", Json::array({{{"id", "l" + std::to_string(k)}, {"name", "Soup"}, {"qty", "1"}}})}};
      auto published = engine.publish(fire);
      return published && (*published)["seq"] == k && !engine.last_error();
    });
    ASSERT_GT(child, 0);
    Cut cut = cut_power(child, acks, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(random)));
    ASSERT_TRUE(cut.killed) << "round " << round;
    ASSERT_GE(cut.first_ack, next) << "round " << round;

    const std::string text = read_file(path);
    hub::HubData loaded = hub::load_state(path, branch, core::hub_clock_ms());
    ASSERT_EQ(hub::write_hub_data(loaded), text) << "round " << round << ": the file is not a state that was written";
    if (epoch.empty()) epoch = loaded.epoch;
    ASSERT_EQ(loaded.epoch, epoch) << "round " << round << ": the hub started over";
    // Every publish here changes the tickets, so seq counts the publishes.
    ASSERT_GE(loaded.seq, cut.last_ack) << "round " << round << ": an acknowledged change is missing";
    next = loaded.seq + 1;
  }
}

// ---------------------------------------------------------------------------
// A disk filled to the brim.

// The small disk of run-on-small-disk, emptied; nullopt outside it.
std::optional<fs::path> small_disk() {
  const char* disk = std::getenv("VOKAR_SMALL_DISK");
  if (!disk || !*disk) return std::nullopt;
  for (const auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
  return fs::path(disk);
}

#define NEEDS_SMALL_DISK(disk)                                                              \
  auto disk = small_disk();                                                                 \
  if (!disk) GTEST_SKIP() << "needs tests/support/run-on-small-disk (ctest faults_small_disk)"

// Fills the disk that holds `folder` until not one more byte fits; dropping
// it frees the space again.
class Filler {
 public:
  explicit Filler(const fs::path& folder) : path_(folder / "filler") {
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make the filler");
    std::string chunk(1 << 16, 'f');
    for (std::size_t size = chunk.size(); size > 0;) {
      ssize_t n = ::write(fd, chunk.data(), size);
      if (n < 0 && errno == ENOSPC) size /= 2;
      else if (n <= 0) break;
    }
    ::close(fd);
  }
  ~Filler() { fs::remove(path_); }

 private:
  fs::path path_;
};

Json fire_event(const std::string& cid) {
  return {{"type", "fire"},
          {"cid", cid},
          {"ticket_no", cid},
          {"order_type", "dine_in"},
          {"items", Json::array({{{"id", cid + "-1"}, {"name", "Soup"}, {"qty", "2"}}})}};
}

Json hub_start_args() {
  return {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
          {"shop", "Vokar Deli"},
          {"branch", "Harbour"},
          {"hub_id", "kitchen-1"},
          {"port", 0}};
}

// A batch of `rows` sales whose totals are long texts, numbered from `first`.
Json sales_batch(int first, int rows, std::size_t text) {
  Json statements = Json::array();
  for (int i = 0; i < rows; ++i)
    statements.push_back(Json::array({"INSERT INTO sale (id, note) VALUES (?, ?)",
                                      Json::array({first + i, std::string(text, static_cast<char>('a' + i % 26))})}));
  return {{"statements", statements}};
}

// The real host's store on a full disk: the batch fails with "disk_full",
// what was saved before is all there, and the same batch goes through once
// there is room again.
TEST(SmallDisk, TheStoreSaysDiskFullKeepsWhatWasSavedAndResumes) {
  NEEDS_SMALL_DISK(disk);
  const fs::path data = *disk / "data";
  Host host(data.string());
  host.ok("local_store_batch",
          {{"statements", Json::array({Json::array({"CREATE TABLE sale (id INTEGER PRIMARY KEY, note TEXT)"})})}});
  for (int b = 0; b < 10; ++b) host.ok("local_store_batch", sales_batch(b * 10, 10, 1000));
  const Json saved = host.ok("local_store_query", {{"sql", "SELECT id, note FROM sale ORDER BY id"}, {"params", Json::array()}});
  ASSERT_EQ(saved.size(), 100u);
  {
    Filler full(*disk);
    for (int attempt = 0; attempt < 3; ++attempt) {
      Json answer = host.call("local_store_batch", sales_batch(1000, 40, 8000));
      ASSERT_TRUE(answer.contains("error")) << "a batch went through on a full disk";
      EXPECT_EQ(answer["error"]["code"], "disk_full") << answer;
      EXPECT_EQ(host.ok("local_store_query", {{"sql", "SELECT id, note FROM sale ORDER BY id"}, {"params", Json::array()}}),
                saved);
    }
  }
  host.ok("local_store_batch", sales_batch(1000, 40, 8000));
  EXPECT_EQ(host.ok("local_store_query", {{"sql", "SELECT count(*) AS n FROM sale"}, {"params", Json::array()}}),
            Json::array({{{"n", 140}}}));
  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(integrity_of(store::record_store_path(data)), "ok");
}

// The real host's hub on a full disk: publishing goes on in memory, the
// status says why the state file was not saved, the file keeps the last
// state that was saved, and the next change after space returns saves all.
TEST(SmallDisk, TheHubKeepsItsTicketsAndTheLastSavedStateWhileTheDiskIsFull) {
  NEEDS_SMALL_DISK(disk);
  const fs::path data = *disk / "data";
  const fs::path state = hub::state_file_path(data);
  Host host(data.string());
  Json status = host.ok("lan_hub_start", hub_start_args());
  ASSERT_EQ(status["running"], true) << status;
  const std::string branch = status["branch_hash"];
  EXPECT_EQ(host.ok("lan_hub_publish", {{"event", fire_event("order-1")}}), (Json{{"changed", true}, {"seq", 1}}));
  const std::string saved = read_file(state);
  {
    Filler full(*disk);
    EXPECT_EQ(host.ok("lan_hub_publish", {{"event", fire_event("order-2")}}), (Json{{"changed", true}, {"seq", 2}}));
    status = host.ok("lan_hub_status");
    ASSERT_TRUE(status["error"].is_string()) << status;
    EXPECT_EQ(status["error"].get<std::string>().rfind("Could not save: ", 0), 0u) << status["error"];
    EXPECT_NE(status["error"].get<std::string>().find("No space left on device"), std::string::npos) << status["error"];
    EXPECT_EQ(read_file(state), saved);
    EXPECT_EQ(host.ok("lan_hub_state", {{"since", nullptr}})["tickets"].size(), 2u);
  }
  EXPECT_EQ(host.ok("lan_hub_publish", {{"event", fire_event("order-3")}}), (Json{{"changed", true}, {"seq", 3}}));
  hub::HubData loaded = hub::load_state(state, branch, core::hub_clock_ms());
  EXPECT_EQ(loaded.seq, 3u);
  EXPECT_EQ(loaded.tickets.size(), 3u);
  EXPECT_EQ(host.finish(), 0);
}

// A crash on a full disk writes no record, and above all does not let a
// record cut short push a whole older one out of the ten kept.
TEST(SmallDisk, ACrashOnAFullDiskKeepsTheSavedRecordsWhole) {
  NEEDS_SMALL_DISK(disk);
  const fs::path dir = *disk / "crash-logs";
  fs::create_directories(dir);
  std::map<std::string, std::string> kept;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "crash-100000000000" + std::to_string(i) + ".json";
    kept[name] = R"({"at":"2001-09-09T01:46:40.00)" + std::to_string(i) + R"(Z","message":"earlier"})";
    std::ofstream(dir / name) << kept[name];
  }
  auto crash = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      if (int null = ::open("/dev/null", O_WRONLY); null >= 0) dup2(null, 2);
      if (set_crash_dir(dir)) install_crash_hook();
      core::named_thread("blocking-worker", [] { core::panic("the disk is full"); }).join();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  auto files = [&] {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found[entry.path().filename().string()] = read_file(entry.path());
    return found;
  };
  {
    Filler full(*disk);
    EXPECT_TRUE(WIFSIGNALED(crash()));
    EXPECT_EQ(files(), kept) << "a record was lost to one that could not be written";
  }
  EXPECT_TRUE(WIFSIGNALED(crash()));
  auto after = files();
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after.count("crash-1000000000000.json"), 0u) << "the oldest makes way for the new record";
  EXPECT_NE(after.rbegin()->second.find("the disk is full"), std::string::npos);
}

// Files the host replaces whole (the key-value stores, the exports) on a
// full disk: the write fails, the file keeps what it had, and nothing of
// the failed write is left beside it (no "settings.json.tmp").
TEST(SmallDisk, AFailedReplaceLeavesNoTemporaryFileBehind) {
  NEEDS_SMALL_DISK(disk);
  const fs::path data = *disk / "data";
  Host host(data.string());
  struct Case {
    const char* what;
    std::function<Json(const std::string& text)> write;
    std::function<std::string()> read;
  };
  const std::vector<Case> cases = {
      {"a key-value store",
       [&](const std::string& text) {
         return host.call("kv_set", {{"store", "settings.json"}, {"key", "receipt_footer"}, {"value", text}});
       },
       [&] { return host.ok("kv_get", {{"store", "settings.json"}, {"key", "receipt_footer"}}).dump(); }},
      {"an export",
       [&](const std::string& text) { return host.call("fs_write_text", {{"path", "exports/sales.csv"}, {"text", text}}); },
       [&] { return host.ok("fs_read_text", {{"path", "exports/sales.csv"}}).dump(); }},
  };
  auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(data))
      if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.write("saved before").contains("ok"));
    const std::string saved = c.read();
    {
      Filler full(*disk);
      for (int attempt = 0; attempt < 3; ++attempt) {
        Json answer = c.write(std::string(64 * 1024, 'x'));
        ASSERT_TRUE(answer.contains("error")) << "a write went through on a full disk";
        EXPECT_TRUE(answer["error"].is_string()) << answer;
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        EXPECT_EQ(c.read(), saved);
      }
    }
    ASSERT_TRUE(c.write("saved after").contains("ok"));
    EXPECT_NE(c.read(), saved);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
  EXPECT_EQ(host.finish(), 0);
}

// ---------------------------------------------------------------------------
// Places the host cannot use at start-up: the host starts anyway, the store
// commands say what is wrong, and the hub, the printers and the crash log
// work as ever.

TEST(BrokenPlaces, TheHostStartsSaysWhatIsWrongAndTheRestWorks) {
  NEEDS_SMALL_DISK(disk);
  const char* readonly = std::getenv("VOKAR_READONLY_DISK");
  ASSERT_TRUE(readonly);
  struct Case {
    const char* what;
    std::function<fs::path()> prepare;  // gives the data directory
    const char* store_code;             // of local_store_info; nullptr: it works
    std::string store_message;          // the start of its message
    bool store_reads = false;           // what was saved can still be read
  };
  const fs::path base = *disk / "places";
  std::string read_only_mount;  // undone at the end, so the disk can be emptied
  auto database_with_a_sale = [](const fs::path& data) {
    store::RecordStore store(store::record_store_path(data));
    Json batch = Json::array({Json::array({"CREATE TABLE sale (id INTEGER PRIMARY KEY, total TEXT)"}),
                              Json::array({"INSERT INTO sale VALUES (1, '9.90')"})});
    if (!store.batch(store::read_statements(batch).value())) throw std::runtime_error("no database");
  };
  std::vector<Case> cases = {
      {"an unwritable data directory", [&] { return fs::path(readonly) / "data"; }, "io",
       "cannot create " + (fs::path(readonly) / "data" / "store").string() + ": "},
      {"a missing data directory", [&] { return base / "missing" / "data"; }, nullptr, ""},
      {"a store file that is not SQLite",
       [&] {
         fs::path data = base / "not-sqlite";
         fs::create_directories(data / "store");
         std::ofstream(store::record_store_path(data)) << std::string(8192, 'x');
         return data;
       },
       "io", "file is not a database"},
      {"a read-only store file",
       [&] {
         fs::path data = base / "read-only";
         database_with_a_sale(data);
         // The whole store folder read-only: the database and its companions.
         const std::string folder = (data / "store").string();
         if (std::system(("mount --bind '" + folder + "' '" + folder + "' && mount -o remount,ro,bind '" + folder + "'").c_str()) != 0)
           throw std::runtime_error("cannot make the store read-only");
         read_only_mount = folder;
         return data;
       },
       "io", ""},
      {"a state file of garbage",
       [&] {
         fs::path data = base / "garbage-state";
         fs::create_directories(hub::state_file_path(data).parent_path());
         std::ofstream(hub::state_file_path(data)) << "\x89PNG garbage {\"v\":1,";
         return data;
       },
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path data = c.prepare();
    const std::string log = (*disk / "host.log").string();
    Host host(data.string(), {}, vokar::testing::host_command({"--headless"}), log);
    Json info = host.call("local_store_info");
    if (c.store_code) {
      ASSERT_TRUE(info.contains("error")) << info;
      EXPECT_EQ(info["error"]["code"], c.store_code) << info;
      EXPECT_EQ(info["error"]["message"].get<std::string>().rfind(c.store_message, 0), 0u) << info;
      Json batch = host.call("local_store_batch", sales_batch(7, 1, 10));
      EXPECT_TRUE(batch.contains("error")) << batch;
    } else {
      EXPECT_TRUE(info.contains("ok")) << info;
      host.ok("local_store_batch", {{"statements", Json::array({Json::array({"CREATE TABLE t (a INTEGER)"})})}});
    }
    if (c.store_reads) {
      EXPECT_EQ(host.call("local_store_query", {{"sql", "SELECT total FROM sale"}, {"params", Json::array()}})["ok"],
                Json::array({{{"total", "9.90"}}}));
    }

    // The hub runs and publishes; where its state cannot be saved it says so.
    Json status = host.ok("lan_hub_start", hub_start_args());
    EXPECT_EQ(status["running"], true) << status;
    EXPECT_EQ(status["seq"], 0) << "a state file of garbage gives a fresh state";
    EXPECT_EQ(host.ok("lan_hub_publish", {{"event", fire_event("order-1")}})["seq"], 1);
    host.ok("lan_hub_stop");
    // The printers and the crash log.
    testing::FakePrinter printer;
    Json target = {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
    EXPECT_EQ(host.call("print_raw", {{"target", target}, {"data_b64", core::base64_encode(std::string("\x1b@hi\n"))}})["ok"],
              nullptr);
    EXPECT_EQ(host.ok("crash_log_take"), Json::array());
    EXPECT_EQ(host.finish(), 0);
    if (c.store_code && !c.store_reads) {
      // Said at start-up too, with the reason.
      const std::string said = read_file(log);
      EXPECT_NE(said.find("the record database could not be opened (" + std::string(c.store_code) + ": "),
                std::string::npos)
          << said;
    }
  }
  if (!read_only_mount.empty()) {
    EXPECT_EQ(std::system(("umount '" + read_only_mount + "'").c_str()), 0);
  }
}

}  // namespace
}  // namespace vokar::app
