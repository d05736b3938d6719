/*
 * Decodes UTF-8 by hand and builds the trimming, clipping, counting and repair helpers on that one
 * decoder. sequence_length judges a single sequence; next_code_point wraps it for loops that must
 * get past bad bytes, while trim and the two validity functions call it directly because they need
 * to tell a bad byte from a real U+FFFD. The ASCII helpers work on plain bytes and leave the
 * others alone. No state is kept between calls.
 */
#include "core/text.h"

namespace vokar::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence starting at `pos`, or 0 if invalid.
std::size_t sequence_length(std::string_view s, std::size_t pos, char32_t& cp) {
  // `pos` must be below s.size(), as the first byte is read unchecked. `cp` may hold a partial
  // value when 0 is returned.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  // Each continuation byte adds six bits: E2 82 AC starts with 0x2, grows to 0x82 and ends as
  // 0x20AC, the euro sign.
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: C0 AF would decode to 0x2F, which fits in one byte. Surrogates
  // and values past U+10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t cp = 0;
  std::size_t len = sequence_length(text, pos, cp);
  if (len == 0) {
    // Moving on by one byte even here is what guarantees that the loops over a text end.
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result points into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    char32_t cp = 0;
    std::size_t len = sequence_length(text, pos, cp);
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    char32_t cp = 0;
    std::size_t len = sequence_length(text, start, cp);
    // The sequence must end exactly at `end`. For a space followed by a stray 0x80, the step back
    // reaches the space, but its length of 1 falls short of `end`, so trimming stops and the stray
    // byte is kept.
    if (len == 0 || start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // A lone 0x85 or 0xA0 byte decodes to U+FFFD, so it is not taken for the white space character
    // with that number.
    if (is_white_space(next_code_point(text, pos))) return true;
  }
  return false;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}

std::string clip(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Counts code points but cuts at a byte offset: "né!" clipped to 2 keeps 3 bytes. Invalid bytes
  // count as one each and are copied unchanged.
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

std::optional<std::string> clip_optional(std::string_view text, std::size_t n) {
  // Trimming comes first so that leading white space does not use up the `n` code points.
  std::string clipped = clip(trim(text), n);
  if (clipped.empty()) return std::nullopt;
  return clipped;
}

std::optional<std::string> clip_optional_text(const std::optional<std::string>& text, std::size_t n) {
  if (!text) return std::nullopt;
  return clip_optional(std::string_view(*text), n);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Explicit ranges keep the result independent of the locale and leave bytes of multi-byte
  // sequences untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool is_device_id(std::string_view text) {
  // size() counts bytes, which equals characters here because the loop admits ASCII only.
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = sequence_length(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Each bad byte grows from one byte to three, so the spare 8 cover four of them before the
  // string must grow.
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t len = sequence_length(text, pos, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

}  // namespace vokar::core
