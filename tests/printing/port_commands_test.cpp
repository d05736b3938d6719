// The serial commands of the printer settings screen against a pseudo-terminal
// printer, and the shape of the port list's entries.
#include "printing/port_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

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

// The failure's single member and its text.
std::pair<std::string, std::string> serial_failure(const bridge::Reply& reply) {
  EXPECT_FALSE(reply.ok);
  Json error = core::parse_json(reply.json).value();
  EXPECT_TRUE(error.is_object() && error.size() == 1) << reply.json;
  // The expectation above does not stop the helper, and an empty object has no first member to
  // read. The empty pair returned instead makes the caller's check of the member name fail as
  // well.
  if (!error.is_object() || error.size() != 1) return {};
  return {error.begin().key(), error.begin().value().get<std::string>()};
}

// A probe opens the port, closes it and answers null. Missing and held ports both fail under the
// member "Port", so the text is what tells them apart.
TEST(SerialProbe, OpensAFreePortAndReportsAMissingOrHeldOne) {
  testing::FakeSerialPrinter printer;
  Json args = {{"port", printer.port_name()}, {"baudRate", 19200}};
  EXPECT_EQ(call(serial_probe, "serial_probe", args), bridge::ok_null());
  // Closed again at once: a second probe and another user find it free.
  EXPECT_EQ(call(serial_probe, "serial_probe", args), bridge::ok_null());
  // Neither probe may put a byte on the line, since a printer could act on it.
  EXPECT_TRUE(printer.received().empty());

  auto [member, text] = serial_failure(call(
      serial_probe, "serial_probe", {{"port", "/dev/vokar-no-such-port"}, {"baudRate", 9600}}));
  EXPECT_EQ(member, "Port");
  EXPECT_NE(text.find("/dev/vokar-no-such-port"), std::string::npos) << text;

  // This handle stays open until the test ends, so the next probe meets a port already in use.
  auto held = platform::open_serial_port(printer.port_name(), 9600, 2s);
  ASSERT_TRUE(held) << held.error();
  // Assigns to the two variables bound from the first failure, replacing both.
  std::tie(member, text) = serial_failure(call(serial_probe, "serial_probe", args));
  EXPECT_EQ(member, "Port");
  EXPECT_NE(text.find("busy"), std::string::npos) << text;

  // The name is passed on as given, not trimmed.
  std::tie(member, text) = serial_failure(call(
      serial_probe, "serial_probe", {{"port", " " + printer.port_name()}, {"baudRate", 9600}}));
  EXPECT_EQ(member, "Port");
}

// The data covers all 256 byte values because a terminal's line processing can change or swallow
// some of them: 0x0A may gain a carriage return, and 0x11 and 0x13 may be taken as flow control.
// Equal bytes at the far end show that the port passes data through raw.
TEST(SerialWrite, WritesEveryByteExactly) {
  testing::FakeSerialPrinter printer;
  std::vector<uint8_t> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(call(serial_write, "serial_write",
                 {{"port", printer.port_name()}, {"baudRate", 115200}, {"data", bytes}}),
            bridge::ok_null());
  // The reply can arrive before the recorder has read everything from the pseudo-terminal, so the
  // comparison waits for the full count, for up to 10 s.
  ASSERT_TRUE(printer.recorder().wait_for_bytes(bytes.size(), 10s));
  EXPECT_EQ(printer.received(), bytes);
}

// The order of checks is what counts here: the data is examined before the port is opened. Both
// ports in the loop would fail to open, so an InvalidInput reply in place of a Port one shows that
// no opening was tried.
TEST(SerialWrite, RefusesEmptyDataWithoutOpeningThePort) {
  testing::FakeSerialPrinter printer;
  auto held = platform::open_serial_port(printer.port_name(), 9600, 2s);
  ASSERT_TRUE(held) << held.error();
  // Neither a held port nor a missing one is looked at.
  for (const std::string& port : {printer.port_name(), std::string("/dev/vokar-no-such-port")}) {
    EXPECT_EQ(call(serial_write, "serial_write",
                   {{"port", port}, {"baudRate", 9600}, {"data", Json::array()}}),
              (bridge::Reply{false, R"({"InvalidInput":"data is empty"})"}));
  }

  // The counterpart to the loop: with two bytes to send, the same held port is reached and
  // reported busy, so the refusals above came from the empty data.
  auto [member, text] = serial_failure(
      call(serial_write, "serial_write",
           {{"port", printer.port_name()}, {"baudRate", 9600}, {"data", {0x1B, 0x40}}}));
  EXPECT_EQ(member, "Port");
  EXPECT_NE(text.find("busy"), std::string::npos) << text;

  // Bytes outside 0 to 255 are refused by the bridge.
  auto wrong = call(serial_write, "serial_write",
                    {{"port", printer.port_name()}, {"baudRate", 9600}, {"data", {1, 256}}});
  EXPECT_FALSE(wrong.ok);
  // The port is still held, yet the error names the argument and not a busy port: 256 does not fit
  // a byte, and the arguments are decoded before the command gets to open anything.
  EXPECT_NE(wrong.json.find("invalid args `data` for command `serial_write`"), std::string::npos);
}

TEST(ListSerialPorts, EntriesCarryUsbDetailsForUsbAdaptersOnly) {
  // The ids are written here in hex and come out as decimal numbers: 0x0403 is 1027 and 0x6001 is
  // 24577.
  platform::SerialPortInfo usb{"/dev/ttyUSB0", platform::SerialPortInfo::Kind::kUsb,
                               "FTDI",         "FT232R USB UART",
                               "A50285BI",     0x0403,
                               0x6001};
  EXPECT_EQ(core::write_json(serial_port_to_json(usb)),
            R"({"name":"/dev/ttyUSB0","kind":"usb","manufacturer":"FTDI",)"
            R"("product":"FT232R USB UART","serial_number":"A50285BI","vid":1027,"pid":24577})");
  // A USB adapter may report no details at all. They then appear as null and are not left out, so
  // a reader of the list finds the same members in every entry.
  platform::SerialPortInfo bare{
      "/dev/ttyUSB1", platform::SerialPortInfo::Kind::kUsb, {}, {}, {}, {}, {}};
  EXPECT_EQ(core::write_json(serial_port_to_json(bare)),
            R"({"name":"/dev/ttyUSB1","kind":"usb","manufacturer":null,"product":null,)"
            R"("serial_number":null,"vid":null,"pid":null})");
  // The kind decides, not the fields: the stray manufacturer and vendor id of a PCI port are
  // replaced by null.
  platform::SerialPortInfo pci{
      "/dev/ttyS4", platform::SerialPortInfo::Kind::kPci, "stray", {}, {}, 0x8086, {}};
  EXPECT_EQ(core::write_json(serial_port_to_json(pci)),
            R"({"name":"/dev/ttyS4","kind":"pci","manufacturer":null,"product":null,)"
            R"("serial_number":null,"vid":null,"pid":null})");
  platform::SerialPortInfo rfcomm;
  rfcomm.name = "/dev/rfcomm0";
  rfcomm.kind = platform::SerialPortInfo::Kind::kBluetooth;
  EXPECT_EQ(serial_port_to_json(rfcomm)["kind"], "bluetooth");
  // The kind is left at its default, which is written as "unknown".
  platform::SerialPortInfo other;
  other.name = "/dev/ttyS0";
  EXPECT_EQ(serial_port_to_json(other)["kind"], "unknown");

  // The machine's own list: whatever is there, every entry has that shape.
  auto reply = call(list_serial_ports, "list_serial_ports", Json::object());
  ASSERT_TRUE(reply.ok) << reply.json;
  Json list = core::parse_json(reply.json).value();
  ASSERT_TRUE(list.is_array());
  // A machine without serial ports gives an empty array, which passes. The seven members are name,
  // kind, manufacturer, product, serial_number, vid and pid.
  for (const auto& entry : list) {
    EXPECT_EQ(entry.size(), 7u) << entry;
    EXPECT_TRUE(entry["name"].is_string()) << entry;
  }
}

TEST(PortCommandsThroughTheHost, SerialCommandsAnswerWithTheirValues) {
  testing::FakeSerialPrinter printer;
  testing::TempDir data_dir;
  vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                  {{"VOKARSTAND_DATA_DIR", data_dir.path()}});
  const Json port = vokar::testing::host_serial_port(printer.port_name());
  const Json requests[] = {
      {{"id", 1},
       {"cmd", "serial_write"},
       {"args", {{"port", port}, {"baudRate", 9600}, {"data", {0x1B, 0x40, 0x0A}}}}},
      {{"id", 2},
       {"cmd", "serial_write"},
       {"args", {{"port", port}, {"baudRate", 9600}, {"data", Json::array()}}}},
      {{"id", 3}, {"cmd", "serial_probe"}, {"args", {{"port", port}, {"baudRate", 9600}}}},
      {{"id", 4}, {"cmd", "list_serial_ports"}, {"args", Json::object()}},
  };
  // One at a time, as the settings screen awaits each: the serial commands
  // run on the blocking pool, so a probe sent during a write would find
  // the port held.
  std::map<int, Json> answers;
  for (const auto& r : requests) {
    host.write(r.dump() + "\n");
    const int id = r["id"].get<int>();
    while (auto line = host.read_line()) {
      Json j = core::parse_json(*line).value();
      if (!j.contains("id")) continue;
      answers[j["id"].get<int>()] = j;
      if (j["id"] == id) break;
    }
  }
  host.close_stdin();
  EXPECT_EQ(answers[1].dump(), R"({"id":1,"ok":null})");
  EXPECT_EQ(answers[2].dump(), R"({"error":{"InvalidInput":"data is empty"},"id":2})");
  EXPECT_EQ(answers[3].dump(), R"({"id":3,"ok":null})");
  EXPECT_TRUE(answers[4]["ok"].is_array()) << answers[4];
  ASSERT_TRUE(printer.recorder().wait_for_bytes(3, 10s));
  EXPECT_EQ(printer.received(), (std::vector<uint8_t>{0x1B, 0x40, 0x0A}));
}

// A serial port that takes no bytes holds serial_write for its time limit;
// the host goes on answering meanwhile (on the desktop this is the window:
// the dispatching thread is its event loop). host_info, sent just after the
// write, is answered before it.
TEST(PortCommandsThroughTheHost, AStalledPortHoldsNoOtherCommand) {
  testing::FakeSerialPrinter::Options options;
  options.stall_after = 0;
  testing::FakeSerialPrinter printer(options);
  testing::TempDir data_dir;
  vokar::testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                                  {{"VOKARSTAND_DATA_DIR", data_dir.path()}});
  const Json port = vokar::testing::host_serial_port(printer.port_name());
  // Far more than the pseudo-terminal's buffers hold.
  Json data = Json::array();
  for (int i = 0; i < 200'000; ++i) data.push_back(0x41);
  host.write(Json{{"id", 1}, {"cmd", "serial_write"}, {"args", {{"port", port}, {"baudRate", 9600}, {"data", data}}}}
                 .dump() +
             "\n" + Json{{"id", 2}, {"cmd", "host_info"}, {"args", Json::object()}}.dump() + "\n");
  host.close_stdin();
  std::vector<Json> answers;
  while (auto line = host.read_line()) {
    Json j = core::parse_json(*line).value();
    if (j.contains("id")) answers.push_back(j);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["id"], 2) << "host_info waited for the stalled port";
  EXPECT_TRUE(answers[0].contains("ok")) << answers[0];
  ASSERT_EQ(answers[1]["id"], 1);
  // The write itself still fails as it did, with the port layer's text.
  ASSERT_TRUE(answers[1].contains("error")) << answers[1];
  EXPECT_TRUE(answers[1]["error"].is_object() && answers[1]["error"].contains("Port")) << answers[1];
}

}  // namespace
}  // namespace vokar::printing
