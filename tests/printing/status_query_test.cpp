// printer_status's query against the fake printer, over a loopback socket
// and over a pseudo-terminal.
#include "printing/status_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/serial_port.h"
#include "tools/fake_printer.h"

namespace vokar::printing {
namespace {

using namespace std::chrono_literals;
using testing::FakePrinter;
using testing::FakeSerialPrinter;
using testing::StatusAnswers;

// One scripted printer and the exact JSON expected from it. Both transport tests run the same
// table, so a status must not depend on how the printer is connected.
struct StatusCase {
  StatusAnswers answers;
  const char* json;
};

// Measured against 0x12, which reports no trouble, 0x1A in the first answer adds 0x08 for offline.
// In the second, 0x16 adds 0x04 for an open cover and 0x32 adds 0x20 for paper out. In the third,
// 0x1E adds 0x0C for near_end. A first answer of 0x00 lacks the 0x12 bits, so online stays null
// while the other answers still count. With no first answer at all, the scripted later ones are
// not used.
const StatusCase kCases[] = {
    {{0x12, 0x12, 0x12},
     R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"ok"})"},
    {{0x1A, 0x12, 0x12},
     R"({"state":"offline","reachable":true,"online":false,"cover_open":false,"paper":"ok","detail":"The printer is offline."})"},
    {{0x12, 0x16, 0x12},
     R"({"state":"attention","reachable":true,"online":true,"cover_open":true,"paper":"ok","detail":"The printer cover is open."})"},
    {{0x12, 0x32, 0x12},
     R"({"state":"attention","reachable":true,"online":true,"cover_open":false,"paper":"out","detail":"The printer is out of paper."})"},
    {{0x12, 0x12, 0x1E},
     R"({"state":"ready","reachable":true,"online":true,"cover_open":false,"paper":"near_end","detail":"The paper roll is nearly finished."})"},
    {{0x00, 0x12, 0x12},
     R"({"state":"ready","reachable":true,"online":null,"cover_open":false,"paper":"ok"})"},
    {{std::nullopt, 0x12, 0x12},
     R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"The printer is reachable but does not report its status."})"},
};

std::string status_json(const PrinterStatus& s) {
  return core::write_json(status_to_json(s));
}

TEST(StatusQuery, OverASocket) {
  for (const StatusCase& c : kCases) {
    FakePrinter::Options options;
    options.answers = c.answers;
    // A new printer for each row, so its answers start again from the first.
    FakePrinter printer(options);
    EXPECT_EQ(status_json(query_printer_status(Network{"127.0.0.1", printer.port()})), c.json);
  }
}

TEST(StatusQuery, OverAPseudoTerminal) {
  for (const StatusCase& c : kCases) {
    FakeSerialPrinter printer(c.answers);
    EXPECT_EQ(status_json(query_printer_status(Serial{printer.port_name(), 9600})), c.json);
  }
}

// The first reply comes after 1.5 seconds, longer than the query waits. Going on would risk taking
// the late byte as the answer to a later request, so the query must stop after one.
TEST(StatusQuery, LateFirstReplyStopsTheQuery) {
  StatusAnswers late{0x12, 0x12, 0x12, 1500ms};
  FakePrinter::Options options;
  options.answers = late;
  FakePrinter printer(options);
  EXPECT_EQ(query_printer_status(Network{"127.0.0.1", printer.port()}).detail,
            "The printer is reachable but does not report its status.");
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 10s));
  // The connection has closed, so this is the full traffic: the first request and nothing after
  // it.
  EXPECT_EQ(printer.received(), (std::vector<uint8_t>{0x10, 0x04, 0x01}));

  FakeSerialPrinter serial(late);
  EXPECT_EQ(query_printer_status(Serial{serial.port_name(), 9600}).detail,
            "The printer is reachable but does not report its status.");
  ASSERT_TRUE(serial.recorder().wait_for_bytes(3, 10s));
  EXPECT_EQ(serial.received(), (std::vector<uint8_t>{0x10, 0x04, 0x01}));
}

// Covers targets that cannot be reached, which are offline with reachable false, and then those
// that are not asked at all, which are unknown with reachable true.
TEST(StatusQuery, UnreachableAndNotAsked) {
  // Bound but not listening: connections are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the system picks a free one at bind. The socket stays open during
  // the query, which keeps other programs from taking that port and listening on it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t refused = ntohs(a.sin_port);
  EXPECT_EQ(
      status_json(query_printer_status(Network{"127.0.0.1", refused})),
      R"({"state":"offline","reachable":false,"online":null,"cover_open":null,"paper":"unknown","detail":"Could not reach the printer at 127.0.0.1:)" +
          std::to_string(refused) + R"(."})");
  ::close(fd);

  // The empty label between the two dots makes the name unresolvable, and the sentence differs
  // from the one for a refused connection.
  EXPECT_EQ(query_printer_status(Network{"printer..invalid", 9100}).detail,
            "Could not find the printer at \"printer..invalid\".");
  EXPECT_EQ(
      status_json(query_printer_status(Serial{"/dev/vokar-no-such-port", 9600})),
      R"({"state":"offline","reachable":false,"online":null,"cover_open":null,"paper":"unknown","detail":"Could not open the printer port /dev/vokar-no-such-port."})");

  FakeSerialPrinter held_printer;
  // held keeps the port open until the test ends. The query then finds it in use and must report
  // the printer as unreachable instead of sharing the line.
  auto held = platform::open_serial_port(held_printer.port_name(), 9600, 700ms);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(query_printer_status(Serial{held_printer.port_name(), 9600}).reachable);

  // No printer of this name has to exist: the answer follows from the kind of route, as it does
  // for the USB route below.
  EXPECT_EQ(
      status_json(query_printer_status(Spooler{"Receipt80"})),
      R"({"state":"unknown","reachable":true,"online":null,"cover_open":null,"paper":"unknown","detail":"A computer's printer does not report its status here."})");
  EXPECT_EQ(query_printer_status(Usb{1208, 3624, std::nullopt, std::nullopt}).detail,
            "A USB printer does not report its status here.");
}

}  // namespace
}  // namespace vokar::printing
