// Printer targets: how the web interface names a receipt printer, and the
// validated route the transports work with.
//
// Everything here is pure: a target or payload is checked before any device
// is touched, and a faulty one is answered with one sentence for the shop
// assistant telling what to fix in the printer settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base64.h"
#include "core/expected.h"
#include "core/json.h"

namespace vokar::printing {

// A printer installed in the operating system, reached through its spooler.
struct Spooler {
  std::string name;  // non-empty, trimmed
  friend bool operator==(const Spooler&, const Spooler&) = default;
};

// A serial port (Bluetooth printers paired as a serial port included).
struct Serial {
  std::string port;      // non-empty
  uint32_t baud = 9600;  // 300 to 4,000,000
  friend bool operator==(const Serial&, const Serial&) = default;
};

// A raw TCP socket, usually port 9100.
struct Network {
  std::string host;      // non-empty, no white space, no "/"
  uint16_t port = 9100;  // 1 to 65535
  friend bool operator==(const Network&, const Network&) = default;
};

// A USB printer-class device; at least one of vid, pid, path is present.
struct Usb {
  std::optional<uint16_t> vid;
  std::optional<uint16_t> pid;
  std::optional<std::string> path;
  std::optional<std::string> serial;
  friend bool operator==(const Usb&, const Usb&) = default;
};

using PrinterRoute = std::variant<Spooler, Serial, Network, Usb>;

// Turns the `target` argument into a route, or the sentence that tells what
// is wrong with it. The first failing check decides the sentence.
Expected<PrinterRoute> parse_printer_target(const core::Json& target);

// The route in a few words for the log: "network printer 10.0.0.5 port
// 9100", "serial port /dev/ttyUSB0 at 9600 baud", ...
std::string describe_route(const PrinterRoute& route);

// Payload limits and labels of the commands that decode Base64 documents.
inline constexpr std::size_t kPrintDataLimit = 2'097'152;  // print_raw
inline constexpr std::size_t kDocumentLimit = 20'971'520;  // print_pdf
inline constexpr std::string_view kPrintDataLabel = "print data";
inline constexpr std::string_view kDocumentLabel = "document";

// Decodes canonical standard Base64 (white space allowed only around the
// text) into at most `limit` bytes. Oversized payloads are refused from
// their length before any decoding work is spent on them.
Expected<core::Bytes> decode_payload(std::string_view text, std::string_view label,
                                     std::size_t limit);

}  // namespace vokar::printing
