// The statement guard: the rules that make running the web interface's SQL
// safe to expose to a page. One statement per call, no comments, and only
// the kinds below; everything else is refused with code "invalid" before
// SQLite sees it.
//
//   read   SELECT ...
//   write  INSERT / UPDATE / DELETE ..., CREATE TABLE / INDEX / UNIQUE INDEX ...,
//          ALTER TABLE <name> ADD ...
//
// A NUL character anywhere is refused too: SQLite would stop reading there.
//
// The guard does not parse SQL: a ";", "--" or "/*" inside a quoted value is
// refused like any other, and the words are taken from the raw text. That is
// deliberate; the web interface passes values as parameters.
#pragma once

#include <string_view>

#include "core/expected.h"
#include "store/store_error.h"

namespace vokar::store {

enum class StatementKind { kRead, kWrite };

struct GuardedStatement {
  // The statement without surrounding white space and its one trailing ";".
  std::string_view sql;
  StatementKind kind = StatementKind::kRead;
};

// Checks one statement; `sql` must outlive the result.
Expected<GuardedStatement, StoreError> guard_statement(std::string_view sql);

}  // namespace vokar::store
