// The SQL functions the page's statements may call: what the web interface's
// store uses (COUNT), what local_store_info asks (sqlite_version), and the
// core functions of SQLite that work on the values alone (text, numbers,
// aggregates, dates, JSON, window functions), and sha256 (a text's digest,
// given by the layers above: StoreFunctions).
//
// Everything else is refused when the statement is prepared, before it runs:
// above all what hands out the library's insides (fts3_tokenizer returns a
// pointer into libsqlite3, and with two arguments replaces one), the
// full-text and R-tree helpers, the connection's own counters, the compile
// options, load_extension, and the blob makers (no blob crosses the bridge).
#pragma once

#include <string_view>

namespace vokar::store {

// Whether a statement may call the function `name` (case does not matter).
bool sql_function_allowed(std::string_view name);

}  // namespace vokar::store
