// Text helpers shared by every subsystem: Unicode-aware trimming, clipping
// by code points, ASCII case folding and the device-id rule.
//
// White space is the Unicode White_Space property, not only ASCII: a shop's
// settings pasted from a word processor may carry no-break spaces.
// All functions take UTF-8; a byte that does not start a valid sequence
// counts as one (non-space) character, so nothing here ever fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vokar::core {

bool is_white_space(char32_t c);

// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

// True when the text holds a White_Space character anywhere.
bool contains_white_space(std::string_view text);

// Number of code points.
std::size_t code_point_count(std::string_view text);

// The first `n` code points of the text ("clipped to N").
std::string clip(std::string_view text, std::size_t n);

// Trimmed, clipped to `n` code points, and null when that leaves nothing
// ("clipped-optional to N").
std::optional<std::string> clip_optional(std::string_view text, std::size_t n);
// The same for a text that may be absent (absent stays absent).
std::optional<std::string> clip_optional_text(const std::optional<std::string>& text, std::size_t n);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_": the rule for
// envelope device ids, peer devices and hub ids.
bool is_device_id(std::string_view text);

bool is_valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Decodes one code point at `pos`, advancing it; an invalid byte yields
// U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace vokar::core
