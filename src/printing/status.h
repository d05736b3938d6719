// Printer status: what the real-time status replies of an ESC/POS printer
// (DLE EOT 1, 2 and 4) say about it, and the fixed answers for printers that
// are not asked or cannot be reached.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vokar::printing {

// The three real-time requests, in the order they are sent.
inline constexpr std::array<uint8_t, 3> kDleEot1{0x10, 0x04, 0x01};  // printer status
inline constexpr std::array<uint8_t, 3> kDleEot2{0x10, 0x04, 0x02};  // off-line cause
inline constexpr std::array<uint8_t, 3> kDleEot4{0x10, 0x04, 0x04};  // roll paper sensor

struct PrinterStatus {
  std::string state;  // "ready", "attention", "offline" or "unknown"
  bool reachable = true;
  std::optional<bool> online;
  std::optional<bool> cover_open;
  std::string paper;  // "ok", "near_end", "out" or "unknown"
  std::optional<std::string> detail;

  friend bool operator==(const PrinterStatus&, const PrinterStatus&) = default;
};

// The byte read for each request, when one was read. Bytes that are not
// valid status bytes are kept here and ignored by the decoder.
struct StatusReplies {
  std::optional<uint8_t> r1;
  std::optional<uint8_t> r2;
  std::optional<uint8_t> r4;
};

// Every real-time status byte has bits 1 and 4 set and bits 0 and 7 clear;
// anything else is line noise or an answer to something else.
constexpr bool is_valid_status_reply(uint8_t b) {
  return (b & 0x93) == 0x12;
}

PrinterStatus decode_status_bytes(const StatusReplies& replies);

// The printer is there but is not asked (spooler, USB) or does not answer.
PrinterStatus status_not_reported(std::string detail);
// The printer could not be found, reached or opened.
PrinterStatus status_unreachable(std::string detail);

// The status as the command's result, members in their fixed order; a
// missing detail is left out.
core::OrderedJson status_to_json(const PrinterStatus& status);

}  // namespace vokar::printing
