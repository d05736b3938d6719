/*
 * Wraps libpq so that results, connections and borrowed connections free themselves. A caller
 * acquires a Lease from the Pool, runs statements through its Connection and reads the Rows;
 * dropping the Lease hands the connection back. Failures travel as DbError, whose unavailable flag
 * separates a database that is not answering from a statement it refused. The pool's mutex guards
 * only the idle list and the count of lent connections, and is not held during network work.
 */
#include "server/pg.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <utility>

namespace vokar::server {

// Takes over the result, which the destructor clears; moving leaves the source null so that it is
// cleared once.
Rows::Rows(pg_result* result) : result_(result) {}
Rows::~Rows() {
  if (result_) PQclear(result_);
}
Rows::Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    if (result_) PQclear(result_);
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}
int Rows::size() const { return result_ ? PQntuples(result_) : 0; }
// A cell outside the result counts as null. size() is 0 without a result, so the row test stops
// before libpq is given a null pointer.
bool Rows::null(int row, int col) const {
  return row < 0 || row >= size() || col < 0 || col >= PQnfields(result_) || PQgetisnull(result_, row, col) != 0;
}
// Null and out-of-range cells both read as ""; use maybe where the difference matters.
std::string Rows::text(int row, int col) const {
  if (row < 0 || row >= size() || col < 0 || col >= PQnfields(result_)) return {};
  return std::string(PQgetvalue(result_, row, col), static_cast<std::size_t>(PQgetlength(result_, row, col)));
}
std::optional<std::string> Rows::maybe(int row, int col) const {
  if (null(row, col)) return std::nullopt;
  return text(row, col);
}
// Text that does not start with a number gives 0, and "12.50" gives 12, so decimal amounts should
// be read with text.
long long Rows::integer(int row, int col) const { return std::strtoll(text(row, col).c_str(), nullptr, 10); }
// PostgreSQL writes true as "t" in text results; null reads as false.
bool Rows::boolean(int row, int col) const { return text(row, col) == "t"; }
// libpq gives an empty string for commands that have no row count.
long long Rows::affected() const {
  const char* n = result_ ? PQcmdTuples(result_) : "";
  return n[0] ? std::strtoll(n, nullptr, 10) : 0;
}

Expected<std::unique_ptr<Connection>, DbError> Connection::open(const std::string& url,
                                                               std::chrono::seconds timeout) {
  // The caller's URL or connection string, with our time limits unless it
  // names its own.
  const std::string timeout_text = std::to_string(timeout.count());
  // Over TCP, a database that went silent (a network cut) is noticed too:
  // keepalives, and unacknowledged data abandoned after 20 seconds.
  const char* keys[] = {"dbname",     "connect_timeout",     "options",          "application_name",
                        "keepalives", "keepalives_idle",     "keepalives_interval", "keepalives_count",
                        "tcp_user_timeout", nullptr};
  const char* values[] = {url.c_str(),
                          timeout_text.c_str(),
                          "-c statement_timeout=15000 -c lock_timeout=5000 "
                          "-c idle_in_transaction_session_timeout=30000 -c TimeZone=UTC",
                          "vokarstand-server",
                          "1",
                          "10",
                          "5",
                          "3",
                          "20000",
                          nullptr};
  // The final 1 makes libpq read the dbname entry as a whole URL or connection string and not as a
  // bare database name.
  pg_conn* conn = PQconnectdbParams(keys, values, 1);
  if (!conn) return unexpected(DbError{"", "out of memory", true});
  if (PQstatus(conn) != CONNECTION_OK) {
    // A failed attempt still returns a connection object that owns the message, so the text is
    // copied before PQfinish frees it.
    DbError e{"", PQerrorMessage(conn), true};
    while (!e.message.empty() && (e.message.back() == '\n' || e.message.back() == ' ')) e.message.pop_back();
    PQfinish(conn);
    return unexpected(std::move(e));
  }
  // Notices ("relation already exists, skipping") are not for the log.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Connection>(new Connection(conn));
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::broken() const { return PQstatus(conn_) != CONNECTION_OK; }
// Also false in a transaction that has failed and awaits its rollback.
bool Connection::idle() const { return PQtransactionStatus(conn_) == PQTRANS_IDLE; }

// Must run before the result is cleared, as it reads the state and message from it. With no result
// it falls back to the connection's own message, and the empty state then counts as unavailable.
DbError Connection::error_of(pg_result* result) const {
  DbError e;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  e.sqlstate = state ? state : "";
  e.message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
  while (!e.message.empty() && (e.message.back() == '\n' || e.message.back() == ' ')) e.message.pop_back();
  // Lost connection, query canceled (statement_timeout), lock time-out,
  // shutting down, too many connections, serialization or deadlock: the
  // database is (for now) not answering as it should.
  e.unavailable = broken() || e.sqlstate.empty() || e.sqlstate == "57014" || e.sqlstate == "55P03" ||
                  e.sqlstate.starts_with("57P") || e.sqlstate.starts_with("08") || e.sqlstate == "53300" ||
                  e.sqlstate == "40001" || e.sqlstate == "40P01";
  return e;
}

// Prepares a text the first time this connection sees it and reuses it afterwards. Texts are
// compared exactly and kept until the connection closes, so values belong in params: putting them
// in the text would add a statement for each one.
Expected<Rows, DbError> Connection::run(std::string_view sql, const Params& params) {
  std::string key(sql);
  auto found = prepared_.find(key);
  if (found == prepared_.end()) {
    // Names follow the table's size: s0, then s1. A failed prepare adds no entry, so its number is
    // used again.
    std::string name = "s" + std::to_string(prepared_.size());
    pg_result* prep = PQprepare(conn_, name.c_str(), key.c_str(), 0, nullptr);
    if (!prep || PQresultStatus(prep) != PGRES_COMMAND_OK) {
      DbError e = error_of(prep);
      if (prep) PQclear(prep);
      return unexpected(std::move(e));
    }
    PQclear(prep);
    found = prepared_.emplace(std::move(key), std::move(name)).first;
  }
  // These pointers borrow from params, which outlives the call; a null pointer sends SQL NULL.
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // The null lengths and formats send parameters as text, and the last 0 asks for text results,
  // which the Rows readers depend on.
  pg_result* result = PQexecPrepared(conn_, found->second.c_str(), static_cast<int>(values.size()),
                                     values.data(), nullptr, nullptr, 0);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError e = error_of(result);
    if (result) PQclear(result);
    return unexpected(std::move(e));
  }
  return Rows(result);
}

// PQexec accepts several statements in one text, which a prepared statement does not; only success
// or failure is reported.
Expected<void, DbError> Connection::simple(std::string_view sql) {
  std::string text(sql);
  pg_result* result = PQexec(conn_, text.c_str());
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError e = error_of(result);
    if (result) PQclear(result);
    return unexpected(std::move(e));
  }
  PQclear(result);
  return {};
}

// A moved-from lease still has its pool pointer but an empty conn_, so the connection goes back
// once. The pool must outlive its leases.
Lease::~Lease() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

Expected<Lease, DbError> Pool::acquire() {
  std::unique_lock lock(mutex_);
  // Waits for an idle connection or a free place. New ones are made only when none is idle, so
  // with size 16 there are at most 16 lent and idle together.
  if (!returned_.wait_for(lock, limits_.acquire_time,
                          [&] { return !idle_.empty() || out_ < limits_.size; })) {
    return unexpected(DbError{"", "every database connection is busy", true});
  }
  if (!idle_.empty()) {
    auto conn = std::move(idle_.back());
    idle_.pop_back();
    ++out_;
    return Lease(this, std::move(conn));
  }
  // The place is taken before unlocking, so others cannot go over the limit while this connection
  // opens, and a slow connect does not hold them up. On failure the place is given back and one
  // waiter woken.
  ++out_;
  lock.unlock();
  auto conn = Connection::open(url_, limits_.connect_time);
  if (!conn) {
    lock.lock();
    --out_;
    returned_.notify_one();
    return unexpected(std::move(conn.error()));
  }
  return Lease(this, std::move(*conn));
}

// The rollback may wait on the database, so it runs before the lock is taken.
void Pool::give_back(std::unique_ptr<Connection> conn) {
  // A connection left inside a transaction is rolled back; a broken one is
  // not kept.
  bool keep = !conn->broken() && (conn->idle() || conn->simple("ROLLBACK").has_value());
  std::lock_guard lock(mutex_);
  // Counted down even when the connection is dropped, or each broken one would shrink the pool for
  // good.
  --out_;
  if (keep) idle_.push_back(std::move(conn));
  returned_.notify_one();
}

}  // namespace vokar::server
