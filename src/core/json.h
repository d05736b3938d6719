// Strict JSON reading and exact JSON writing for everything that crosses the
// bridge, the hub's network and the files the host keeps.
//
// Reading is stricter than nlohmann's default: a member given twice is
// refused (the message names it), nesting is bounded, and numbers keep their
// kind, so 9100 is an integer while 9100.0 is not. Integers above the signed
// 64-bit range but within the unsigned one stay unsigned integers; anything
// beyond that is a fractional number.
//
// Writing is compact with standard escapes only (other characters, including
// every non-ASCII one, are written as they are). Two value types exist:
//   Json        object members in ascending byte order of their names: the
//               free-form objects (store rows, crash records, hub replies);
//   OrderedJson members in insertion order: fixed-shape records written in
//               their declared order (HubStatus, StoreError, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.h"

namespace vokar::core {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted by parse_json.
inline constexpr int kMaxJsonDepth = 128;

// Parses one JSON text (white space around it allowed). The error names the
// problem, e.g. "duplicate field `cid`" or "syntax error at byte 12: ...".
Expected<Json> parse_json(std::string_view text);

// A JSON object read like parse_json, except that one top-level member is
// judged on its own: a member given twice or nesting too deep inside
// `member` leaves that member out and comes back as `member_error`, while
// the rest of the object is still read. Syntax errors, and failures outside
// `member`, fail the whole text as parse_json does. Used where the other
// members say whom to answer (a request's id and command).
struct JsonWithRefusedMember {
  Json value;
  std::optional<std::string> member_error;
};
Expected<JsonWithRefusedMember> parse_json_apart(std::string_view text, std::string_view member);

// Compact JSON text, standard escapes only. Invalid UTF-8 inside strings is
// written as U+FFFD rather than failing.
std::string write_json(const Json& value);
std::string write_json(const OrderedJson& value);

// Deep copy keeping the (sorted) member order of `value`.
OrderedJson to_ordered(const Json& value);

// Number kinds, as read: a whole number is an integer in JSON text.
bool is_whole_number(const Json& value);
// The value as a signed 64-bit integer, when it is a whole number in range.
std::optional<int64_t> as_int64(const Json& value);
// The value as an unsigned 64-bit integer, when it is a whole number in range.
std::optional<uint64_t> as_uint64(const Json& value);

// A short description of a value's JSON type: "a string", "null", ...
std::string describe_type(const Json& value);

// Reads the members of one JSON object with the record rules shared by the
// hub records, the store's statements and the envelopes: unknown members are
// ignored, a missing required member or one of the wrong type is an error.
// Each getter returns a default when it fails; the first failure is kept and
// reported by error(), so a reader is used as
//
//   JsonFields f(value);
//   item.id = f.text("id");
//   item.notes = f.text_or("notes", "");
//   if (auto err = f.error()) return unexpected(*err);
class JsonFields {
 public:
  explicit JsonFields(const Json& value);

  // Required members.
  std::string text(std::string_view key);
  int64_t integer(std::string_view key);
  uint64_t count(std::string_view key);
  bool boolean(std::string_view key);
  // The member itself, for nested records; null when it is missing.
  const Json& member(std::string_view key);
  // Required array; each element is handed to `read` by the caller.
  const Json& array(std::string_view key);

  // Members with a default when missing (null is a type error).
  std::string text_or(std::string_view key, std::string fallback);
  int64_t integer_or(std::string_view key, int64_t fallback);
  bool boolean_or(std::string_view key, bool fallback);
  std::vector<std::string> texts_or_empty(std::string_view key);
  // An array member, or an empty array when missing.
  const Json& array_or_empty(std::string_view key);

  // "Text or null" members: missing and null are both nullopt.
  std::optional<std::string> optional_text(std::string_view key);
  std::optional<int64_t> optional_integer(std::string_view key);

  bool has(std::string_view key) const;
  bool failed() const { return error_.has_value(); }
  const std::optional<std::string>& error() const { return error_; }
  // Records a caller's own failure (first one wins).
  void fail(std::string message);

 private:
  const Json* find(std::string_view key) const;
  const Json* require(std::string_view key);
  void wrong_type(std::string_view key, const Json& value, std::string_view expected);

  const Json& object_;
  std::optional<std::string> error_;
};

}  // namespace vokar::core
