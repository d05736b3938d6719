/*
 * Turns bytes into base64 or hexadecimal text and back. Both base64 alphabets share one encoder
 * and one decoder, which take the alphabet or its reverse table as an argument; the tables are
 * built at compile time from the very strings the encoder uses, so the two directions cannot drift
 * apart. Standard decoding strips the padding before the shared decoder runs, while the URL-safe
 * form passes its text straight through, so a "=" there fails as an unknown symbol. The decoders
 * answer bad input with nullopt, not with a partial result.
 */
#include "core/base64.h"

#include <array>

#include "core/text.h"

namespace vokar::core {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet: the index is a symbol's byte value, the entry its position. With kStandard,
// 'A' gives 0 and '/' gives 63.
constexpr std::array<int8_t, 256> make_table(std::string_view alphabet) {
  std::array<int8_t, 256> table{};
  // Zero is the valid value of 'A', so bytes outside the alphabet need a mark of their own.
  for (auto& t : table) t = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

std::string encode(std::span<const uint8_t> in, std::string_view alphabet, bool pad) {
  std::size_t whole = in.size() / 3;
  std::size_t rest = in.size() - whole * 3;
  // Five bytes make one whole group and a rest of 2: 8 symbols with padding, 7 without.
  std::size_t size = whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
  // Sized once and written through a pointer, as decoding does.
  std::string out(size, '\0');
  char* o = out.data();
  const uint8_t* p = in.data();
  for (std::size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    uint32_t n = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    o[0] = alphabet[(n >> 18) & 63];
    o[1] = alphabet[(n >> 12) & 63];
    o[2] = alphabet[(n >> 6) & 63];
    o[3] = alphabet[n & 63];
  }
  // Here p and o already point past the whole groups. Missing bytes count as zero, which gives the
  // zero trailing bits that decode_symbols insists on: the single byte 0x4D yields the symbols 19
  // and 16, "TQ".
  if (rest != 0) {
    uint32_t n = (uint32_t{p[0]} << 16) | (rest == 2 ? uint32_t{p[1]} << 8 : 0);
    o[0] = alphabet[(n >> 18) & 63];
    o[1] = alphabet[(n >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(n >> 6) & 63];
    if (pad) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
  return out;
}

// Decodes groups of four symbols and a last, short group of 2 or 3 symbols
// (a short group of 1 is never valid).
std::optional<Bytes> decode_symbols(std::string_view text, const std::array<int8_t, 256>& table) {
  // Seven symbols split into 4 and a tail of 3, which makes 3 + 2 = 5 bytes.
  std::size_t full = text.size() / 4 * 4;
  std::size_t tail = text.size() - full;
  if (tail == 1) return std::nullopt;
  // Sized once and written through a pointer: payloads run to megabytes.
  Bytes out(full / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  uint8_t* o = out.data();
  // Read as unsigned bytes, because a plain char above 127 may be negative and would index outside
  // the table.
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  for (std::size_t i = 0; i < full; i += 4) {
    int a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
    // Valid entries are 0 to 63 and a refused one is -1, so the combined value is negative as soon
    // as one symbol is bad.
    if ((a | b | c | d) < 0) return std::nullopt;
    uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    o[0] = static_cast<uint8_t>(n >> 16);
    o[1] = static_cast<uint8_t>(n >> 8);
    o[2] = static_cast<uint8_t>(n);
    o += 3;
  }
  if (tail >= 2) {
    int a = table[in[full]], b = table[in[full + 1]];
    int c = tail == 3 ? table[in[full + 2]] : 0;
    if ((a | b | c) < 0) return std::nullopt;
    // Two symbols carry 12 bits, of which 8 are used. "TQ" gives 0x4D0000 and passes; "TR" gives
    // 0x4D1000 and is refused, so one byte string has only one accepted spelling.
    uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
    // Canonical form: the bits below the last whole byte must be zero.
    if (tail == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    if (tail == 3 && (n & 0xFF) != 0) return std::nullopt;
    o[0] = static_cast<uint8_t>(n >> 16);
    if (tail == 3) o[1] = static_cast<uint8_t>(n >> 8);
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> base64_decode(std::string_view text, Base64Trim trim_mode) {
  if (trim_mode == Base64Trim::kWhiteSpace) text = trim(text);
  // Empty text passes this test and decodes to an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // At most two "=" are taken off; a third stays in the body and fails the table lookup.
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string_view body = text.substr(0, text.size() - pad);
  // A group of four may end in "=" or "==" but never consist of padding alone,
  // and padding is only allowed at the very end.
  if (pad > 0 && body.size() % 4 < 2) return std::nullopt;
  return decode_symbols(body, kStandardTable);
}

std::string base64url_encode(std::span<const uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<Bytes> base64url_decode(std::string_view text) {
  return decode_symbols(text, kUrlSafeTable);
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half comes first: 0x4D becomes "4d".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace vokar::core
