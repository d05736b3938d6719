// Base64, both alphabets: decoding never crashes; whatever the strict
// decoders accept re-encodes to exactly the text given (canonical input
// only), and every byte string survives encode then decode. The input is
// also taken as bytes to encode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/text.h"
#include "fuzz_check.h"

namespace core = vokar::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::span<const uint8_t> bytes(data, size);

  if (auto decoded = core::base64_decode(text)) {
    FUZZ_CHECK(core::base64_encode(*decoded) == text);
  }
  if (auto trimmed = core::base64_decode(text, core::Base64Trim::kWhiteSpace)) {
    FUZZ_CHECK(core::base64_encode(*trimmed) == core::trim(text));
  }
  if (auto decoded = core::base64url_decode(text)) {
    FUZZ_CHECK(core::base64url_encode(*decoded) == text);
  }
  if (auto decoded = core::hex_decode(text)) {
    FUZZ_CHECK(core::hex_decode(core::hex_encode(*decoded)) == decoded);
  }

  std::string standard = core::base64_encode(bytes);
  FUZZ_CHECK(standard.size() % 4 == 0);
  auto back = core::base64_decode(standard);
  FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  std::string url = core::base64url_encode(bytes);
  FUZZ_CHECK(url.find_first_of("+/=") == std::string::npos);
  auto url_back = core::base64url_decode(url);
  FUZZ_CHECK(url_back && std::equal(url_back->begin(), url_back->end(), bytes.begin(), bytes.end()));
  return 0;
}
