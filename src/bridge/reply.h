// Reply: the outcome of one command, already written as JSON text.
//
// A success value resolves the page's call; a failure value rejects it. Both
// are JSON: most failures are one sentence for the shop assistant (a JSON
// string); the store fails with a StoreError object and the serial commands
// with a SerialError object. Keeping replies as text lets a handler that
// produces large results (store queries) write them directly.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace vokar::bridge {

struct Reply {
  bool ok = true;
  std::string json = "null";  // the value, as compact JSON text

  friend bool operator==(const Reply&, const Reply&) = default;
};

inline Reply ok_null() { return Reply{true, "null"}; }
inline Reply ok_json(const core::Json& value) { return Reply{true, core::write_json(value)}; }
inline Reply ok_json(const core::OrderedJson& value) { return Reply{true, core::write_json(value)}; }
inline Reply ok_raw(std::string json_text) { return Reply{true, std::move(json_text)}; }
inline Reply fail_json(const core::Json& value) { return Reply{false, core::write_json(value)}; }
inline Reply fail_json(const core::OrderedJson& value) {
  return Reply{false, core::write_json(value)};
}
// A failure that is one sentence (a JSON string).
inline Reply fail_text(std::string_view sentence) {
  return Reply{false, core::write_json(core::Json(std::string(sentence)))};
}

}  // namespace vokar::bridge
