#include "store/store_error.h"

#include <sqlite3.h>

namespace vokar::store {

core::OrderedJson StoreError::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["code"] = code;
  out["message"] = message;
  return out;
}

std::string_view store_error_code(int result, std::string_view message) {
  switch (result & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "busy";
    case SQLITE_FULL:
      return "disk_full";
    case SQLITE_CONSTRAINT:
      // The web interface names the CHECK constraints that guard its
      // invariants "..._guard"; those are a business rule, not a data error.
      if (result == SQLITE_CONSTRAINT_CHECK && message.find("_guard") != std::string_view::npos)
        return "guard_failed";
      return "constraint";
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
      return "io";
    default:
      return "invalid";
  }
}

StoreError sqlite_error(int result, std::string message) {
  std::string code(store_error_code(result, message));
  return StoreError{std::move(code), std::move(message)};
}

}  // namespace vokar::store
