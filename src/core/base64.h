// Base64 in the two forms the host speaks.
//
// Standard (RFC 4648 section 4, "+" and "/") with "=" padding: decoding
// requires canonical input: length a multiple of 4, padding exactly where
// the length needs it, unused trailing bits zero, and nothing outside the
// alphabet (a line break inside the text is an error). Callers that accept
// white space around the text say so with `trim`.
//
// URL-safe ("-" and "_") without padding: used only for the floor pass
// payload; "=" is refused there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vokar::core {

using Bytes = std::vector<uint8_t>;

enum class Base64Trim { kNone, kWhiteSpace };

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::optional<Bytes> base64_decode(std::string_view text, Base64Trim trim = Base64Trim::kNone);

std::string base64url_encode(std::span<const uint8_t> bytes);
std::optional<Bytes> base64url_decode(std::string_view text);

// Lower-case hexadecimal text of the bytes.
std::string hex_encode(std::span<const uint8_t> bytes);
// Hexadecimal of either case, even length; nullopt otherwise.
std::optional<Bytes> hex_decode(std::string_view text);

}  // namespace vokar::core
