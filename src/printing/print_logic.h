// Printing helpers for the printer settings screen: how an installed printer
// is connected, guessed from its port, and which receipt width its paper
// has, guessed from its paper settings; and the printers_list records built
// from the spooler's listing.
//
// All pure: the spooler listing itself is a platform facility
// (platform/spooler.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/spooler.h"

namespace vokar::printing {

// "usb", "serial", "bluetooth", "network" or "virtual" from a port name
// (Windows: "USB001", "COM3:", "IP_192.168.1.50", "PORTPROMPT:"; CUPS: the
// queue's device URI, "socket://…", "usb://…", "serial:/dev/ttyS0"...);
// nullopt when the port says nothing. Parallel ports count as "serial".
std::optional<std::string> classify_port(std::string_view port);

// 58, 80 or 112 from a paper or form name ("Roll Paper 80 x 297 mm",
// "58mm", "w227h841"); nullopt when the name names no receipt width.
std::optional<uint32_t> paper_width_class(std::string_view text);

// The class of a paper of known width (tenths of a millimetre, as a
// devmode gives it), falling back to the paper's name.
std::optional<uint32_t> paper_mm_of(std::optional<uint32_t> width_tenths_mm,
                                    std::string_view paper_name);

// One entry of printers_list; absent members are left out of the JSON.
struct InstalledPrinter {
  std::string name;
  bool is_default = false;
  std::optional<std::string> connection;
  std::optional<std::string> driver;
  std::optional<uint32_t> paper_mm;
  std::optional<std::string> paper_name;

  friend bool operator==(const InstalledPrinter&, const InstalledPrinter&) = default;
};

// The entries of a spooler listing: every listed name that is not empty, in
// the spooler's order, with the details of the first detail record of
// exactly the same name (none for printers without one, such as
// connections to a print server).
std::vector<InstalledPrinter> installed_printers(const platform::SpoolerListing& listing);

core::OrderedJson installed_printer_to_json(const InstalledPrinter& printer);

}  // namespace vokar::printing
