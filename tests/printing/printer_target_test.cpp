/*
 * Checks how a JSON printer target becomes a typed route, and how Base64 text becomes the bytes to
 * print. Target texts pass through parse() into parse_printer_target(), which gives either a route
 * that is compared by value or a sentence meant for the user. When a target has several faults,
 * the first one in a fixed order decides the sentence. decode_payload() takes a label and a limit,
 * so the same checks serve print data and documents with different wording and sizes. The cases
 * sit in tables that share no state between tests.
 */
#include "printing/printer_target.h"

#include <gtest/gtest.h>

#include <string>

namespace vokar::printing {
namespace {

using core::Json;

// value() throws on malformed JSON, so a typing error in a table row fails the test and cannot
// pass for a refused target.
Json parse(const char* text) {
  return core::parse_json(text).value();
}

// The route is a variant, so comparing it checks the connection type together with its fields.
struct RouteCase {
  const char* target;
  PrinterRoute route;
};

// The kind is trimmed and compared without case. An absent, null or blank port means 9100, and an
// absent baud means 9600. Numbers may also be text with blanks and one plus sign around them.
// Fields of other kinds are ignored: the os row carries a numeric host and still succeeds. A host
// that contains a colon is kept whole, next to the separate port.
TEST(ParsePrinterTarget, BuildsRoutes) {
  // The limits are inclusive: port 65535, baud 300 and 4000000, vid 0 and pid 65535 all pass. In
  // the Usb values path comes before serial, and a blank path or serial counts as absent. One USB
  // detail out of vid or path is enough.
  const RouteCase cases[] = {
      {R"({"kind":"  TCP ","host":"192.168.1.50"})", Network{"192.168.1.50", 9100}},
      {R"({"kind":"tcp","host":"192.168.1.50","port":9100})", Network{"192.168.1.50", 9100}},
      {R"({"kind":"tcp","host":"192.168.1.50","port":"9100"})", Network{"192.168.1.50", 9100}},
      {R"({"kind":"tcp","host":"192.168.1.50","port":" +9100 "})", Network{"192.168.1.50", 9100}},
      {R"({"kind":"tcp","host":" printer.local ","port":null})", Network{"printer.local", 9100}},
      {R"({"kind":"tcp","host":"192.168.1.50","port":"  "})", Network{"192.168.1.50", 9100}},
      {R"({"kind":"tcp","host":"10.0.0.5:9100","port":1})", Network{"10.0.0.5:9100", 1}},
      {R"({"kind":"tcp","host":"h","port":65535})", Network{"h", 65535}},
      {R"({"kind":"Os","name":"  Receipt 80  ","host":5})", Spooler{"Receipt 80"}},
      {R"({"kind":"serial","port":"COM3"})", Serial{"COM3", 9600}},
      {R"({"kind":"serial","port":"/dev/ttyS0","baud":300})", Serial{"/dev/ttyS0", 300}},
      {R"({"kind":"serial","port":"COM3","baud":"4000000"})", Serial{"COM3", 4000000}},
      {R"({"kind":"usb","vid":1208})", Usb{1208, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"kind":"usb","vid":"0","pid":65535,"serial":" S1 ","path":"  "})",
       Usb{0, 65535, std::nullopt, "S1"}},
      {R"({"kind":"usb","path":"\\\\?\\usb#vid_04b8","serial":""})",
       Usb{std::nullopt, std::nullopt, R"(\\?\usb#vid_04b8)", std::nullopt}},
  };
  for (const RouteCase& c : cases) {
    auto route = parse_printer_target(parse(c.target));
    // The assertion guards the dereference below. Its message is evaluated on failure alone, which
    // matters because error() may be read only when there is no route.
    ASSERT_TRUE(route.has_value()) << c.target << " -> " << route.error();
    EXPECT_EQ(*route, c.route) << c.target;
  }
}

// A null message means that the expected sentence contains the offending value or a shared ending,
// and is taken from the second table in the test.
struct RefusalCase {
  const char* target;
  const char* message;
};

// Order matters where a target has two faults. With kind tcp, no host and port "x", the missing
// address is reported, not the port. With a vid of {} and a pid of 70000, the vendor id is
// reported first.
TEST(ParsePrinterTarget, RefusesWithTheSentenceOfTheFirstFault) {
  // These are sentence endings; the refused value goes in front, as in "The port 0" followed by
  // this text.
  const std::string kPort = " is not valid. Network receipt printers normally use port 9100.";
  const std::string kBaud =
      " is not valid. Most receipt printers use 9600, 19200, 38400 or 115200.";
  const std::string kAddress =
      " is not a valid printer address. Enter an IP address like 192.168.1.50.";
  const std::string kPortWhole = "The port number must be a whole number.";
  const std::string kVendor =
      "The USB vendor id is not valid. Find the printer again in printer settings.";
  // Two port sentences are kept apart. Integers out of range, such as 0, 65536 and "-5", are
  // quoted back. Anything that is not an integer, including 9100.0, 1e3 and true, must be a whole
  // number. The text 9223372036854775808 is one more than a signed 64-bit integer can hold and
  // gets that second sentence as well. A USB serial number alone does not identify a printer.
  const RefusalCase cases[] = {
      {R"("tcp")", "No printer was chosen. Pick a printer in printer settings."},
      {R"([{"kind":"tcp"}])", "No printer was chosen. Pick a printer in printer settings."},
      {"null", "No printer was chosen. Pick a printer in printer settings."},
      {R"({"kind":9100})",
       "The printer connection type is missing. Set up the printer again in printer settings."},
      {R"({"kind":"   "})",
       "The printer connection type is missing. Set up the printer again in printer settings."},
      {R"({"kind":" Bluetooth "})",
       "The printer connection type \"bluetooth\" is not supported on this computer."},
      {R"({"kind":"os","name":" "})",
       "No printer name was given. Pick a printer in printer settings."},
      {R"({"kind":"tcp","port":"x"})",
       "No printer address was given. Enter the printer's IP address in printer settings."},
      {R"({"kind":"tcp","host":"192.168.1.50/ipp"})", nullptr},
      {R"({"kind":"tcp","host":" 192.168 .1.50 "})", nullptr},
      {R"({"kind":"tcp","host":"h","port":0})", nullptr},
      {R"({"kind":"tcp","host":"h","port":65536})", nullptr},
      {R"({"kind":"tcp","host":"h","port":-1})", nullptr},
      {R"({"kind":"tcp","host":"h","port":"-5"})", nullptr},
      {R"({"kind":"tcp","host":"h","port":9100.5})", nullptr},
      {R"({"kind":"tcp","host":"h","port":9100.0})", nullptr},
      {R"({"kind":"tcp","host":"h","port":1e3})", nullptr},
      {R"({"kind":"tcp","host":"h","port":"91 00"})", nullptr},
      {R"({"kind":"tcp","host":"h","port":"+"})", nullptr},
      {R"({"kind":"tcp","host":"h","port":"++1"})", nullptr},
      {R"({"kind":"tcp","host":"h","port":true})", nullptr},
      {R"({"kind":"tcp","host":"h","port":[9100]})", nullptr},
      {R"({"kind":"tcp","host":"h","port":"9223372036854775808"})", nullptr},
      {R"({"kind":"tcp","host":"h","port":18446744073709551615})", nullptr},
      {R"({"kind":"serial","baud":1})",
       "No serial port was given. Pick the printer's port in printer settings."},
      {R"({"kind":"serial","port":"COM3","baud":299})", nullptr},
      {R"({"kind":"serial","port":"COM3","baud":4000001})", nullptr},
      {R"({"kind":"serial","port":"COM3","baud":"fast"})", "The baud rate must be a whole number."},
      {R"({"kind":"usb","serial":"S1"})",
       "The USB printer was not identified. Find the printer again in printer settings."},
      {R"({"kind":"usb","vid":65536})", nullptr},
      {R"({"kind":"usb","vid":-1,"pid":-1})", nullptr},
      {R"({"kind":"usb","vid":1,"pid":70000})",
       "The USB product id is not valid. Find the printer again in printer settings."},
      {R"({"kind":"usb","vid":{},"pid":70000})", "The vendor id must be a whole number."},
      {R"({"kind":"usb","pid":"0x10"})", "The product id must be a whole number."},
  };
  // One sentence for each null message above, in the same order. A new null row needs its sentence
  // at the matching position, or the later rows are compared with the wrong text.
  const std::string expected_nullptr_messages[] = {
      "\"192.168.1.50/ipp\"" + kAddress,
      "\"192.168 .1.50\"" + kAddress,
      "The port 0" + kPort,
      "The port 65536" + kPort,
      "The port -1" + kPort,
      "The port -5" + kPort,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      kPortWhole,
      "The baud rate 299" + kBaud,
      "The baud rate 4000001" + kBaud,
      kVendor,
      kVendor,
  };
  // Advances on null rows alone, so it counts the sentences used, not the cases.
  std::size_t next = 0;
  for (const RefusalCase& c : cases) {
    auto route = parse_printer_target(parse(c.target));
    ASSERT_FALSE(route.has_value()) << c.target;
    std::string expected = c.message ? std::string(c.message) : expected_nullptr_messages[next++];
    EXPECT_EQ(route.error(), expected) << c.target;
  }
  // A sentence left over means that the two tables no longer match.
  EXPECT_EQ(next, std::size(expected_nullptr_messages));
}

TEST(ParsePrinterTarget, UnicodeWhiteSpaceCountsAsBlank) {
  // A no-break space pasted around the host is trimmed; one inside is refused.
  auto route = parse_printer_target(parse("{\"kind\":\"tcp\",\"host\":\"\u00a010.0.0.9\u00a0\"}"));
  ASSERT_TRUE(route.has_value());
  EXPECT_EQ(std::get<Network>(*route).host, "10.0.0.9");
  auto inner = parse_printer_target(parse("{\"kind\":\"tcp\",\"host\":\"10.0\u00a0.0.9\"}"));
  ASSERT_FALSE(inner.has_value());
}

// Outer white space is trimmed, but a line break inside the text is refused, as is the URL-safe
// alphabet with - and _. AB== is refused because its unused low bits are not zero: it would
// otherwise yield the same byte as AA==, and one payload would have two spellings.
TEST(DecodePayload, EnforcesCanonicalBase64AndLimits) {
  EXPECT_EQ(decode_payload("  AA==\n", kPrintDataLabel, kPrintDataLimit).value(), core::Bytes{0});
  struct Case {
    std::string text;
    const char* message;
  };
  // Blank text gets the nothing-to-print sentence, while ==== is padding without data and counts
  // as unreadable.
  const Case cases[] = {
      {"   ", "There was nothing to print (the print data was empty)."},
      {"", "There was nothing to print (the print data was empty)."},
      {"====", "The print data could not be read (it was not valid base64)."},
      {"AA", "The print data could not be read (it was not valid base64)."},
      {"AB==", "The print data could not be read (it was not valid base64)."},
      {"AAAA\nAAAA", "The print data could not be read (it was not valid base64)."},
      {"AA-_", "The print data could not be read (it was not valid base64)."},
  };
  for (const Case& c : cases) {
    auto r = decode_payload(c.text, kPrintDataLabel, kPrintDataLimit);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// The limit applies to the decoded bytes and is inclusive.
TEST(DecodePayload, AcceptsExactlyTheLimit) {
  std::string at_limit = core::base64_encode(std::string(kPrintDataLimit, 'x'));
  EXPECT_EQ(decode_payload(at_limit, kPrintDataLabel, kPrintDataLimit)->size(), kPrintDataLimit);

  // One byte more may not lengthen the text, since Base64 writes groups of four characters: two
  // bytes and three bytes both take four. The decoded size therefore has to be checked as well as
  // the text length.
  std::string over = core::base64_encode(std::string(kPrintDataLimit + 1, 'x'));
  EXPECT_EQ(decode_payload(over, kPrintDataLabel, kPrintDataLimit).error(),
            "The print data is too large to print (limit is 2 MB).");
  // Far too large is refused from the length alone, even when not Base64.
  std::string huge(kDocumentLimit / 3 * 4 + 400, '!');
  EXPECT_EQ(decode_payload(huge, kDocumentLabel, kDocumentLimit).error(),
            "The document is too large to print (limit is 20 MB).");
  // The same blank text as before, now with the document label, shows that the wording follows the
  // label.
  EXPECT_EQ(decode_payload(" ", kDocumentLabel, kDocumentLimit).error(),
            "There was nothing to print (the document was empty).");
}

}  // namespace
}  // namespace vokar::printing
