/*
 * Guesses a printer's connection and paper width from spooler text by trying rules in a fixed
 * order until one gives an answer. installed_printers joins each listed name with its detail
 * record and runs classify_port and paper_mm_of on it; installed_printer_to_json writes the
 * result. A measured width is turned into text and sent through paper_width_class, so measured and
 * named papers share the same bands. What cannot be told stays nullopt.
 */
#include "printing/print_logic.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text.h"

namespace vokar::printing {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The run of decimal digits starting at `pos` as an unsigned 32-bit number;
// `end` is set past the run. nullopt for no digits or an overflow.
std::optional<uint32_t> read_number(std::string_view text, std::size_t pos, std::size_t& end) {
  // 64 bits hold the largest possible step, 4294967295 * 10 + 9, so an overflow of the 32-bit
  // range is noticed before any digits are lost.
  uint64_t value = 0;
  bool overflow = false;
  end = pos;
  while (end < text.size() && is_digit(text[end])) {
    value = value * 10 + static_cast<uint64_t>(text[end] - '0');
    if (value > std::numeric_limits<uint32_t>::max()) {
      overflow = true;
      value = std::numeric_limits<uint32_t>::max();  // keep scanning the run without wrapping
    }
    ++end;
  }
  if (end == pos || overflow) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The bands include both ends, and the gaps between them give nullopt: 48, 58 and 60 are class 58,
// 72 is class 80, while 61 and 210 are no receipt width.
std::optional<uint32_t> width_class(std::optional<uint32_t> mm) {
  if (!mm) return std::nullopt;
  if (*mm >= 48 && *mm <= 60) return 58u;
  if (*mm >= 70 && *mm <= 82) return 80u;
  if (*mm >= 104 && *mm <= 114) return 112u;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> classify_port(std::string_view port) {
  // Trimmed and lower-cased once, so the prefixes below must be written in lower case: " COM3: "
  // is tested as "com3:".
  const std::string p = core::ascii_lower(core::trim(port));
  if (p.empty()) return std::nullopt;
  const bool long_enough = p.size() >= 3;
  if (long_enough && starts_with_any(p, {"usb", "direct usb"})) return "usb";
  if (long_enough && starts_with_any(p, {"com", "serial", "lpt"})) return "serial";
  if (long_enough && starts_with_any(p, {"bth", "bluetooth"})) return "bluetooth";
  if (long_enough && starts_with_any(p, {"ip_", "socket:", "ipp", "lpd:", "dnssd:", "wsd", "http"}))
    return "network";
  // Two backslashes start a UNC path, the form of a shared printer's name.
  if (p.starts_with("\\\\")) return "network";
  // The standard TCP/IP port monitor names its ports after the address.
  if (is_digit(p.front()) && p.find('.') != std::string::npos) return "network";
  if (starts_with_any(p, {"portprompt", "file", "nul"}) || p.find("pdf") != std::string::npos ||
      starts_with_any(p, {"onenote", "xps"}))
    return "virtual";
  return std::nullopt;
}

std::optional<uint32_t> paper_width_class(std::string_view text) {
  const std::string t = core::ascii_lower(text);
  std::size_t end = 0;

  // A number between the first "x" and "mm" ("Roll x80mm").
  if (auto x = t.find('x'); x != std::string::npos) {
    // Only the first "x" is tried, and the digits must follow it directly. In "80 x 297 mm" a
    // space follows, so this rule gives nothing and the next one reads the 80. An "x" at the very
    // end simply finds no digits.
    auto n = read_number(t, x + 1, end);
    if (n && std::string_view(t).substr(end).starts_with("mm"))
      if (auto c = width_class(n)) return c;
  }

  // "Roll Paper 80 x 297 mm", "58mm": the first number.
  if (auto d = std::find_if(t.begin(), t.end(), is_digit); d != t.end()) {
    auto n = read_number(t, static_cast<std::size_t>(d - t.begin()), end);
    // The number counts only if the text also looks like a measurement; "letter 80" has neither
    // "mm" nor " x " and is passed over.
    if (t.find("mm") != std::string::npos || t.find(" x ") != std::string::npos)
      if (auto c = width_class(n)) return c;
  }

  // PostScript-style custom sizes "w227h841": the width in points.
  if (t.size() > 1 && t[0] == 'w' && is_digit(t[1])) {
    if (auto points = read_number(t, 1, end)) {
      // A point is 1/72 inch, so this is points * 25.4 / 72 scaled by ten to stay in integers,
      // with half the divisor added to round. For "w227h841": 227 * 254 + 360 = 58018, and 58018 /
      // 720 = 80.
      uint64_t mm = (uint64_t{*points} * 254 + 360) / 720;
      if (mm <= std::numeric_limits<uint32_t>::max())
        if (auto c = width_class(static_cast<uint32_t>(mm))) return c;
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> paper_mm_of(std::optional<uint32_t> width_tenths_mm,
                                    std::string_view paper_name) {
  if (width_tenths_mm && *width_tenths_mm > 0) {
    // Rounds tenths to whole millimetres: 575 gives 58. The " mm" suffix is needed for
    // paper_width_class to accept the number. A width outside the bands, such as 2100, falls
    // through to the name, as does a zero.
    uint64_t mm = (uint64_t{*width_tenths_mm} + 5) / 10;
    if (auto c = paper_width_class(std::to_string(mm) + " mm")) return c;
  }
  return paper_width_class(paper_name);
}

std::vector<InstalledPrinter> installed_printers(const platform::SpoolerListing& listing) {
  std::vector<InstalledPrinter> out;
  for (const auto& name : listing.names) {
    if (name.empty()) continue;
    InstalledPrinter p;
    p.name = name;
    // The comparison is exact, including case; without a default name no entry is marked.
    p.is_default = listing.default_name && *listing.default_name == name;
    auto d = std::find_if(listing.details.begin(), listing.details.end(),
                          [&](const platform::SpoolerPrinterDetails& x) { return x.name == name; });
    if (d != listing.details.end()) {
      p.connection = classify_port(d->port);
      // Empty spooler texts stay absent, so the JSON omits the key instead of carrying "".
      if (!d->driver.empty()) p.driver = d->driver;
      if (!d->paper_name.empty()) p.paper_name = d->paper_name;
      p.paper_mm = paper_mm_of(d->paper_width_tenths_mm, d->paper_name);
    }
    out.push_back(std::move(p));
  }
  return out;
}

core::OrderedJson installed_printer_to_json(const InstalledPrinter& printer) {
  core::OrderedJson o = core::OrderedJson::object();
  o["name"] = printer.name;
  o["is_default"] = printer.is_default;
  if (printer.connection) o["connection"] = *printer.connection;
  if (printer.driver) o["driver"] = *printer.driver;
  if (printer.paper_mm) o["paper_mm"] = *printer.paper_mm;
  if (printer.paper_name) o["paper_name"] = *printer.paper_name;
  return o;
}

}  // namespace vokar::printing
