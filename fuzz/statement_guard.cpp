// The store's statement guard. What it admits is one statement of an allowed
// kind, which SQLite (an in-memory database with a small schema) then sees as
// exactly that: nothing left over after it, no EXPLAIN, and a SELECT that
// changes nothing. The admitted text is the input less surrounding white
// space and one final ";". A refusal has the code "invalid".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sqlite3.h>

#include "core/text.h"
#include "fuzz_check.h"
#include "store/statement_guard.h"

namespace store = vokar::store;

namespace {

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    FUZZ_CHECK(sqlite3_open_v2(":memory:", &d, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK);
    FUZZ_CHECK(sqlite3_exec(d,
                            "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT, c BLOB);"
                            "CREATE TABLE u(x, y); CREATE INDEX ub ON u(y);",
                            nullptr, nullptr, nullptr) == SQLITE_OK);
    // Bounded work per input: the fuzzer may write recursive queries.
    sqlite3_limit(d, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_progress_handler(d, 10'000, [](void*) { return 1; }, nullptr);
    return d;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto guarded = store::guard_statement(sql);
  if (!guarded) {
    FUZZ_CHECK(guarded.error().code == "invalid");
    FUZZ_CHECK(!guarded.error().message.empty());
    return 0;
  }
  std::string_view text = guarded->sql;
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.data() >= sql.data() && text.data() + text.size() <= sql.data() + sql.size());
  FUZZ_CHECK(text.find(';') == std::string_view::npos);
  FUZZ_CHECK(vokar::core::trim(text).size() == text.size());

  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(database(), text.data(), static_cast<int>(text.size()), &stmt, &tail);
  if (rc == SQLITE_OK && stmt) {
    FUZZ_CHECK(vokar::core::trim(std::string_view(tail, static_cast<std::size_t>(text.data() + text.size() - tail))).empty());
    FUZZ_CHECK(sqlite3_stmt_isexplain(stmt) == 0);
    if (guarded->kind == store::StatementKind::kRead) FUZZ_CHECK(sqlite3_stmt_readonly(stmt) != 0);
  }
  sqlite3_finalize(stmt);
  return 0;
}
