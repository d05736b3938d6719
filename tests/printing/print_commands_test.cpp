// The printing commands as the bridge calls them, against the fake printers,
// and once through the real executable's headless host.
#include "printing/print_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "platform/linux/usb_printers.h"
#include "printing/printer_target.h"
#include "printing/printing_services.h"
#include "printing_test_helpers.h"
#include "support/commands.h"
#include "support/subprocess.h"
#include "tools/fake_printer.h"

namespace vokar::printing {
namespace {

using namespace std::chrono_literals;
using core::Json;

using testing::call;

std::string b64(const std::vector<uint8_t>& bytes) {
  return core::base64_encode(bytes);
}

// One good job comes first, then the refusals. call() builds a fresh harness for each command, so
// nothing carries over between the steps except the printer and its target.
TEST(PrintRaw, SendsTheDecodedBytes) {
  testing::FakePrinter printer;
  // The job ends in a zero byte on purpose: code that treated the decoded payload as a C string
  // would drop it, and the comparison below would fail.
  std::vector<uint8_t> receipt = {0x1B, 0x40, 'H', 'i', '\n', 0x1D, 0x56, 0x00};
  // The port goes in as text here and as a number in the status test below; the target parser
  // accepts both forms.
  Json target = {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", std::to_string(printer.port())}};
  EXPECT_EQ(call(print_raw, "print_raw", {{"target", target}, {"data_b64", b64(receipt)}}),
            bridge::ok_null());
  // Wait for the connection to close before reading received(). The recorder then holds the whole
  // job, and a slow transfer cannot show up as a short one.
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 10s));
  EXPECT_EQ(printer.received(), receipt);

  // The payload is valid in these two calls (AA== is one zero byte), so the refusal can come from
  // the target alone. A string and a null get the same sentence as they are not objects.
  EXPECT_EQ(call(print_raw, "print_raw", {{"target", "tcp"}, {"data_b64", "AA=="}}),
            bridge::fail_text("No printer was chosen. Pick a printer in printer settings."));
  EXPECT_EQ(call(print_raw, "print_raw", {{"target", nullptr}, {"data_b64", "AA=="}}),
            bridge::fail_text("No printer was chosen. Pick a printer in printer settings."));
  // Two characters without padding are refused: AA== would pass, AA does not.
  EXPECT_EQ(call(print_raw, "print_raw", {{"target", target}, {"data_b64", "AA"}}),
            bridge::fail_text("The print data could not be read (it was not valid base64)."));
  // A key that is absent altogether is reported by its name in developer wording, unlike a key
  // that is present but holds unusable text.
  EXPECT_EQ(call(print_raw, "print_raw", {{"target", target}}),
            bridge::fail_text("command print_raw missing required key data_b64"));
  // The target is checked before the payload.
  EXPECT_EQ(
      call(print_raw, "print_raw", {{"target", {{"kind", "tcp"}}}, {"data_b64", ""}}),
      bridge::fail_text(
          "No printer address was given. Enter the printer's IP address in printer settings."));
}

// Three outcomes with three reply shapes: a null result, a JSON error object for a port that
// cannot be opened, and an argument error for a wrongly typed baudRate.
TEST(OpenCashDrawer, PulsesTheDrawerOrReportsThePort) {
  testing::FakeSerialPrinter printer;
  EXPECT_EQ(call(open_cash_drawer, "open_cash_drawer",
                 {{"port", printer.port_name()}, {"baudRate", 9600}}),
            bridge::ok_null());
  // The drawer is reached over a serial line, so the test waits for the expected number of bytes,
  // where the TCP test waits for a close.
  ASSERT_TRUE(printer.recorder().wait_for_bytes(5, 10s));
  EXPECT_EQ(printer.received(), (std::vector<uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));

  // This failure is structured. The reply's json is an object with the single key Port, so it has
  // to be parsed before the message inside can be checked.
  auto missing = call(open_cash_drawer, "open_cash_drawer",
                      {{"port", "/dev/vokar-no-such-port"}, {"baudRate", 9600}});
  EXPECT_FALSE(missing.ok);
  Json error = core::parse_json(missing.json).value();
  ASSERT_TRUE(error.is_object());
  EXPECT_EQ(error.size(), 1u);
  ASSERT_TRUE(error.contains("Port"));
  // Just the port name is looked for, which leaves the rest of the message free to change.
  EXPECT_NE(error["Port"].get<std::string>().find("/dev/vokar-no-such-port"), std::string::npos);

  // The port exists and works, so the text value of baudRate is the sole fault. This command takes
  // its baud rate as a plain argument and refuses "9600", whereas a serial print target accepts a
  // baud rate given as text.
  auto wrong = call(open_cash_drawer, "open_cash_drawer",
                    {{"port", printer.port_name()}, {"baudRate", "9600"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.json.find("invalid args `baudRate` for command `open_cash_drawer`"),
            std::string::npos);
}

TEST(PrinterStatusCommand, AnswersAStatusObject) {
  testing::FakePrinter::Options options;
  // The bytes answer the three status requests in order. The first two report no trouble and the
  // third gives paper near_end, which adds a detail sentence but leaves the state at ready.
  options.answers = {0x12, 0x12, 0x1E};
  testing::FakePrinter printer(options);
  EXPECT_EQ(call(printer_status, "printer_status",
                 {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}}}}),
            bridge::ok_raw(R"({"state":"ready","reachable":true,"online":true,"cover_open":false,)"
                           R"("paper":"near_end","detail":"The paper roll is nearly finished."})"));
  // A target without a host fails the command itself, so the caller gets an error sentence and no
  // status object. The port is present, which leaves the host as the missing part.
  EXPECT_EQ(
      call(printer_status, "printer_status", {{"target", {{"kind", "tcp"}, {"port", 1}}}}),
      bridge::fail_text(
          "No printer address was given. Enter the printer's IP address in printer settings."));
}

// A valid PDF also ends in a failed reply, one that carries the notice. The cases therefore differ
// by their sentence, and ok would not tell them apart.
TEST(PrintPdf, ChecksTheDocumentThenAnswersWithTheNotice) {
  const char* notice =
      "Silent PDF printing is not available on Windows yet — the print dialog will be used "
      "instead.";
  const std::string pdf = core::base64_encode(std::string("%PDF-1.7\n%\xe2\xe3\n1 0 obj"));
  const std::string png = core::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8));
  struct Case {
    Json args;
    std::string answer;
  };
  // The rows pin the order of the checks. White space around the Base64 is trimmed, and a null
  // printer_name counts as absent. "%PD" decodes well but is one byte short of the %PDF signature,
  // while a bare "%PDF" is not Base64 at all. The oversized document consists of percent signs and
  // is no PDF, yet the size sentence wins, so size is checked before content.
  const Case cases[] = {
      {{{"pdf_b64", pdf}}, notice},
      {{{"pdf_b64", " " + pdf + "\n"}, {"printer_name", "  Office  "}}, notice},
      {{{"pdf_b64", pdf}, {"printer_name", nullptr}}, notice},
      {{{"pdf_b64", png}}, "The document could not be printed because it is not a PDF."},
      {{{"pdf_b64", core::base64_encode(std::string("%PD"))}},
       "The document could not be printed because it is not a PDF."},
      {{{"pdf_b64", "  "}}, "There was nothing to print (the document was empty)."},
      {{{"pdf_b64", "%PDF"}}, "The document could not be read (it was not valid base64)."},
      {{{"pdf_b64", core::base64_encode(std::string(kDocumentLimit + 1, '%'))}},
       "The document is too large to print (limit is 20 MB)."},
  };
  // The failure message is cut to 80 characters because the oversized case carries more than 26 MB
  // of Base64.
  for (const Case& c : cases)
    EXPECT_EQ(call(print_pdf, "print_pdf", c.args), bridge::fail_text(c.answer))
        << c.args.dump().substr(0, 80);
  EXPECT_EQ(call(print_pdf, "print_pdf", {{"pdf_b64", pdf}, {"printer_name", 5}}).ok, false);
}

// A small copy of the sysfs layout stands in for real hardware: a class entry lp0 whose device
// link leads to the interface directory 1-1:1.0, with the id files one level above it in 1-1.
TEST(ListUsbPrinters, ListsTheInjectedDevices) {
  namespace fs = std::filesystem;
  testing::TempDir temp;
  const fs::path root = temp.path();
  // No lp0 node is created under dev/usb. The expected path is built from the entry's name, so
  // listing must not depend on opening the device.
  fs::create_directories(root / "dev" / "usb");
  fs::create_directories(root / "sys" / "devices" / "1-1" / "1-1:1.0");
  fs::create_directories(root / "sys" / "class" / "usbmisc" / "lp0");
  // The id files hold hexadecimal text with a line end. 04b8 becomes vid 1208 (4 * 256 + 184) and
  // 0e28 becomes pid 3624 (14 * 256 + 40), while key and name keep the hex form.
  std::ofstream(root / "sys" / "devices" / "1-1" / "idVendor") << "04b8\n";
  std::ofstream(root / "sys" / "devices" / "1-1" / "idProduct") << "0e28\n";
  fs::create_directory_symlink(root / "sys" / "devices" / "1-1" / "1-1:1.0",
                               root / "sys" / "class" / "usbmisc" / "lp0" / "device");
  platform::UsblpPrinterDevices devices(root / "sys", root / "dev");
  // call() would hide its services, so this test owns a harness in which it can replace
  // usb_printers. The services hold a plain pointer to a local object, so devices must stay
  // declared before host and outlive it.
  testing::CommandHarness<PrintingServices> host;
  host.services.usb_printers = &devices;
  const std::string path = (root / "dev" / "usb" / "lp0").string();
  EXPECT_EQ(
      host.call(list_usb_printers, "list_usb_printers"),
      bridge::ok_raw(R"([{"key":"usb:04b8:0e28","name":"USB printer 04b8:0e28",)"
                     R"("manufacturer":null,"model":null,"vid":1208,"pid":3624,"serial":null,)"
                     R"("path":")" +
                     path + R"(","command_set":null}])"));
  // Without the class directory the answer is an empty list and no error. The same host is asked
  // again, so the result must come from a new scan.
  fs::remove_all(root / "sys" / "class");
  EXPECT_EQ(host.call(list_usb_printers, "list_usb_printers"), bridge::ok_raw("[]"));
}

// Bluetooth settings: the launcher is looked up in PATH, so a PATH holding a
// stand-in records that it was started.
TEST(OpenBluetoothSettings, StartsTheSettingsPanel) {
  namespace fs = std::filesystem;
  testing::TempDir temp;
  const fs::path dir = temp.path();
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "empty");
  const fs::path fifo = dir / "started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end is opened before anything is started. O_NONBLOCK lets this open return while
  // there is no writer, and the open reader then lets the script's redirection proceed at once.
  // O_CLOEXEC keeps the descriptor out of the started program.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    // The inner scope closes the script before it is run, as Linux refuses to execute a file that
    // is still open for writing. The script sets its own PATH for readlink because the test's PATH
    // holds nothing but the bin directory.
    std::ofstream script(dir / "bin" / "gnome-control-center");
    // Records its arguments and where its standard output goes.
    script << "#!/bin/sh\nout=$(PATH=/usr/bin:/bin readlink /proc/$$/fd/1)\n"
           << "echo \"$@ $out\" > '" << fifo.string() << "'\n";
  }
  fs::permissions(dir / "bin" / "gnome-control-center", fs::perms::owner_all);

  testing::ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_EQ(call(open_bluetooth_settings, "open_bluetooth_settings", Json::object()),
            bridge::ok_null());
  // The command may answer before the script has run, so the test waits up to ten seconds for the
  // FIFO to become readable.
  pollfd p{reader, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char buf[64] = {};
  EXPECT_GT(::read(reader, buf, sizeof buf - 1), 0);
  // Two facts in one line: the panel was asked for its bluetooth page, and its standard output was
  // sent to /dev/null, so it cannot write into the output of the program that started it.
  EXPECT_STREQ(buf, "bluetooth /dev/null\n");

  // With no launcher to be found in PATH the command must report failure, not claim that a panel
  // was opened.
  path.set((dir / "empty").string());
  EXPECT_EQ(call(open_bluetooth_settings, "open_bluetooth_settings", Json::object()),
            bridge::fail_text(
                "Could not open the Bluetooth settings — open them from the system settings."));
  ::close(reader);
}

TEST(PrintingThroughTheHost, PrintsAndOpensTheDrawer) {
  testing::FakePrinter printer;
  testing::FakeSerialPrinter drawer;
  testing::TempDir data_dir;
  // The real executable gets a temporary data directory, so the run neither reads nor changes the
  // user's own settings.
  vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                  {{"VOKARSTAND_DATA_DIR", data_dir.path()}});
  // G0BIaQo= decodes to 1B 40 48 69 0A, the five bytes expected at the printer below. The
  // upper-case kind shows that case is ignored on this path too.
  Json print = {{"id", 1},
                {"cmd", "print_raw"},
                {"args",
                 {{"target", {{"kind", "TCP"}, {"host", "127.0.0.1"}, {"port", printer.port()}}},
                  {"data_b64", "G0BIaQo="}}}};
  Json kick = {{"id", 2},
               {"cmd", "open_cash_drawer"},
               {"args", {{"port", vokar::testing::host_serial_port(drawer.port_name())}, {"baudRate", 19200}}}};
  // Requests are one JSON object per line, and both are sent before any answer is read.
  host.write(print.dump() + "\n" + kick.dump() + "\n");
  // Closing the input tells the host that no more requests will come. Otherwise the loop below,
  // which reads until the output ends, could wait forever.
  host.close_stdin();
  // Answers are filed by id, so the test does not depend on the order in which the two commands
  // finish. Lines without an id are skipped.
  std::map<int, Json> answers;
  while (auto line = host.read_line()) {
    Json j = core::parse_json(*line).value();
    if (j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  EXPECT_EQ(answers[1].dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(answers[2].dump(), R"({"id":2,"ok":null})");
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 10s));
  EXPECT_EQ(printer.received(), (std::vector<uint8_t>{0x1B, 0x40, 'H', 'i', '\n'}));
  ASSERT_TRUE(drawer.recorder().wait_for_bytes(5, 10s));
  EXPECT_EQ(drawer.received(), (std::vector<uint8_t>{0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

}  // namespace
}  // namespace vokar::printing
