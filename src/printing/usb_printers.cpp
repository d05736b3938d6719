/*
 * Builds a printer record from what the system reports about a USB device, and finds the record
 * that a route refers to. make_usb_printer prefers reported facts, falls back to pieces of the
 * device path, and derives the key and display name from the result. Matching is tolerant: an ID
 * or serial number missing on either side does not rule a device out. The functions keep no state,
 * so a record is only as current as the facts it came from.
 */
#include "printing/usb_printers.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"

namespace vokar::printing {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> non_empty_trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = core::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string_view trim_nuls(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string hex4(uint16_t id) {
  // Four digits and the closing NUL fit easily. Leading zeros are kept, so 0x4B becomes "004b".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(id));
  return buf;
}

std::optional<uint16_t> usb_id_from_path(std::string_view path, std::string_view tag) {
  // Only the path is lowered, so the tag must be given in lower case.
  std::string lower = core::ascii_lower(path);
  auto at = lower.find(tag);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at + tag.size();
  if (lower.size() < start + 4) return std::nullopt;
  // Exactly four hex digits are read after the first occurrence of the tag. With "vid_",
  // "VID_1A2B" gives 0x1A2B, while "vid_1a2&" fails at the "&". Four digits always fit the 16-bit
  // result.
  unsigned value = 0;
  for (std::size_t i = start; i < start + 4; ++i) {
    int d = hex_digit(lower[i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<uint16_t>(value);
}

std::optional<std::string> usb_serial_from_path(std::string_view path) {
  std::size_t first = path.find('#');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = path.find('#', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::size_t end = path.find('#', second + 1);
  // Takes the piece between the second and third "#", or up to the end when there is no third:
  // "a#b#SN1#c" gives "SN1".
  std::string_view third = path.substr(
      second + 1, end == std::string_view::npos ? std::string_view::npos : end - second - 1);
  third = core::trim(third);
  // Windows puts an ID of its own, containing "&", in this place when a device has no serial
  // number, so such a piece is rejected.
  if (third.empty() || third.find('&') != std::string_view::npos) return std::nullopt;
  return std::string(third);
}

std::optional<std::string> device_id_from_reply(std::span<const uint8_t> reply) {
  std::size_t n = std::min<std::size_t>(1024, reply.size());
  if (n <= 2) return std::nullopt;
  // The reply starts with its length, high byte first, and that length includes these two bytes:
  // 0x00 0x33 means 51, so 49 bytes of text. A length below 3 or beyond the bytes at hand is
  // ignored, and the text then runs to the end of the reply, or to 1024 bytes.
  std::size_t length = static_cast<std::size_t>(reply[0]) << 8 | reply[1];
  if (length >= 3 && length <= n) n = length;
  std::string_view text(reinterpret_cast<const char*>(reply.data()) + 2, n - 2);
  return core::to_valid_utf8(text);
}

DeviceIdFields parse_device_id(std::string_view device_id) {
  DeviceIdFields fields;
  std::size_t pos = 0;
  // The last piece needs no ";": pos then becomes size() + 1 and ends the loop. A closing ";"
  // leaves one empty piece, which substr permits and the colon check skips.
  while (pos <= device_id.size()) {
    std::size_t end = device_id.find(';', pos);
    if (end == std::string_view::npos) end = device_id.size();
    std::string_view piece = device_id.substr(pos, end - pos);
    pos = end + 1;
    std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = core::ascii_upper(core::trim(piece.substr(0, colon)));
    // The second trim removes white space that was hidden behind NUL padding. Only the first colon
    // splits the piece, so a value may contain more of them.
    std::string_view value = core::trim(trim_nuls(core::trim(piece.substr(colon + 1))));
    if (value.empty()) continue;
    std::optional<std::string>* slot = nullptr;
    if (key == "MFG" || key == "MANUFACTURER")
      slot = &fields.manufacturer;
    else if (key == "MDL" || key == "MODEL")
      slot = &fields.model;
    else if (key == "CMD" || key == "COMMAND SET")
      slot = &fields.command_set;
    // The first non-empty value wins: "MFG:A;MANUFACTURER:B" keeps "A".
    if (slot && !*slot) *slot = std::string(value);
  }
  return fields;
}

std::string usb_display_name(const std::optional<std::string>& manufacturer,
                             const std::optional<std::string>& model, std::optional<uint16_t> vid,
                             std::optional<uint16_t> pid) {
  auto m = non_empty_trimmed(manufacturer);
  auto d = non_empty_trimmed(model);
  if (m && d) {
    // Avoids naming the maker twice: "Acme" with "ACME P80" gives "ACME P80", while "Acme" with
    // "P80" gives "Acme P80".
    if (core::ascii_lower(*d).starts_with(core::ascii_lower(*m))) return *d;
    return *m + " " + *d;
  }
  if (m) return *m + " printer";
  if (d) return *d;
  if (vid && pid) return "USB printer " + hex4(*vid) + ":" + hex4(*pid);
  return "USB printer";
}

std::string usb_key(std::optional<uint16_t> vid, std::optional<uint16_t> pid,
                    const std::optional<std::string>& serial, std::string_view path) {
  // With both IDs known the key leaves the path out, so it stays the same when the path changes,
  // for example "usb:1a2b:004b:SN1".
  if (vid && pid) {
    std::string key = "usb:" + hex4(*vid) + ":" + hex4(*pid);
    if (serial && !serial->empty()) key += ":" + *serial;
    return key;
  }
  return "usb:" + std::string(path);
}

UsbPrinter make_usb_printer(const platform::UsbDeviceFacts& facts) {
  UsbPrinter p;
  p.path = facts.path;
  p.vid = facts.vid ? facts.vid : usb_id_from_path(facts.path, "vid_");
  p.pid = facts.pid ? facts.pid : usb_id_from_path(facts.path, "pid_");
  // The path is searched only when no serial number was reported at all; a reported but blank one
  // leaves the field empty.
  p.serial = facts.serial ? non_empty_trimmed(facts.serial) : usb_serial_from_path(facts.path);
  DeviceIdFields id;
  if (facts.device_id_reply) {
    if (auto text = device_id_from_reply(*facts.device_id_reply)) id = parse_device_id(*text);
  }
  p.manufacturer = id.manufacturer;
  p.model = id.model ? id.model : non_empty_trimmed(facts.description);
  p.command_set = id.command_set;
  // The key and name are built from the fields set above, so they must come last.
  p.key = usb_key(p.vid, p.pid, p.serial, p.path);
  p.name = usb_display_name(p.manufacturer, p.model, p.vid, p.pid);
  return p;
}

// A value excludes a device only when both sides have it and they differ. After that, one ID in
// the route is enough to match. A route without IDs needs an equal path; a serial number alone
// matches nothing.
bool usb_matches(const UsbPrinter& device, const Usb& route) {
  if (route.vid && device.vid && *route.vid != *device.vid) return false;
  if (route.pid && device.pid && *route.pid != *device.pid) return false;
  if (route.serial && !route.serial->empty() && device.serial && !device.serial->empty() &&
      *route.serial != *device.serial)
    return false;
  if (route.vid || route.pid) return true;
  return route.path && !device.path.empty() && *route.path == device.path;
}

// The first pass prefers the device at the route's own path, which tells identical models apart.
// The second takes the first match in list order, which finds a device whose path has changed. The
// result points into devices, or is null when nothing matches.
const UsbPrinter* choose_usb_device(const std::vector<UsbPrinter>& devices, const Usb& route) {
  if (route.path) {
    for (const UsbPrinter& d : devices)
      if (d.path == *route.path && usb_matches(d, route)) return &d;
  }
  for (const UsbPrinter& d : devices)
    if (usb_matches(d, route)) return &d;
  return nullptr;
}

// Unknown values are written as null, so every record has the same members.
core::OrderedJson usb_printer_to_json(const UsbPrinter& p) {
  auto text = [](const std::optional<std::string>& t) {
    return t ? core::OrderedJson(*t) : core::OrderedJson(nullptr);
  };
  auto id = [](std::optional<uint16_t> v) {
    return v ? core::OrderedJson(*v) : core::OrderedJson(nullptr);
  };
  core::OrderedJson out = core::OrderedJson::object();
  out["key"] = p.key;
  out["name"] = p.name;
  out["manufacturer"] = text(p.manufacturer);
  out["model"] = text(p.model);
  out["vid"] = id(p.vid);
  out["pid"] = id(p.pid);
  out["serial"] = text(p.serial);
  out["path"] = p.path;
  out["command_set"] = text(p.command_set);
  return out;
}

}  // namespace vokar::printing
