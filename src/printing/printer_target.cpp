/*
 * Turns a JSON printer target into a checked PrinterRoute, decodes the base64 payload of a job and
 * puts a route into words. parse_printer_target chooses a parser by kind, and the parsers read
 * members through text_member and whole_member. Both treat blank text as absent, so defaults and
 * "not given" messages cover blank fields too. The first problem found ends the work and travels
 * up as a finished sentence for the user. No device or address is contacted here.
 */
#include "printing/printer_target.h"

#include <cstdio>
#include <limits>

#include "core/text.h"

namespace vokar::printing {
namespace {

using core::Json;

// A text member: present only when it is a string that is not blank.
std::optional<std::string> text_member(const Json& target, const char* key) {
  auto it = target.find(key);
  // A value of another type counts as absent rather than wrong: a host given as the number 5 leads
  // to the "No printer address was given" message.
  if (it == target.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = core::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Copied because the trimmed view points into the target's own string.
  return std::string(trimmed);
}

// Decimal digits with an optional single sign, in the signed 64-bit range.
std::optional<int64_t> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches empty text as well as a lone sign. In "--5" the second sign is still there and fails
  // the digit test below.
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before multiplying, since signed overflow is undefined. kMin / 10 is
    // -922337203685477580 and -(kMin % 10) is 8, so at exactly that value a further 8 still fits
    // and a 9 is refused.
    if (value < kMin / 10 || (value == kMin / 10 && digit > -(kMin % 10))) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // 9223372036854775808 without a minus sign lands on kMin, which has no positive counterpart in
  // 64 bits, so it must be refused before the negation.
  if (value == kMin) return std::nullopt;
  return -value;
}

// A whole-number member: nullopt when absent, the value, or the refusal.
Expected<std::optional<int64_t>> whole_member(const Json& target, const char* key,
                                              std::string_view label) {
  auto refuse = [&] {
    return unexpected("The " + std::string(label) + " must be a whole number.");
  };
  auto it = target.find(key);
  // Null counts as absent, like blank text below, so a cleared field gets the caller's default
  // instead of a refusal.
  if (it == target.end() || it->is_null()) return std::optional<int64_t>();
  if (it->is_string()) {
    std::string_view trimmed = core::trim(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::optional<int64_t>();
    auto n = parse_decimal(trimmed);
    if (!n) return refuse();
    return std::optional<int64_t>(*n);
  }
  if (auto n = core::as_int64(*it)) return std::optional<int64_t>(*n);
  return refuse();
}

Expected<PrinterRoute> parse_tcp(const Json& target) {
  auto host = text_member(target, "host");
  if (!host)
    return unexpected(std::string(
        "No printer address was given. Enter the printer's IP address in printer settings."));
  if (core::contains_white_space(*host) || host->find('/') != std::string::npos)
    return unexpected("\"" + *host +
                      "\" is not a valid printer address. Enter an IP address like 192.168.1.50.");
  auto port = whole_member(target, "port", "port number");
  if (!port) return unexpected(port.error());
  int64_t p = port->value_or(9100);
  // The range is checked on the 64-bit value, before the cast: 65537 cast to uint16_t would become
  // port 1.
  if (p < 1 || p > 65535)
    return unexpected("The port " + std::to_string(p) +
                      " is not valid. Network receipt printers normally use port 9100.");
  return PrinterRoute(Network{*host, static_cast<uint16_t>(p)});
}

Expected<std::optional<uint16_t>> usb_id(const Json& target, const char* key,
                                         std::string_view label) {
  auto id = whole_member(target, key, label);
  if (!id) return unexpected(id.error());
  // The outer result says whether the member could be read, the inner optional whether it was
  // there. An id of 0 is kept as a given id, not treated as absent.
  if (!*id) return std::optional<uint16_t>();
  if (**id < 0 || **id > 65535)
    return unexpected("The USB " + std::string(label) +
                      " is not valid. Find the printer again in printer settings.");
  return std::optional<uint16_t>(static_cast<uint16_t>(**id));
}

Expected<PrinterRoute> parse_usb(const Json& target) {
  auto vid = usb_id(target, "vid", "vendor id");
  if (!vid) return unexpected(vid.error());
  auto pid = usb_id(target, "pid", "product id");
  if (!pid) return unexpected(pid.error());
  auto path = text_member(target, "path");
  // A vendor id, a product id or a path is enough on its own. A serial number is not: a target
  // with nothing else is refused.
  if (!*vid && !*pid && !path)
    return unexpected(std::string(
        "The USB printer was not identified. Find the printer again in printer settings."));
  return PrinterRoute(Usb{*vid, *pid, std::move(path), text_member(target, "serial")});
}

Expected<PrinterRoute> parse_serial(const Json& target) {
  auto port = text_member(target, "port");
  if (!port)
    return unexpected(
        std::string("No serial port was given. Pick the printer's port in printer settings."));
  auto baud = whole_member(target, "baud", "baud rate");
  if (!baud) return unexpected(baud.error());
  int64_t b = baud->value_or(9600);
  // Both limits are allowed, and the check comes before the narrowing to 32 bits. An absent rate
  // has already become 9600.
  if (b < 300 || b > 4'000'000)
    return unexpected("The baud rate " + std::to_string(b) +
                      " is not valid. Most receipt printers use 9600, 19200, 38400 or 115200.");
  return PrinterRoute(Serial{*port, static_cast<uint32_t>(b)});
}

}  // namespace

Expected<PrinterRoute> parse_printer_target(const Json& target) {
  if (!target.is_object())
    return unexpected(std::string("No printer was chosen. Pick a printer in printer settings."));
  // A missing, blank or non-text kind comes out as an empty string and shares one message.
  // Lower-casing lets "TCP" select parse_tcp.
  std::string kind = core::ascii_lower(text_member(target, "kind").value_or(""));
  if (kind.empty())
    return unexpected(std::string(
        "The printer connection type is missing. Set up the printer again in printer settings."));
  if (kind == "os") {
    auto name = text_member(target, "name");
    if (!name)
      return unexpected(
          std::string("No printer name was given. Pick a printer in printer settings."));
    // The name is not compared with the installed printers here.
    return PrinterRoute(Spooler{*name});
  }
  if (kind == "tcp") return parse_tcp(target);
  if (kind == "usb") return parse_usb(target);
  if (kind == "serial") return parse_serial(target);
  return unexpected("The printer connection type \"" + kind +
                    "\" is not supported on this computer.");
}

Expected<core::Bytes> decode_payload(std::string_view text, std::string_view label,
                                     std::size_t limit) {
  const std::string name(label);
  auto empty = [&] {
    return unexpected("There was nothing to print (the " + name + " was empty).");
  };
  // The message gives whole megabytes by integer division, so it is exact only for limits that are
  // multiples of 1'048'576.
  auto too_large = [&] {
    return unexpected("The " + name + " is too large to print (limit is " +
                      std::to_string(limit / 1'048'576) + " MB).");
  };
  std::string_view trimmed = core::trim(text);
  if (trimmed.empty()) return empty();
  // Four base64 characters hold at most three bytes, so an oversized payload is refused before
  // memory is spent on decoding it. The slack of 3 allows for padding: with a limit of 4, eight
  // characters (6) pass, since they may hold just 4 bytes, and twelve (9) are refused.
  if (limit + 3 < trimmed.size() / 4 * 3) return too_large();
  auto bytes = core::base64_decode(trimmed);
  if (!bytes) return unexpected("The " + name + " could not be read (it was not valid base64).");
  if (bytes->empty()) return empty();
  // The exact check, for what the estimate let through: with a limit of 4, eight unpadded
  // characters decode to 6 bytes and stop here.
  if (bytes->size() > limit) return too_large();
  return std::move(*bytes);
}

std::string describe_route(const PrinterRoute& route) {
  // One overload for each kind of route; std::visit does not compile when an alternative has none,
  // so a new route type needs its wording here.
  struct Describe {
    std::string operator()(const Spooler& s) const { return "printer \"" + s.name + "\""; }
    std::string operator()(const Serial& s) const {
      return "serial port " + s.port + " at " + std::to_string(s.baud) + " baud";
    }
    std::string operator()(const Network& n) const {
      return "network printer " + n.host + " port " + std::to_string(n.port);
    }
    std::string operator()(const Usb& u) const {
      auto hex = [](uint16_t v) {
        char text[8];
        // A 16-bit value fills at most four hex digits plus the terminator, which fits the buffer.
        // Zeros pad short ids: 0x4B8 reads "04b8".
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
        return std::string(text);
      };
      std::string text = "USB printer";
      // Only the parts that were given are added. The serial number is left out of the text
      // although the route carries it.
      if (u.vid) text += " vid " + hex(*u.vid);
      if (u.pid) text += " pid " + hex(*u.pid);
      if (u.path) text += " " + *u.path;
      return text;
    }
  };
  return std::visit(Describe{}, route);
}

}  // namespace vokar::printing
