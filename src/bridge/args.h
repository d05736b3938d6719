// Args: a command's arguments, taken from the page's JSON object by the exact
// keys the command's owner names.
//
// A missing argument or one of the wrong JSON type is refused with the
// bridge's own texts, before the handler does anything:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"
// Getters return a default after a refusal and keep the first one, so a
// handler reads all its arguments and then checks once:
//
//   auto port = args.string("port");
//   auto baud = args.u32("baudRate");
//   if (!args.ok()) return args.refusal();
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/reply.h"
#include "core/expected.h"
#include "core/json.h"

namespace vokar::bridge {

class Args {
 public:
  // `object` must outlive the Args.
  Args(std::string_view command, const core::Json& object);

  std::string string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);
  uint32_t u32(std::string_view key);
  std::optional<uint16_t> optional_u16(std::string_view key);
  std::optional<uint64_t> optional_u64(std::string_view key);
  // Any JSON value, null included; only a missing key is refused.
  core::Json value(std::string_view key);
  // Any JSON value, or nullopt when missing or null.
  std::optional<core::Json> optional_value(std::string_view key);
  // An array of numbers 0 to 255.
  std::vector<uint8_t> bytes(std::string_view key);
  std::vector<std::string> strings(std::string_view key);
  // A record read by `read`; its error becomes the refusal's detail. A
  // missing key is refused as missing; for an optional record see below.
  template <class T>
  T record(std::string_view key, const std::function<Expected<T>(const core::Json&)>& read) {
    const core::Json* v = require(key);
    if (!v) return T{};
    return read_record(key, *v, read);
  }
  // A record that may be missing or null.
  template <class T>
  std::optional<T> optional_record(std::string_view key,
                                   const std::function<Expected<T>(const core::Json&)>& read) {
    const core::Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return read_record(key, *v, read);
  }

  bool ok() const { return !refusal_.has_value(); }
  // The first refusal as the command's failure value.
  Reply refusal() const { return fail_text(refusal_ ? *refusal_ : std::string()); }
  const std::optional<std::string>& refusal_text() const { return refusal_; }

 private:
  const core::Json* find(std::string_view key) const;
  const core::Json* require(std::string_view key);
  void invalid(std::string_view key, std::string detail);
  void wrong_type(std::string_view key, const core::Json& value, std::string_view expected);

  template <class T>
  T read_record(std::string_view key, const core::Json& v,
                const std::function<Expected<T>(const core::Json&)>& read) {
    auto parsed = read(v);
    if (!parsed) {
      invalid(key, parsed.error());
      return T{};
    }
    return std::move(*parsed);
  }

  std::string command_;
  const core::Json& object_;
  std::optional<std::string> refusal_;
};

}  // namespace vokar::bridge
