// PostgreSQL through libpq: one connection with its prepared statements,
// and a bounded pool of them.
//
// Statements are prepared once per connection (named after their text's
// place in a per-connection table) and run with their parameters as text;
// no SQL is ever built from input. Every connection gets a statement time
// limit (15 s), a lock time limit (5 s), a connect time limit and, over
// TCP, keepalives and a 20-second limit on unacknowledged data; a connection that
// broke (the database restarted, the network went) is dropped by the pool
// and a new one made at the next acquire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/expected.h"

struct pg_conn;
struct pg_result;

namespace vokar::server {

struct DbError {
  // SQLSTATE ("23505" a unique key taken), empty when the connection failed.
  std::string sqlstate;
  std::string message;
  // The database did not answer (connection lost, time limit): 503.
  bool unavailable = false;
};

using Param = std::optional<std::string>;
using Params = std::vector<Param>;

class Rows {
 public:
  Rows() = default;
  explicit Rows(pg_result* result);
  ~Rows();
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  int size() const;
  bool empty() const { return size() == 0; }
  bool null(int row, int col) const;
  std::string text(int row, int col) const;
  // Null as nullopt.
  std::optional<std::string> maybe(int row, int col) const;
  long long integer(int row, int col) const;
  bool boolean(int row, int col) const;
  // Rows changed by INSERT/UPDATE/DELETE.
  long long affected() const;

 private:
  pg_result* result_ = nullptr;
};

class Connection {
 public:
  // Connects within `timeout`; the error names why.
  static Expected<std::unique_ptr<Connection>, DbError> open(const std::string& url,
                                                            std::chrono::seconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Expected<Rows, DbError> run(std::string_view sql, const Params& params = {});
  // A statement without parameters, not prepared (BEGIN, SAVEPOINT, a
  // migration's whole text).
  Expected<void, DbError> simple(std::string_view sql);
  bool broken() const;
  // Not inside a transaction.
  bool idle() const;

 private:
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  DbError error_of(pg_result* result) const;

  pg_conn* conn_;
  std::unordered_map<std::string, std::string> prepared_;
};

struct PoolLimits {
  std::size_t size = 16;
  std::chrono::milliseconds acquire_time{5'000};
  std::chrono::seconds connect_time{5};
};

class Pool;

// A connection borrowed from the pool; given back when dropped (or thrown
// away if it broke).
class Lease {
 public:
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  ~Lease();
  Lease(Lease&&) = default;
  Lease& operator=(Lease&&) = delete;
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  Pool(std::string url, PoolLimits limits) : url_(std::move(url)), limits_(limits) {}
  // A connection within acquire_time, or unavailable.
  Expected<Lease, DbError> acquire();

 private:
  friend class Lease;
  void give_back(std::unique_ptr<Connection> conn);

  const std::string url_;
  const PoolLimits limits_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t out_ = 0;  // connections lent or being made
};

}  // namespace vokar::server
