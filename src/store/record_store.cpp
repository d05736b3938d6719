#include "store/record_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"
#include "store/sql_functions.h"
#include "store/statement_guard.h"

namespace vokar::store {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kStatementCacheSize = 16;
// SQLite asks whether to go on every so many virtual machine steps (some
// tens of microseconds), which is when the time limit is looked at.
constexpr int kProgressSteps = 10'000;
// A function of its arguments alone, safe wherever SQL may call it.
#ifdef SQLITE_INNOCUOUS
constexpr int kPureFunction = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
#else
constexpr int kPureFunction = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
#endif
// The guard's verdicts kept: a till sends the same few statements again and
// again. Longer statements are checked afresh each time.
constexpr std::size_t kGuardMemoSize = 16;
constexpr std::size_t kGuardMemoTextBytes = 4096;

using SteadyClock = std::chrono::steady_clock;

// sqlite3_errmsg describes the latest call on the connection, so this has to run before any
// further SQLite call on it, including a close. Without a handle, the text comes from the result
// code alone.
StoreError last_error(sqlite3* db, int result) {
  return sqlite_error(result, db ? sqlite3_errmsg(db) : sqlite3_errstr(result));
}

// Resets a statement and drops its bindings when a call is done with it, so
// a cached statement never keeps a read transaction open or points at
// parameter text that is gone.
class StatementUse {
 public:
  // Does not own the statement: it is never finalized here. Declare it before binding, so that a
  // bind that fails halfway is cleaned up too, and after the values it binds, so that it is
  // destroyed before them.
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* stmt_;
};

// Whole multiples of 1 MiB are shown in MiB and anything else in plain bytes, so the message is
// exact: 67108864 gives "64 MiB", 1500000 gives "1500000 bytes".
std::string describe_limit_bytes(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Prints whole seconds as seconds and other values unrounded: 10000 ms gives "10 s", 1500 ms gives
// "1500 ms".
std::string describe_limit_time(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// The statement guard with its last accepted verdicts kept by statement
// text (at most kGuardMemoSize texts of kGuardMemoTextBytes each). The guard
// reads nothing but the text, so a text it accepted once it accepts again.
class GuardMemo {
 public:
  Expected<GuardedStatement, StoreError> guard(std::string_view text) {
    for (const Verdict& v : verdicts_)
      if (v.text == text) return GuardedStatement{text.substr(v.offset, v.size), v.kind};
    auto guarded = guard_statement(text);
    if (guarded && text.size() <= kGuardMemoTextBytes) {
      Verdict& v = verdicts_.size() < kGuardMemoSize ? verdicts_.emplace_back()
                                                     : verdicts_[next_++ % kGuardMemoSize];
      v.text.assign(text);
      v.offset = static_cast<std::size_t>(guarded->sql.data() - text.data());
      v.size = guarded->sql.size();
      v.kind = guarded->kind;
    }
    return guarded;
  }

 private:
  struct Verdict {
    std::string text;
    std::size_t offset = 0;  // of the guarded statement within `text`
    std::size_t size = 0;
    StatementKind kind = StatementKind::kRead;
  };
  std::vector<Verdict> verdicts_;
  std::size_t next_ = 0;
};

}  // namespace

// One open database connection with its prepared-statement cache. Only used
// under the store lock.
class Connection {
 public:
  static Expected<std::unique_ptr<Connection>, StoreError> open(const fs::path& path,
                                                                const StoreLimits& limits,
                                                                const StoreFunctions& functions);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  // The prepared statement for `sql`, from the cache (16 entries, least
  // recently used dropped first).
  Expected<sqlite3_stmt*, StoreError> prepare_cached(std::string_view sql);

  Expected<void, StoreError> bind(sqlite3_stmt* stmt, std::span<const SqlValue> params);

  // The statement guard's verdict on `sql` (see GuardMemo).
  Expected<GuardedStatement, StoreError> guard(std::string_view sql) { return guard_memo_.guard(sql); }

  // Runs one of the fixed transaction statements.
  Expected<void, StoreError> begin() { return run_fixed(begin_); }
  Expected<void, StoreError> commit() { return run_fixed(commit_); }
  // Autocommit is off only inside a transaction. The test is needed because SQLite rolls back by
  // itself on some errors, such as a full disk, and a second ROLLBACK would then fail. The result
  // is dropped so that the caller reports the error that led here.
  void rollback_if_open() {
    if (!sqlite3_get_autocommit(db_)) (void)run_fixed(rollback_);
  }

  // The single text or integer value of a one-row statement.
  Expected<std::string, StoreError> text_value(const char* sql);
  Expected<int64_t, StoreError> integer_value(const char* sql);

  // The time limit of one statement's run, from construction to drop: a
  // statement still running when it passes is interrupted.
  class TimeLimit {
   public:
    explicit TimeLimit(Connection& c) : c_(c) {
      c_.deadline_ = SteadyClock::now() + c_.statement_time_;
      c_.timed_out_ = false;
      c_.refused_function_.clear();
    }
    ~TimeLimit() { c_.deadline_ = SteadyClock::time_point::max(); }
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

   private:
    Connection& c_;
  };

  // The StoreError of a step that failed with `result`.
  StoreError step_error(int result) const {
    // A statement SQLite prepares again (after a schema change) is checked
    // again.
    if (!refused_function_.empty()) return function_refusal();
    if (result == SQLITE_INTERRUPT && timed_out_)
      return StoreError::invalid("statement stopped after running for " +
                                 describe_limit_time(statement_time_) + " (the limit)");
    return last_error(db_, result);
  }

 private:
  Connection(sqlite3* db, std::chrono::milliseconds statement_time)
      : db_(db), statement_time_(statement_time) {}
  static int on_progress(void* self) {
    auto* c = static_cast<Connection*>(self);
    if (SteadyClock::now() < c->deadline_) return 0;
    c->timed_out_ = true;
    return 1;
  }
  // Admits only the SQL functions of sql_functions.h; the first one
  // refused is remembered for the refusal's text.
  static int on_authorize(void* self, int action, const char*, const char* name, const char*,
                          const char*) {
    if (action != SQLITE_FUNCTION || sql_function_allowed(name ? name : "")) return SQLITE_OK;
    auto* c = static_cast<Connection*>(self);
    if (c->refused_function_.empty()) c->refused_function_ = core::ascii_lower(name ? name : "?");
    return SQLITE_DENY;
  }
  // sha256(text) through StoreFunctions::sha256_hex.
  static void call_sha256(sqlite3_context* ctx, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) != SQLITE_TEXT) return sqlite3_result_null(ctx);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(args[0]));
    if (!text) return sqlite3_result_error_nomem(ctx);
    const auto* functions = static_cast<const StoreFunctions*>(sqlite3_user_data(ctx));
    try {
      const std::string hex = functions->sha256_hex(std::string_view(text, size));
      sqlite3_result_text(ctx, hex.data(), static_cast<int>(hex.size()), SQLITE_TRANSIENT);
    } catch (const std::bad_alloc&) {
      // Nothing is thrown through SQLite.
      sqlite3_result_error_nomem(ctx);
    }
  }
  // Worded and coded as the statement guard's refusals.
  StoreError function_refusal() const { return StoreError::invalid("function not allowed: " + refused_function_); }
  Expected<sqlite3_stmt*, StoreError> prepare(std::string_view sql, bool persistent);
  Expected<void, StoreError> run_fixed(sqlite3_stmt* stmt);

  // The cache owns `stmt`. The key is the exact statement text, so two spellings that differ only
  // in spacing take two entries.
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    uint64_t last_used = 0;
  };

  sqlite3* db_;
  const std::chrono::milliseconds statement_time_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
  bool timed_out_ = false;
  std::string refused_function_;
  std::vector<Entry> cache_;
  uint64_t uses_ = 0;
  GuardMemo guard_memo_;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
};

Expected<std::unique_ptr<Connection>, StoreError> Connection::open(const fs::path& path,
                                                                   const StoreLimits& limits,
                                                                   const StoreFunctions& functions) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return unexpected(StoreError::io("cannot create " + folder.string() + ": " + ec.message()));

  // No SQLite mutex on the connection: the store lock serialises every use.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#if SQLITE_VERSION_NUMBER >= 3037000
  if (sqlite3_libversion_number() >= 3037000) flags |= SQLITE_OPEN_EXRESCODE;
#endif
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError error = last_error(raw, rc);
    sqlite3_close(raw);
    return unexpected(std::move(error));
  }
  std::unique_ptr<Connection> conn(new Connection(raw, limits.statement_time));
  // Older libraries without the open flag get extended codes this way; the
  // "_guard" mapping depends on them.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_progress_handler(raw, kProgressSteps, &Connection::on_progress, conn.get());
  // Debian's library is built with the FTS3 tokenizer interface switched on:
  // fts3_tokenizer() with two arguments would replace a tokenizer's
  // functions by an address given in SQL. Off; and the authorizer refuses
  // fts3_tokenizer() altogether (with one argument it hands out an address
  // inside the library), with every other function the store does not use.
  if (int r = sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr); r != SQLITE_OK)
    return unexpected(last_error(raw, r));
  if (int r = sqlite3_set_authorizer(raw, &Connection::on_authorize, conn.get()); r != SQLITE_OK)
    return unexpected(last_error(raw, r));
  if (functions.sha256_hex) {
    // The function object outlives the connection: the store keeps it.
    if (int r = sqlite3_create_function_v2(raw, "sha256", 1, kPureFunction,
                                           const_cast<StoreFunctions*>(&functions), &call_sha256,
                                           nullptr, nullptr, nullptr);
        r != SQLITE_OK)
      return unexpected(last_error(raw, r));
  }

  auto mode = conn->text_value("PRAGMA journal_mode=WAL");
  if (!mode) return unexpected(mode.error());
  if (!core::ascii_iequals(*mode, "wal"))
    return unexpected(StoreError::io("could not switch to WAL (journal_mode is " + *mode + ")"));
  if (int r = sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr); r != SQLITE_OK)
    return unexpected(last_error(raw, r));

  for (auto [slot, sql] : {std::pair{&conn->begin_, "BEGIN IMMEDIATE"},
                           std::pair{&conn->commit_, "COMMIT"},
                           std::pair{&conn->rollback_, "ROLLBACK"}}) {
    auto stmt = conn->prepare(sql, true);
    if (!stmt) return unexpected(stmt.error());
    *slot = *stmt;
  }
  return conn;
}

// Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
// ones. After an open that failed partway some of these are null, which sqlite3_finalize accepts.
Connection::~Connection() {
  for (Entry& e : cache_) sqlite3_finalize(e.stmt);
  sqlite3_finalize(begin_);
  sqlite3_finalize(commit_);
  sqlite3_finalize(rollback_);
  sqlite3_close(db_);
}

Expected<sqlite3_stmt*, StoreError> Connection::prepare(std::string_view sql, bool persistent) {
  sqlite3_stmt* stmt = nullptr;
  refused_function_.clear();
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0u, &stmt, nullptr);
  if (rc != SQLITE_OK && !refused_function_.empty()) return unexpected(function_refusal());
  if (rc != SQLITE_OK) return unexpected(last_error(db_, rc));
  if (!stmt) return unexpected(StoreError::invalid("empty statement"));
  return stmt;
}

// The pointer stays owned by the cache and may be finalized by a later call with other text, so
// finish with it before preparing the next statement. With 16 entries in place, a 17th distinct
// text evicts the one with the lowest `last_used`.
Expected<sqlite3_stmt*, StoreError> Connection::prepare_cached(std::string_view sql) {
  ++uses_;
  for (Entry& e : cache_) {
    if (e.sql == sql) {
      e.last_used = uses_;
      return e.stmt;
    }
  }
  // Prepared before anything is evicted, so SQL that does not compile costs no cached entry.
  auto stmt = prepare(sql, true);
  if (!stmt) return stmt;
  if (cache_.size() >= kStatementCacheSize) {
    auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const Entry& a, const Entry& b) {
      return a.last_used < b.last_used;
    });
    sqlite3_finalize(oldest->stmt);
    cache_.erase(oldest);
  }
  cache_.push_back(Entry{std::string(sql), *stmt, uses_});
  return *stmt;
}

Expected<void, StoreError> Connection::bind(sqlite3_stmt* stmt, std::span<const SqlValue> params) {
  const int needed = sqlite3_bind_parameter_count(stmt);
  if (params.size() != static_cast<std::size_t>(needed))
    return unexpected(StoreError::invalid("Wrong number of parameters passed to query. Got " +
                                          std::to_string(params.size()) + ", needed " +
                                          std::to_string(needed)));
  int index = 0;
  for (const SqlValue& v : params) {
    ++index;
    int rc = SQLITE_OK;
    if (const auto* i = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (const auto* s = std::get_if<std::string_view>(&v)) {
      // The text outlives the statement's use (StatementUse clears the
      // bindings before the parameters are dropped), so SQLite need not copy it.
      rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) return unexpected(last_error(db_, rc));
  }
  return {};
}

// The guard resets the statement on failure as well, so the same BEGIN or COMMIT can be run again
// by the next batch.
Expected<void, StoreError> Connection::run_fixed(sqlite3_stmt* stmt) {
  StatementUse use(stmt);
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return unexpected(last_error(db_, rc));
  return {};
}

namespace {
// Finalizes a one-off statement when the reading of its value is done.
struct OneOff {
  sqlite3_stmt* stmt;
  ~OneOff() { sqlite3_finalize(stmt); }
};
}  // namespace

// No row and a NULL value both give an empty string, not an error. The text is copied because
// SQLite's buffer goes away when `done` finalizes the statement.
Expected<std::string, StoreError> Connection::text_value(const char* sql) {
  auto stmt = prepare(sql, false);
  if (!stmt) return unexpected(stmt.error());
  OneOff done{*stmt};
  int rc = sqlite3_step(*stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return unexpected(last_error(db_, rc));
  const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(*stmt, 0) : nullptr;
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(*stmt, 0)));
}

// Gives 0 when there is no row, and also for NULL, which SQLite converts to 0.
Expected<int64_t, StoreError> Connection::integer_value(const char* sql) {
  auto stmt = prepare(sql, false);
  if (!stmt) return unexpected(stmt.error());
  OneOff done{*stmt};
  int rc = sqlite3_step(*stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return unexpected(last_error(db_, rc));
  return rc == SQLITE_ROW ? sqlite3_column_int64(*stmt, 0) : int64_t{0};
}

namespace {

// The members of a row object: each kept column's key, already written as
// `{"name":` (the first) or `,"name":` (the others), in name order. Worked
// out once per statement run.
struct RowLayout {
  struct Member {
    std::string key;
    int column = 0;
  };
  std::vector<Member> members;
  bool has_duplicates = false;
};

RowLayout row_layout(sqlite3_stmt* stmt) {
  const int count = sqlite3_column_count(stmt);
  std::vector<std::pair<std::string_view, int>> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    columns.emplace_back(name ? std::string_view(name) : std::string_view(), i);
  }
  std::stable_sort(columns.begin(), columns.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  RowLayout layout;
  layout.members.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Of equal names the later column wins: keep the last of each run.
    if (i + 1 < columns.size() && columns[i + 1].first == columns[i].first) {
      layout.has_duplicates = true;
      continue;
    }
    std::string key(layout.members.empty() ? "{" : ",");
    append_json_string(key, columns[i].first);
    key += ':';
    layout.members.push_back({std::move(key), columns[i].second});
  }
  return layout;
}

// Returns an empty name when SQLite has none to give, so building an error message never reads a
// null pointer.
std::string column_name(sqlite3_stmt* stmt, int column) {
  const char* name = sqlite3_column_name(stmt, column);
  return name ? name : "";
}

// The refusal for the first column (in column order) whose value cannot
// cross the bridge, if any.
std::optional<StoreError> refused_value(sqlite3_stmt* stmt) {
  const int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_FLOAT:
        return StoreError::invalid("column " + column_name(stmt, i) +
                                   " holds a float; floats never cross the bridge");
      case SQLITE_BLOB:
        return StoreError::invalid("column " + column_name(stmt, i) + " holds a blob");
      default:
        break;
    }
  }
  return std::nullopt;
}

// Appends the current row as a JSON object; false when a value is refused.
// Each column is looked up once (sqlite3_column_value) and read from that
// value: the column_* calls would look it up again for its type, its text
// and its length. A column's value is only safe to read on the thread that
// steps the statement, which the store lock makes sure of.
bool append_row(std::string& out, sqlite3_stmt* stmt, const RowLayout& layout) {
  if (layout.members.empty()) {
    out += "{}";
    return true;
  }
  for (const RowLayout::Member& m : layout.members) {
    out += m.key;
    sqlite3_value* value = sqlite3_column_value(stmt, m.column);
    switch (sqlite3_value_type(value)) {
      case SQLITE_INTEGER: {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, sqlite3_value_int64(value)).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
        append_json_string(out, std::string_view(text ? text : "", size));
        break;
      }
      case SQLITE_NULL:
        out += "null";
        break;
      default:
        return false;
    }
  }
  out += '}';
  return true;
}

}  // namespace

RecordStore::RecordStore(fs::path path, StoreLimits limits, StoreFunctions functions)
    : path_(std::move(path)), limits_(limits), functions_(std::move(functions)) {
  std::lock_guard lock(mutex_);
  (void)connection_locked();
}

// Defined here because destroying the unique_ptr needs the full Connection type, which the header
// only declares.
RecordStore::~RecordStore() = default;

bool RecordStore::is_open() const {
  std::lock_guard lock(mutex_);
  return connection_ != nullptr;
}

Expected<Connection*, StoreError> RecordStore::connection_locked() {
  if (!connection_) {
    auto opened = Connection::open(path_, limits_, functions_);
    if (!opened) return unexpected(opened.error());
    connection_ = std::move(*opened);
  }
  return connection_.get();
}

Expected<std::string, StoreError> RecordStore::query(std::string_view sql, const core::Json& params) {
  std::lock_guard lock(mutex_);
  auto conn = connection_locked();
  if (!conn) return unexpected(conn.error());
  auto guarded = (*conn)->guard(sql);
  if (!guarded) return unexpected(guarded.error());
  if (guarded->kind != StatementKind::kRead)
    return unexpected(StoreError::invalid("query accepts SELECT only"));
  auto values = convert_params(params);
  if (!values) return unexpected(values.error());

  auto stmt = (*conn)->prepare_cached(guarded->sql);
  if (!stmt) return unexpected(stmt.error());
  StatementUse use(*stmt);
  if (auto bound = (*conn)->bind(*stmt, *values); !bound) return unexpected(bound.error());

  std::string out = "[";
  RowLayout layout;
  bool first = true;
  std::size_t rows = 0;
  Connection::TimeLimit time_limit(**conn);
  for (;;) {
    int rc = sqlite3_step(*stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return unexpected((*conn)->step_error(rc));
    if (++rows > limits_.max_rows)
      return unexpected(StoreError::invalid("query answer has more than " + std::to_string(limits_.max_rows) +
                                            " rows (the limit): narrow it down with WHERE or LIMIT"));
    if (first) {
      // After the first step: a statement SQLite re-prepared after a schema
      // change may have different columns than at prepare time.
      layout = row_layout(*stmt);
      out.reserve(256);
    } else {
      out += ',';
    }
    first = false;
    if (layout.has_duplicates) {
      if (auto refused = refused_value(*stmt)) return unexpected(std::move(*refused));
    }
    if (!append_row(out, *stmt, layout)) return unexpected(*refused_value(*stmt));
    if (out.size() >= limits_.max_bytes)
      return unexpected(StoreError::invalid("query answer is larger than " + describe_limit_bytes(limits_.max_bytes) +
                                            " (the limit): narrow it down with WHERE or LIMIT"));
  }
  out += ']';
  return out;
}

Expected<void, StoreError> RecordStore::batch(std::span<const Statement> statements) {
  std::lock_guard lock(mutex_);
  auto conn = connection_locked();
  if (!conn) return unexpected(conn.error());

  // Every statement is checked before the database is touched. The
  // parameters of all statements go into one list, each taking its run.
  Connection& c = **conn;
  struct Checked {
    std::string_view sql;
    std::size_t first_param = 0;
    std::size_t params = 0;
  };
  std::vector<Checked> checked;
  checked.reserve(statements.size());
  std::size_t param_count = 0;
  for (const Statement& s : statements) param_count += s.params->size();
  std::vector<SqlValue> values;
  values.reserve(param_count);
  for (const Statement& s : statements) {
    auto guarded = c.guard(s.sql);
    if (!guarded) return unexpected(guarded.error());
    const std::size_t first = values.size();
    if (auto converted = append_params(*s.params, values); !converted) return unexpected(converted.error());
    checked.push_back(Checked{guarded->sql, first, values.size() - first});
  }

  if (auto begun = c.begin(); !begun) return unexpected(begun.error());
  auto run = [&]() -> Expected<void, StoreError> {
    for (const Checked& s : checked) {
      auto stmt = c.prepare_cached(s.sql);
      if (!stmt) return unexpected(stmt.error());
      StatementUse use(*stmt);
      const auto params = std::span<const SqlValue>(values).subspan(s.first_param, s.params);
      if (auto bound = c.bind(*stmt, params); !bound) return bound;
      Connection::TimeLimit time_limit(c);
      if (sqlite3_stmt_readonly(*stmt)) {
        int rc;
        while ((rc = sqlite3_step(*stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return unexpected(c.step_error(rc));
        continue;
      }
      int rc = sqlite3_step(*stmt);
      if (rc == SQLITE_ROW)
        return unexpected(StoreError::invalid("Execute returned results - did you mean to call query?"));
      if (rc != SQLITE_DONE) return unexpected(c.step_error(rc));
    }
    return c.commit();
  };
  auto result = run();
  if (!result) c.rollback_if_open();
  return result;
}

Expected<core::OrderedJson, StoreError> RecordStore::info() {
  std::lock_guard lock(mutex_);
  auto conn = connection_locked();
  if (!conn) return unexpected(conn.error());
  auto version = (*conn)->text_value("SELECT sqlite_version()");
  if (!version) return unexpected(version.error());
  auto journal = (*conn)->text_value("PRAGMA journal_mode");
  if (!journal) return unexpected(journal.error());
  auto synchronous = (*conn)->integer_value("PRAGMA synchronous");
  if (!synchronous) return unexpected(synchronous.error());

  // A file that cannot be measured counts as 0, so a missing log file does not make info fail.
  auto size_of = [](const fs::path& p) -> uint64_t {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
  };
  fs::path wal = path_;
  // Appended with += because the suffix belongs to the file name; the / operator would make it a
  // separate path component.
  wal += "-wal";

  core::OrderedJson out = core::OrderedJson::object();
  out["path"] = path_.string();
  // In WAL mode committed pages can sit in the log until a checkpoint moves them, so the main file
  // alone would show too little.
  out["sizeBytes"] = size_of(path_) + size_of(wal);
  out["sqliteVersion"] = *version;
  out["journalMode"] = *journal;
  // A number, not a name: SQLite reports FULL as 2.
  out["synchronous"] = *synchronous;
  return out;
}

// Only builds the path. The folder need not exist yet, since Connection::open creates it.
fs::path record_store_path(const fs::path& data_dir) { return data_dir / kStoreFolder / kStoreFile; }

}  // namespace vokar::store
