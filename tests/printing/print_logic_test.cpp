// The port and paper guesses behind printers_list, and the merge of the
// spooler's listing into its records.
#include "printing/print_logic.h"

#include <gtest/gtest.h>

namespace vokar::printing {
namespace {

// Matching ignores case and outer blanks. No value means that the port gives no clue, which is
// different from virtual: PORT1 stays unknown although PORTPROMPT: is virtual. The USB URI with a
// serial= parameter must stay usb, so a bare search for the word serial is not enough.
TEST(ClassifyPort, Table) {
  const struct {
    const char* port;
    std::optional<std::string> connection;
  } cases[] = {
      // Windows port names.
      {"USB001", "usb"},
      {"  usb002  ", "usb"},
      {"DIRECT USB", "usb"},
      {"COM3:", "serial"},
      {"LPT1:", "serial"},
      {"Serial1", "serial"},
      {"BTHENUM", "bluetooth"},
      {"Bluetooth Port", "bluetooth"},
      {"192.168.1.50", "network"},
      {"IP_192.168.1.50", "network"},
      {"WSD-1234", "network"},
      {"http://printer/ipp", "network"},
      {"\\\\server\\Receipt", "network"},
      {"PDF:", "virtual"},
      {"Microsoft Print to PDF", "virtual"},
      {"PORTPROMPT:", "virtual"},
      {"FILE:", "virtual"},
      {"nul:", "virtual"},
      {"OneNote Desktop", "virtual"},
      {"XPSPort:", "virtual"},
      {"PORT1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"9100", std::nullopt},  // a digit, but no dot
      {"us", std::nullopt},
      // CUPS device URIs.
      {"usb://EPSON/TM-T20III?serial=X4JZ", "usb"},
      {"socket://10.0.0.7:9100", "network"},
      {"ipp://printer.local/ipp/print", "network"},
      {"ipps://printer.local/ipp/print", "network"},
      {"lpd://10.0.0.7/queue", "network"},
      {"dnssd://Kitchen._pdl-datastream._tcp.local/", "network"},
      {"serial:/dev/ttyS0?baud=9600", "serial"},
      {"file:/dev/null", "virtual"},
      {"cups-pdf:/", "virtual"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_port(c.port), c.connection) << c.port;
}

// Widths are sorted into three roll classes with inclusive ranges: 48 to 60 mm gives 58, 70 to 82
// gives 80 and 104 to 114 gives 112. The rows on both sides of each edge pin these limits. In
// names such as w227h841 the number is in points, so 227 * 25.4 / 72 is about 80 mm.
TEST(PaperWidthClass, Table) {
  const struct {
    const char* text;
    // Empty when the text holds no usable number or the width lies between the classes, as 100 mm
    // does.
    std::optional<uint32_t> mm;
  } cases[] = {
      {"58mm", 58},
      {"A4", std::nullopt},
      {"Letter", std::nullopt},
      {"w227h841", 80},   // 227 pt = 80 mm
      {"80x3276mm", 80},  // 3276 fits no class; the first number does
      {"100 mm", std::nullopt},
      {"Roll Paper 80 x 297 mm", 80},
      {"72 mm", 80},
      {"Roll x58mm", 58},    // the number after the first x
      {"80 x 297", 80},      // " x " without mm
      {"80", std::nullopt},  // a bare number is no paper size
      {"Roll 112MM", 112},
      {"47mm", std::nullopt},
      {"48mm", 58},
      {"60mm", 58},
      {"61mm", std::nullopt},
      {"69mm", std::nullopt},
      {"70mm", 80},
      {"82mm", 80},
      {"83mm", std::nullopt},
      {"103mm", std::nullopt},
      {"104mm", 112},
      {"114mm", 112},
      {"115mm", std::nullopt},
      {"w164h3000", 58},                // 164 pt = 57.9 mm
      {"w4294967296h1", std::nullopt},  // overflows: no number
      {"99999999999999mm", std::nullopt},
      {"oe_80mm-roll_80x297mm", 80},
      {"oe_58mm-roll_58x3276mm", 58},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(paper_width_class(c.text), c.mm) << c.text;
}

// The first argument is in tenths of a millimetre, so 720 is 72 mm and falls into the 80 class. A
// width that is absent, zero or outside the classes leaves the decision to the form name, and if
// that fails too there is no result.
TEST(PaperWidthClass, DeviceWidthWinsOverTheFormName) {
  EXPECT_EQ(paper_mm_of(720, "A4"), 80u);          // 72 mm
  EXPECT_EQ(paper_mm_of(575, "Letter"), 58u);      // rounds to 58 mm
  EXPECT_EQ(paper_mm_of(2100, "Roll 80mm"), 80u);  // 210 mm fits no class: the name decides
  EXPECT_EQ(paper_mm_of(0, "58mm"), 58u);
  EXPECT_EQ(paper_mm_of(std::nullopt, "A4"), std::nullopt);
}

// The output follows the order of names, not of details. The empty name is dropped, leaving three
// of four, and Other does not appear because a detail record alone does not make a printer.
TEST(InstalledPrinters, ListedNamesTakeTheirFirstDetailRecord) {
  platform::SpoolerListing listing;
  listing.names = {"Receipt", "", "\\\\server\\Bar", "PDF"};
  listing.default_name = "Receipt";
  // Fields are name, port, driver, form name and width in tenths of a millimetre. Receipt occurs
  // twice so that the test can tell the first record (usb) from the second (serial).
  listing.details = {
      {"PDF", "PORTPROMPT:", "Microsoft Print To PDF", "A4", 2100},
      {"Receipt", "USB001", "EPSON TM-T20III", "Roll Paper 80 x 297 mm", std::nullopt},
      {"Receipt", "COM1:", "second record", "", std::nullopt},
      {"Other", "USB002", "", "", std::nullopt},
  };
  auto printers = installed_printers(listing);
  // An assertion, because the lines below index the first three elements.
  ASSERT_EQ(printers.size(), 3u);
  // The record has no device width, so paper_mm 80 is taken from the form name.
  EXPECT_EQ(core::write_json(installed_printer_to_json(printers[0])),
            R"({"name":"Receipt","is_default":true,"connection":"usb","driver":"EPSON TM-T20III",)"
            R"("paper_mm":80,"paper_name":"Roll Paper 80 x 297 mm"})");
  // A connection to a print server: no local record.
  EXPECT_EQ(core::write_json(installed_printer_to_json(printers[1])),
            R"({"name":"\\\\server\\Bar","is_default":false})");
  // Neither 210 mm nor A4 fits a roll class, so paper_mm is left out while paper_name is still
  // reported.
  EXPECT_EQ(core::write_json(installed_printer_to_json(printers[2])),
            R"({"name":"PDF","is_default":false,"connection":"virtual",)"
            R"("driver":"Microsoft Print To PDF","paper_name":"A4"})");

  // A spelling that differs in case alone must not mark a printer as the default.
  listing.default_name = "receipt";  // exact comparison
  EXPECT_FALSE(installed_printers(listing)[0].is_default);
  EXPECT_TRUE(installed_printers({}).empty());
}

}  // namespace
}  // namespace vokar::printing
