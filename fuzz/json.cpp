// The strict JSON reader: never a crash; what it accepts it writes back as
// text it reads again to the same value, and that text is a fixed point of
// writing; what it refuses comes with a message. The member-apart reader
// agrees with the whole reader whenever the latter accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "fuzz_check.h"

using vokar::core::parse_json;
using vokar::core::parse_json_apart;
using vokar::core::write_json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
  } else {
    std::string written = write_json(*value);
    auto again = parse_json(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *value);
    FUZZ_CHECK(write_json(*again) == written);
    FUZZ_CHECK(write_json(vokar::core::to_ordered(*value)) == written);
  }
  auto apart = parse_json_apart(text, "args");
  if (value && value->is_object()) {
    FUZZ_CHECK(apart.has_value());
    FUZZ_CHECK(!apart->member_error);
    FUZZ_CHECK(apart->value == *value);
  }
  if (apart && !apart->member_error && !value) {
    // Accepted apart but not whole: only a failure inside "args" may do that.
    FUZZ_CHECK(false);
  }
  return 0;
}
