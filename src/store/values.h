// Values crossing between the bridge and SQLite. No floating-point value
// crosses in either direction: money and quantities travel as text, counts
// and identifiers as 64-bit integers.
//
//   parameter (JSON)            SQL          result (SQL)   JSON
//   null                        NULL         NULL           null
//   whole number, signed 64-bit INTEGER      INTEGER        number
//   text                        TEXT         TEXT           text
//   fraction / exponent / >2^63 refused      REAL           refused
//   true, false, array, object  refused      BLOB           refused
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.h"
#include "core/json.h"
#include "store/store_error.h"

namespace vokar::store {

// A bound parameter. Text points into the JSON it was converted from, which
// must outlive it (it is bound without a copy).
using SqlValue = std::variant<std::nullptr_t, int64_t, std::string_view>;

// Converts a `params` array; the first refused element gives the error
// (code "invalid").
Expected<std::vector<SqlValue>, StoreError> convert_params(const core::Json& params);
// The same, appended to `out` (a batch keeps all its statements' parameters
// in one list); on a refusal `out` may hold some of them.
Expected<void, StoreError> append_params(const core::Json& params, std::vector<SqlValue>& out);

// One element of local_store_batch's `statements`: {"sql": text, "params": [...]}
// (params optional) or [sql] or [sql, params]. A view into the arguments it
// was read from, which must outlive it: a batch is read straight from the
// call's arguments without copying them.
struct Statement {
  std::string_view sql;
  const core::Json* params = nullptr;  // never null once read
};

// Reads a Statement; the error is the detail of the bridge's refusal.
Expected<Statement> read_statement(const core::Json& value);
Expected<std::vector<Statement>> read_statements(const core::Json& value);

// Appends `text` as a JSON string the way core::write_json writes it
// (standard escapes only; invalid UTF-8 becomes U+FFFD).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vokar::store
