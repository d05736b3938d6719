/*
 * Decides by name alone whether an SQL function may be called: the name is lowered and looked up
 * by binary search in a fixed sorted table, so a name that is not listed is refused.
 */
#include "store/sql_functions.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/text.h"

namespace vokar::store {
namespace {

// Lower case, as SQLite names its built-in functions, and sorted.
constexpr std::string_view kAllowed[] = {
    "->",         "->>",          "abs",          "avg",          "char",
    "coalesce",   "concat",       "concat_ws",    "count",        "cume_dist",
    "date",       "datetime",     "dense_rank",   "first_value",  "format",
    "glob",       "group_concat", "hex",          "ifnull",       "iif",
    "instr",      "json",         "json_array",   "json_array_length",
    "json_extract", "json_group_array", "json_group_object", "json_insert",
    "json_object", "json_patch",  "json_quote",   "json_remove",  "json_replace",
    "json_set",   "json_type",    "json_valid",   "julianday",    "lag",
    "last_value", "lead",         "length",       "like",         "likelihood",
    "likely",     "lower",        "ltrim",        "max",          "min",
    "nth_value",  "ntile",        "nullif",       "octet_length", "percent_rank",
    "printf",     "quote",        "random",       "rank",         "replace",
    "round",      "row_number",   "rtrim",        "sha256",       "sign",
    "sqlite_version", "strftime", "string_agg",   "substr",       "substring",
    "sum",        "time",         "total",        "trim",         "typeof",
    "unhex",      "unicode",      "unixepoch",    "unlikely",     "upper",
};
// Binary search can miss entries in an unsorted table, so one put out of place stops the build
// here. The order is by byte: "_" comes before the lower-case letters.
static_assert(std::is_sorted(std::begin(kAllowed), std::end(kAllowed)));

}  // namespace

bool sql_function_allowed(std::string_view name) {
  // Named so that it outlives the search, which sees it through a view. "COUNT" becomes "count"
  // and is found.
  const std::string lower = core::ascii_lower(name);
  return std::binary_search(std::begin(kAllowed), std::end(kAllowed), std::string_view(lower));
}

}  // namespace vokar::store
