// RecordStore: the local record database of the web interface, an SQLite
// file in WAL mode with synchronous FULL, so a committed batch is on disk
// when local_store_batch answers.
//
// One lock (the store lock) guards the connection slot for the whole of a
// call, so calls run one at a time and a batch's transaction is never
// interleaved with another call of this host. The slot is empty while the
// database cannot be opened; every call first tries again and keeps the
// connection once it opens. A connection, once open, lives as long as the
// store. Every failure is a StoreError value; a failed batch is rolled back
// and the connection stays usable.
//
// The page's SQL is bounded (StoreLimits): a query's answer has at most so
// many rows and bytes, and a statement still running after the time limit is
// interrupted, so a statement that never ends (a recursive count) comes back
// as an "invalid" error instead of holding the store lock while one reply
// grows until the host runs out of memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "core/expected.h"
#include "core/json.h"
#include "store/store_error.h"
#include "store/values.h"

namespace vokar::store {

inline constexpr const char* kStoreFolder = "store";
inline constexpr const char* kStoreFile = "vokarpos-records.sqlite3";

struct StoreLimits {
  // Rows of one query's answer.
  std::size_t max_rows = 500'000;
  // Bytes of one query's answer, as JSON text.
  std::size_t max_bytes = 64u << 20;
  // Running time of one statement (waiting for a busy database not
  // included: that has its own 5 s limit).
  std::chrono::milliseconds statement_time = std::chrono::seconds(10);
};

// Functions of the layers above that the page's statements may call.
struct StoreFunctions {
  // sha256(text): the SHA-256 of the text's UTF-8 bytes as 64 lower-case
  // hexadecimal digits (NULL for a value that is not text). Unset: the
  // function does not exist and a statement calling it is refused.
  std::function<std::string(std::string_view)> sha256_hex;
};

class Connection;

class RecordStore {
 public:
  // Remembers `path` and tries to open it; a failure leaves the slot empty
  // and the next call tries again.
  explicit RecordStore(std::filesystem::path path, StoreLimits limits = {}, StoreFunctions functions = {});
  ~RecordStore();
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether the connection is open (for start-up logging and tests).
  bool is_open() const;

  // Runs one SELECT and returns its rows as JSON text: an array of objects,
  // members ordered by column name, the later of two equal names winning.
  Expected<std::string, StoreError> query(std::string_view sql, const core::Json& params);

  // Runs the statements in one BEGIN IMMEDIATE transaction: all or nothing.
  Expected<void, StoreError> batch(std::span<const Statement> statements);

  // {path, sizeBytes, sqliteVersion, journalMode, synchronous}, in this order.
  Expected<core::OrderedJson, StoreError> info();

 private:
  // Opens the connection if the slot is empty; the caller holds the lock.
  Expected<Connection*, StoreError> connection_locked();

  const std::filesystem::path path_;
  const StoreLimits limits_;
  const StoreFunctions functions_;
  mutable std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
};

// The database path inside the data directory.
std::filesystem::path record_store_path(const std::filesystem::path& data_dir);

}  // namespace vokar::store
