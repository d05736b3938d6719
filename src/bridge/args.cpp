/*
 * Reads a command's named arguments out of a JSON object and turns missing or mistyped ones into a
 * refusal text. Required getters go through require(), optional ones through find(), and every
 * type error ends in invalid(). The first refusal is kept and getters then hand back harmless
 * defaults, so a handler must test ok() before it acts on any value.
 */
#include "bridge/args.h"

#include <limits>

namespace vokar::bridge {

using core::Json;

// The name is copied but the object is only referenced, and find() returns pointers into it.
Args::Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

const Json* Args::find(std::string_view key) const {
  // A value that is not an object has no keys, so required arguments are then reported as missing.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

const Json* Args::require(std::string_view key) {
  const Json* v = find(key);
  // A refusal already recorded is kept, so the reply names the first problem in the order the
  // handler reads its arguments.
  if (!v && !refusal_)
    refusal_ = "command " + command_ + " missing required key " + std::string(key);
  return v;
}

void Args::invalid(std::string_view key, std::string detail) {
  if (!refusal_)
    refusal_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

void Args::wrong_type(std::string_view key, const Json& value, std::string_view expected) {
  invalid(key, "invalid type: " + core::describe_type(value) + ", expected " + std::string(expected));
}

std::string Args::string(std::string_view key) {
  const Json* v = require(key);
  if (!v) return {};
  if (!v->is_string()) {
    wrong_type(key, *v, "a string");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> Args::optional_string(std::string_view key) {
  const Json* v = find(key);
  // Null means the same as a missing key. A wrong type also gives nullopt but records a refusal,
  // so only ok() tells the two apart.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    wrong_type(key, *v, "a string or null");
    return std::nullopt;
  }
  return v->get<std::string>();
}

uint32_t Args::u32(std::string_view key) {
  const Json* v = require(key);
  if (!v) return 0;
  auto n = core::as_uint64(*v);
  // The range is tested on the 64-bit value before narrowing: 4294967295 passes, while 4294967296
  // is refused and not cut down to 0.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) {
    wrong_type(key, *v, "an unsigned 32-bit integer");
    return 0;
  }
  return static_cast<uint32_t>(*n);
}

std::optional<uint16_t> Args::optional_u16(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  auto n = core::as_uint64(*v);
  // 65535 is the largest value accepted; the test comes before the cast, which would turn 65536
  // into 0.
  if (!n || *n > std::numeric_limits<uint16_t>::max()) {
    wrong_type(key, *v, "an unsigned 16-bit integer or null");
    return std::nullopt;
  }
  return static_cast<uint16_t>(*n);
}

std::optional<uint64_t> Args::optional_u64(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  auto n = core::as_uint64(*v);
  if (!n) {
    wrong_type(key, *v, "an unsigned 64-bit integer or null");
    return std::nullopt;
  }
  return n;
}

Json Args::value(std::string_view key) {
  const Json* v = require(key);
  // A key holding null passes require(), as the pointer to it is not null. A missing key also
  // yields a null value, but with a refusal recorded.
  return v ? *v : Json();
}

std::optional<Json> Args::optional_value(std::string_view key) {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

std::vector<uint8_t> Args::bytes(std::string_view key) {
  const Json* v = require(key);
  if (!v) return {};
  if (!v->is_array()) {
    wrong_type(key, *v, "an array of bytes");
    return {};
  }
  std::vector<uint8_t> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    auto n = core::as_uint64(item);
    // One bad element refuses the whole array: [1, 256] gives an empty result, not the first byte
    // alone. An empty array is accepted and gives the same empty result without a refusal.
    if (!n || *n > 255) {
      wrong_type(key, item, "a byte (0 to 255)");
      return {};
    }
    out.push_back(static_cast<uint8_t>(*n));
  }
  return out;
}

std::vector<std::string> Args::strings(std::string_view key) {
  const Json* v = require(key);
  if (!v) return {};
  if (!v->is_array()) {
    wrong_type(key, *v, "an array of strings");
    return {};
  }
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string()) {
      // The refusal describes the offending element, not the array, and the strings read so far
      // are dropped.
      wrong_type(key, item, "a string");
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace vokar::bridge
