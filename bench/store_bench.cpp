// The record store against raw SQLite doing the same work with the same
// settings (WAL, synchronous FULL, prepared statements kept), side by side
// in one run:
//   batch_1     local_store_batch with one INSERT (one fsync-bound commit)
//   batch_100   local_store_batch with 100 INSERTs in one transaction
//   query_1000  local_store_query returning 1,000 rows of 5 columns as JSON text
// The store is driven through its command handlers with the arguments
// already parsed, as the bridge hands them over. After the run the ratios
// store/raw are printed. Both databases live in a temporary folder on disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "store/record_store.h"
#include "store/store_commands.h"
#include "store/store_services.h"
#include "support/commands.h"

namespace {

using vokar::core::Json;
namespace fs = std::filesystem;

// main must set this before the first call of fixture(), which opens both databases in the folder.
fs::path g_dir;

// Accepts the three success codes, so it serves open, exec and prepare as well as step. The
// message belongs to the latest failed call on the connection, so check has to come before further
// work on it.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Raw SQLite with the store's settings and its statements prepared once.
class RawDb {
 public:
  explicit RawDb(const fs::path& path) {
    check(sqlite3_open_v2(path.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr),
          db_);
    sqlite3_busy_timeout(db_, 5000);
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db_);
    // In WAL mode FULL syncs the log at every commit. With NORMAL the baseline would skip most of
    // that waiting, and the batch ratios would compare different guarantees.
    check(sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr), db_);
  }
  ~RawDb() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones.
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  sqlite3* db() const { return db_; }
  // Prepares a text on first use and returns the same statement from then on. The RawDb owns it,
  // so callers must not finalize it, and they must reset it after stepping because the next caller
  // gets it in the state they left.
  sqlite3_stmt* statement(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), db_);
    cache_.emplace(sql, stmt);
    return stmt;
  }
  // Steps once, which is enough for statements that return no rows, such as BEGIN, COMMIT and
  // CREATE TABLE. The reset comes before the check so that the cached statement can be used again
  // even when check throws.
  void run(const std::string& sql) {
    sqlite3_stmt* stmt = statement(sql);
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    check(rc, db_);
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

const char* kInsert = "INSERT INTO sale_line (sale_id, sku, qty, price, note) VALUES (?, ?, ?, ?, ?)";
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS sale_line (id INTEGER PRIMARY KEY, sale_id INTEGER, sku TEXT, "
    "qty INTEGER, price TEXT, note TEXT)";
// The fixed order makes both sides return the rows alike, which the text comparison in main needs.
// raw_query_text reads the columns by position (id 0, sku 1, qty 2, price 3, note 4), so a change
// here must be made there too.
const char* kQuery = "SELECT id, sku, qty, price, note FROM catalogue ORDER BY id";

struct Fixture {
  Fixture() {
    vokar::store::RecordStore* store = new vokar::store::RecordStore(vokar::store::record_store_path(g_dir));
    // The services take ownership here; the plain pointer stays usable below because the store is
    // not replaced.
    host.services.record_store.reset(store);
    const Json schema = Json::array({Json::array({kSchema}),
                                     Json::array({"CREATE TABLE IF NOT EXISTS catalogue (id INTEGER PRIMARY KEY, "
                                                  "sku TEXT, qty INTEGER, price TEXT, note TEXT)"})});
    auto created = store->batch(vokar::store::read_statements(schema).value());
    if (!created) throw std::runtime_error(created.error().message);
    raw = std::make_unique<RawDb>(g_dir / "raw.sqlite3");
    raw->run(kSchema);
    raw->run("CREATE TABLE IF NOT EXISTS catalogue (id INTEGER PRIMARY KEY, sku TEXT, qty INTEGER, price TEXT, note TEXT)");
    // The same 1,000 catalogue rows in both.
    Json statements = Json::array();
    // One transaction for all rows; otherwise every insert would be a commit with its own sync.
    raw->run("BEGIN IMMEDIATE");
    for (int i = 0; i < 1000; ++i) {
      std::string sku = "SKU-" + std::to_string(100000 + i);
      // Adding 10 keeps two digits after the point, from 10 to 99. Row 100 gets 100 % 97 = 3 and
      // 10 + 100 % 90 = 20, so "3.20".
      std::string price = std::to_string(i % 97) + "." + std::to_string(10 + i % 90);
      // Every third row, starting with row 0, has an empty note. The others carry quotes and
      // non-ASCII letters, so both JSON writers have to escape and to pass UTF-8 through.
      std::string note = i % 3 ? "Caf\u00e9 cr\u00e8me \"grande\"" : "";
      statements.push_back(Json::array({"INSERT INTO catalogue (sku, qty, price, note) VALUES (?, ?, ?, ?)",
                                        Json::array({sku, i * 7, price, note})}));
      sqlite3_stmt* stmt = raw->statement("INSERT INTO catalogue (sku, qty, price, note) VALUES (?, ?, ?, ?)");
      // SQLITE_TRANSIENT makes SQLite copy the text. The statement is cached and keeps its
      // bindings after a reset, while these strings end with the loop pass.
      sqlite3_bind_text(stmt, 1, sku.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(stmt, 2, i * 7);
      sqlite3_bind_text(stmt, 3, price.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, note.c_str(), -1, SQLITE_TRANSIENT);
      check(sqlite3_step(stmt), raw->db());
      // Without the reset the next binds would fail, since a statement that has been stepped does
      // not accept new values.
      sqlite3_reset(stmt);
    }
    raw->run("COMMIT");
    // The rows go in with the same order as on the raw side and without ids. Both tables start
    // empty, so the ids SQLite assigns match, and they are part of the compared text.
    auto filled = store->batch(vokar::store::read_statements(statements).value());
    if (!filled) throw std::runtime_error(filled.error().message);
  }

  vokar::bridge::Reply call(vokar::bridge::Handler handler, const char* name, const Json& args) {
    return host.call(handler, name, args);
  }

  vokar::testing::CommandHarness<vokar::store::StoreServices> host;
  std::unique_ptr<RawDb> raw;
};

// Built on the first call and not at program start, when g_dir would still be empty. All
// benchmarks share it, so sale_line keeps growing on both sides while catalogue stays at 1,000
// rows.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Builds the argument object once, ahead of the timed loop. The values must stay equal to those
// raw_batch binds, or the two sides would write different rows.
Json insert_batch(int count) {
  Json statements = Json::array();
  for (int i = 0; i < count; ++i)
    statements.push_back(Json{{"sql", kInsert}, {"params", Json::array({i, "SKU-100042", 3, "12.50", "no onions"})}});
  return Json{{"statements", statements}};
}

void store_batch(benchmark::State& state) {
  Fixture& f = fixture();
  const Json args = insert_batch(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = f.call(vokar::store::local_store_batch, "local_store_batch", args);
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
  }
}

void raw_batch(benchmark::State& state) {
  Fixture& f = fixture();
  const int count = static_cast<int>(state.range(0));
  sqlite3* db = f.raw->db();
  for (auto _ : state) {
    // BEGIN IMMEDIATE takes the write lock at once, not at the first INSERT. It is used for a
    // count of 1 as well, so the single insert also pays for BEGIN and COMMIT.
    f.raw->run("BEGIN IMMEDIATE");
    sqlite3_stmt* stmt = f.raw->statement(kInsert);
    for (int i = 0; i < count; ++i) {
      sqlite3_bind_int64(stmt, 1, i);
      // Literals live as long as the program, so SQLITE_STATIC spares SQLite the copy that the
      // fixture's temporary strings need.
      sqlite3_bind_text(stmt, 2, "SKU-100042", -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, 3, 3);
      sqlite3_bind_text(stmt, 4, "12.50", -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, "no onions", -1, SQLITE_STATIC);
      check(sqlite3_step(stmt), db);
      sqlite3_reset(stmt);
    }
    f.raw->run("COMMIT");
  }
}

// Works by size, so a zero byte does not end the text and a size of 0 writes just the two quotes
// without reading the pointer. Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact.
void append_string(std::string& out, const unsigned char* text, int size) {
  out += '"';
  for (int i = 0; i < size; ++i) {
    const char c = static_cast<char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
}

void store_query(benchmark::State& state) {
  Fixture& f = fixture();
  const Json args{{"sql", kQuery}, {"params", Json::array()}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = f.call(vokar::store::local_store_query, "local_store_query", args);
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    // Keeps the size of the last reply. The counter shows it next to the raw side's, where the
    // same number is expected.
    bytes = reply.json.size();
    benchmark::DoNotOptimize(reply.json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

// Raw: step the rows and write the same JSON text by hand, keys in name order.
std::string raw_query_text(RawDb& raw) {
  sqlite3_stmt* stmt = raw.statement(kQuery);
  std::string out = "[";
  int rc;
  bool first = true;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (!first) out += ',';
    first = false;
    // The longest 64-bit value, -9223372036854775808, has 20 characters, so 24 are enough.
    // to_chars writes no terminator; the returned ptr marks the end for append.
    char digits[24];
    out += "{\"id\":";
    out.append(digits, std::to_chars(digits, digits + 24, sqlite3_column_int64(stmt, 0)).ptr);
    out += ",\"note\":";
    append_string(out, sqlite3_column_text(stmt, 4), sqlite3_column_bytes(stmt, 4));
    out += ",\"price\":";
    append_string(out, sqlite3_column_text(stmt, 3), sqlite3_column_bytes(stmt, 3));
    out += ",\"qty\":";
    out.append(digits, std::to_chars(digits, digits + 24, sqlite3_column_int64(stmt, 2)).ptr);
    out += ",\"sku\":";
    append_string(out, sqlite3_column_text(stmt, 1), sqlite3_column_bytes(stmt, 1));
    out += '}';
  }
  out += ']';
  sqlite3_reset(stmt);
  // The loop ends on any result but a row. An error throws here, so a text cut short is never
  // returned as a full one.
  check(rc, raw.db());
  return out;
}

void raw_query(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = raw_query_text(*f.raw);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

// RatioReporter pairs the results by these names, so both sides need the same part after "store/"
// and "raw/". A renamed benchmark drops out of the ratio table without a message.
BENCHMARK(store_batch)->Name("store/batch_1")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_batch)->Name("raw/batch_1")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(store_batch)->Name("store/batch_100")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_batch)->Name("raw/batch_100")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(store_query)->Name("store/query_1000")->Unit(benchmark::kMicrosecond);
BENCHMARK(raw_query)->Name("raw/query_1000")->Unit(benchmark::kMicrosecond);

// Prints the usual table, then store/raw for each pair: the medians of the
// repetitions, real time (what the caller waits for; the batches are
// fsync-bound) and CPU time (the work of this process, steadier on a busy
// machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Mean, deviation and other aggregates are left out. Single results are kept, so a run
      // without repetitions still has ratios; a median reported later under the same name replaces
      // them.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // function_name leaves out the argument, so "store/batch_100" is stored without the "/100"
      // that Arg adds. The adjusted times are in the unit of the benchmark, microseconds for all
      // registered here.
      times_[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nstore / raw SQLite (median):\n");
    for (const auto& [name, goal] : {std::pair{"batch_1", 1.15}, std::pair{"batch_100", 1.15},
                                     std::pair{"query_1000", 1.5}}) {
      auto s = times_.find(std::string("store/") + name);
      auto r = times_.find(std::string("raw/") + name);
      // A pair is skipped when a filter left out one side, or when a raw time of zero would be the
      // divisor.
      if (s == times_.end() || r == times_.end() || r->second.first <= 0 || r->second.second <= 0) continue;
      // Below 1 the store is faster. 230 us against 200 us gives 1.150, just within the goal of
      // the batches.
      const double real = s->second.first / r->second.first;
      const double cpu = s->second.second / r->second.second;
      std::printf("  %-10s real %8.1f / %8.1f us = %.3f   cpu %8.1f / %8.1f us = %.3f   goal <= %.2f\n",
                  name, s->second.first, r->second.first, real, s->second.second, r->second.second, cpu,
                  goal);
    }
  }

 private:
  std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "vokar-store-bench-XXXXXX").string();
#ifdef _WIN32
  pattern.replace(pattern.size() - 6, 6, std::to_string(std::random_device{}() % 1000000));
  // create_directory returns false for a folder that already exists, so a number drawn twice ends
  // the program instead of reusing old databases.
  if (!fs::create_directory(pattern)) return 1;
#else
  // mkdtemp writes the chosen name over the six X characters, so pattern holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) return 1;
#endif
  g_dir = pattern;
  // Repeated and interleaved by default, so that a busy moment of the
  // machine does not fall on one side only.
  std::vector<char*> args(argv, argv + argc);
  // The library takes char* arguments, hence arrays and not string literals. They live until main
  // returns, as args holds pointers to them.
  char repetitions[] = "--benchmark_repetitions=7";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  // The defaults apply only when no argument was given; a single flag of the user's replaces all
  // three.
  if (argc == 1) args.insert(args.end(), {repetitions, interleave, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  {
    // Both sides must produce the same text for the comparison to mean anything.
    Fixture& f = fixture();
    auto reply = f.call(vokar::store::local_store_query, "local_store_query",
                        Json{{"sql", kQuery}, {"params", Json::array()}});
    if (!reply.ok || reply.json != raw_query_text(*f.raw)) {
      std::fprintf(stderr, "store and raw query texts differ\n");
      return 1;
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be removed does not
  // spoil a finished run.
  fs::remove_all(g_dir, ec);
  return 0;
}
