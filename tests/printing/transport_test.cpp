// The raw transports against real endpoints: a fake printer on a loopback
// socket, a fake printer behind a pseudo-terminal, and usblp-style devices
// under a prepared sysfs folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/linux/usb_printers.h"
#include "platform/serial_port.h"
#include "printing/transports.h"
#include "support/subprocess.h"
#include "tools/fake_printer.h"

namespace vokar::printing {
namespace {

using namespace std::chrono_literals;
using testing::FakePrinter;
using testing::FakeSerialPrinter;

// A host name the resolver refuses by itself, without asking any server.
constexpr const char* kUnresolvable = "printer..invalid";

std::vector<uint8_t> sample_bytes(std::size_t n) {
  std::vector<uint8_t> out(n);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng());
  return out;
}

// A loopback port that refuses connections: bound but not listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(NetworkTransport, DeliversEveryByteUnchanged) {
  FakePrinter printer;
  auto bytes = sample_bytes(kPrintDataLimit);
  ASSERT_TRUE(send_network(Network{"127.0.0.1", printer.port()}, bytes).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 20s));
  EXPECT_TRUE(printer.received() == bytes);
}

// A printer that talks back (automatic status) while the job's tail still
// sits in the send buffer must still get every byte: closing with unread
// input would reset the connection and drop that tail.
TEST(NetworkTransport, PrinterThatTalksBackGetsTheWholeJob) {
  FakePrinter::Options options;
  options.greeting = {0x12, 0x12, 0x12, 0x12};
  options.receive_buffer = 4096;
  FakePrinter printer(options);
  auto bytes = sample_bytes(kPrintDataLimit);
  ASSERT_TRUE(send_network(Network{"127.0.0.1", printer.port()}, bytes).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 20s));
  EXPECT_EQ(printer.received().size(), bytes.size());
  EXPECT_TRUE(printer.received() == bytes);
}

TEST(NetworkTransport, TriesTheAddressesInOrder) {
  FakePrinter printer;
  RefusingPort refusing;
  auto first = platform::resolve_tcp("127.0.0.1", refusing.port()).value();
  auto second = platform::resolve_tcp("127.0.0.1", printer.port()).value();
  first.insert(first.end(), second.begin(), second.end());
  auto bytes = sample_bytes(1000);
  Network route{"printer.local", printer.port()};
  ASSERT_TRUE(send_network_to(first, route, bytes, {}).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 20s));
  EXPECT_TRUE(printer.received() == bytes);
}

TEST(NetworkTransport, ReachesIPv6Printers) {
  FakePrinter::Options options;
  options.address = "::1";
  FakePrinter printer(options);
  auto bytes = sample_bytes(5000);
  ASSERT_TRUE(send_network(Network{"::1", printer.port()}, bytes).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 20s));
  EXPECT_TRUE(printer.received() == bytes);
}

TEST(NetworkTransport, FailuresAreSentences) {
  RefusingPort refusing;
  auto bytes = sample_bytes(10);
  EXPECT_EQ(send_network(Network{kUnresolvable, 9100}, bytes).error(),
            "Could not find the printer at \"printer..invalid\" — check the address in printer "
            "settings.");
  const std::string port = std::to_string(refusing.port());
  EXPECT_EQ(send_network(Network{"127.0.0.1", refusing.port()}, bytes).error(),
            "Could not reach the printer at 127.0.0.1:" + port +
                " — check it is on and on the same network.");
  EXPECT_EQ(send_network_to({}, Network{"h", 9}, bytes, {}).error(),
            "Could not reach the printer at h:9 — check it is on and on the same network.");
}

TEST(NetworkTransport, StalledPrinterStopsTheJob) {
  FakePrinter::Options options;
  options.stall = true;
  options.receive_buffer = 4096;
  FakePrinter printer(options);
  // Loopback send buffers grow to 4 MB on their own, which would swallow a
  // whole 2 MB receipt; a larger payload makes sure the sender blocks.
  auto bytes = sample_bytes(4 * kPrintDataLimit);
  NetworkTimeouts timeouts;
  timeouts.send = 1s;  // the command uses 10 s; the behaviour is the same
  auto sent = send_network(Network{"127.0.0.1", printer.port()}, bytes, timeouts);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "The printer at 127.0.0.1:" + std::to_string(printer.port()) +
                              " stopped responding while printing — check it has paper and try "
                              "again.");
}

// A printer that stops taking bytes while the job still fits in the socket
// buffers: every send succeeds, and only the end of the job can tell that
// the printer never acknowledged the bytes. That is a failed job, not a
// printed one.
TEST(NetworkTransport, PrinterThatStopsReadingBeforeTheEndFailsTheJob) {
  struct Case {
    const char* what;
    bool stall;
    std::optional<std::size_t> stall_after;
  };
  const Case cases[] = {
      {"reads nothing", true, std::nullopt},
      {"stops after 10 KB", false, 10'000},
  };
  for (const Case& c : cases) {
    FakePrinter::Options options;
    options.stall = c.stall;
    options.stall_after = c.stall_after;
    options.receive_buffer = 4096;
    FakePrinter printer(options);
    auto bytes = sample_bytes(64 * 1024);
    NetworkTimeouts timeouts;
    timeouts.send = 1s;  // the command uses 10 s; the behaviour is the same
    auto sent = send_network(Network{"127.0.0.1", printer.port()}, bytes, timeouts);
    ASSERT_FALSE(sent.has_value()) << c.what;
    EXPECT_EQ(sent.error(), "The printer at 127.0.0.1:" + std::to_string(printer.port()) +
                                " stopped responding while printing — check it has paper and "
                                "try again.")
        << c.what;
  }
}

// A printer switched off or reset in the middle of a job drops the
// connection with a reset: the job fails with the "stopped responding"
// sentence at once (no signal ends the process, nothing waits for the send
// limit), and the printer takes the next job when it is back.
TEST(NetworkTransport, PrinterThatResetsMidJobFailsTheJobAndTakesTheNext) {
  FakePrinter::Options options;
  options.reset_after = 20'000;
  options.receive_buffer = 4096;
  FakePrinter printer(options);
  const auto start = std::chrono::steady_clock::now();
  auto sent = send_network(Network{"127.0.0.1", printer.port()}, sample_bytes(512 * 1024));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "The printer at 127.0.0.1:" + std::to_string(printer.port()) +
                              " stopped responding while printing — check it has paper and try again.");
  EXPECT_LT(took, 10s) << "the reset must end the job before the 10 s send limit";
  EXPECT_TRUE(send_network(Network{"127.0.0.1", printer.port()}, sample_bytes(1000)).has_value());
}

// A printer that reads slowly keeps acknowledging bytes: the end of the job
// may take several send time-outs in all and still succeeds.
TEST(NetworkTransport, SlowPrinterGetsTheWholeJob) {
  FakePrinter::Options options;
  options.receive_buffer = 4096;
  options.bytes_per_second = 100'000;
  FakePrinter printer(options);
  auto bytes = sample_bytes(400'000);
  NetworkTimeouts timeouts;
  timeouts.send = 1s;
  auto sent = send_network(Network{"127.0.0.1", printer.port()}, bytes, timeouts);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 30s));
  EXPECT_TRUE(printer.received() == bytes);
}

// Success comes once every byte is acknowledged, without waiting for the
// printer to hang up (many never do) or for the time-out.
TEST(NetworkTransport, SucceedsOnceEveryByteIsAcknowledged) {
  FakePrinter::Options options;
  options.keep_open = true;
  FakePrinter printer(options);
  auto bytes = sample_bytes(100'000);
  NetworkTimeouts timeouts;
  timeouts.send = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto sent = send_network(Network{"127.0.0.1", printer.port()}, bytes, timeouts);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_LT(took, 30s);  // far below the 60 s limit
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 20s));
  EXPECT_TRUE(printer.received() == bytes);
}

TEST(SerialTransport, DeliversBytesThroughAPseudoTerminal) {
  FakeSerialPrinter printer;
  auto bytes = sample_bytes(20000);
  ASSERT_TRUE(send_serial(Serial{printer.port_name(), 115200}, bytes).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_bytes(bytes.size(), 10s));
  EXPECT_TRUE(printer.received() == bytes);
  // A rate outside the termios table goes through termios2.
  ASSERT_TRUE(
      send_serial(Serial{printer.port_name(), 250000}, std::vector<uint8_t>{1}).has_value());
}

// A slow line (a printer at 9,600 baud takes about 1 KB a second) keeps
// taking bytes: the job lasts several times the 2-second limit and still
// succeeds, because the limit is for a port that takes nothing at all.
TEST(SerialTransport, SlowLineGetsTheWholeJob) {
  FakeSerialPrinter::Options options;
  options.bytes_per_second = 20'000;
  FakeSerialPrinter printer(options);
  auto bytes = sample_bytes(200'000);
  auto sent = send_serial(Serial{printer.port_name(), 9600}, bytes);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  ASSERT_TRUE(printer.recorder().wait_for_bytes(bytes.size(), 30s));
  EXPECT_TRUE(printer.received() == bytes);
}

// A printer that stops reading half-way fails the job within the limit; the
// output still queued for the port is dropped, so neither closing the port
// nor the printer waking up later prints the rest of the torn receipt.
TEST(SerialTransport, PortThatStopsTakingBytesFailsTheJob) {
  FakeSerialPrinter::Options options;
  options.bytes_per_second = 50'000;
  options.stall_after = 30'000;
  FakeSerialPrinter printer(options);
  const auto start = std::chrono::steady_clock::now();
  auto sent = send_serial(Serial{printer.port_name(), 9600}, sample_bytes(200'000));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "The printer on " + printer.port_name() +
                              " stopped responding while printing — check it has paper and try "
                              "again.");
  // About 2 s after the printer stopped; the margin is for a busy machine.
  EXPECT_LT(took, 20s);

  // The printer reads again: it gets what its own side had already taken
  // in (the line discipline's 4 KB buffer), not the queued rest of the
  // failed job, and then the next job in full.
  printer.resume_reading();
  const std::vector<uint8_t> next = {0x1B, 0x40, 0x0A, 0x0A};
  ASSERT_TRUE(send_serial(Serial{printer.port_name(), 9600}, next).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_bytes(30'000 + next.size(), 10s));
  auto ends_with_next = [&](const std::vector<uint8_t>& got) {
    return got.size() >= 30'000 + next.size() &&
           std::equal(next.begin(), next.end(),
                      got.end() - static_cast<std::ptrdiff_t>(next.size()));
  };
  std::vector<uint8_t> got = printer.received();
  for (int i = 0; i < 1000 && !ends_with_next(got); ++i) {
    std::this_thread::sleep_for(10ms);
    got = printer.received();
  }
  ASSERT_TRUE(ends_with_next(got));
  EXPECT_LE(got.size() - 30'000 - next.size(), 4096u);
}

// Closing the port leaves DTR as it is: the port is left without "hang up
// on close", which would drop DTR and reset some printers.
TEST(SerialTransport, ClosingLeavesDtrAsItIs) {
  FakeSerialPrinter printer;
  auto hupcl = [&]() -> std::optional<bool> {
    int fd = ::open(printer.port_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    termios tio{};
    bool set = tcgetattr(fd, &tio) == 0 && (tio.c_cflag & HUPCL) != 0;
    ::close(fd);
    return set;
  };
  {
    // Linux sets HUPCL on real ports by default.
    int fd = ::open(printer.port_name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    tio.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    ::close(fd);
  }
  ASSERT_EQ(hupcl(), true);
  ASSERT_TRUE(send_serial(Serial{printer.port_name(), 9600}, sample_bytes(10)).has_value());
  EXPECT_EQ(hupcl(), false);
}

// The port goes away while a job is being written to it (a USB serial
// adapter pulled out, a Bluetooth link that drops): the job fails with the
// "stopped responding" sentence within the 2 s limit.
TEST(SerialTransport, PortThatDisappearsMidWriteFailsTheJob) {
  FakeSerialPrinter::Options options;
  options.stall_after = 20'000;  // the writer blocks with the job half sent
  FakeSerialPrinter printer(options);
  const std::string port = printer.port_name();
  Status sent;
  std::thread job([&] { sent = send_serial(Serial{port, 9600}, sample_bytes(200'000)); });
  ASSERT_TRUE(printer.recorder().wait_for_bytes(20'000, 10s));
  const auto unplugged = std::chrono::steady_clock::now();
  printer.unplug();
  job.join();
  const auto took = std::chrono::steady_clock::now() - unplugged;
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "The printer on " + port +
                              " stopped responding while printing — check it has paper and try again.");
  EXPECT_LT(took, 10s);
}

TEST(SerialTransport, PortHeldOrMissing) {
  FakeSerialPrinter printer;
  auto held = platform::open_serial_port(printer.port_name(), 9600, kSerialTimeout);
  ASSERT_TRUE(held.has_value()) << held.error();
  auto second = platform::open_serial_port(printer.port_name(), 9600, kSerialTimeout);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().find("busy"), std::string::npos) << second.error();
  EXPECT_EQ(send_serial(Serial{printer.port_name(), 9600}, sample_bytes(3)).error(),
            "The printer port " + printer.port_name() +
                " is in use by another program — close it and try again.");
  held->reset();
  EXPECT_TRUE(send_serial(Serial{printer.port_name(), 9600}, sample_bytes(3)).has_value());

  EXPECT_EQ(send_serial(Serial{"/dev/vokar-no-such-port", 9600}, sample_bytes(3)).error(),
            "Could not open the printer port /dev/vokar-no-such-port — check the printer is "
            "plugged in (or paired) and turned on.");
  // A file that is not a terminal is not a port either.
  EXPECT_EQ(send_serial(Serial{"/dev/null", 9600}, sample_bytes(3)).error(),
            "Could not open the printer port /dev/null — check the printer is plugged in (or "
            "paired) and turned on.");
}

TEST(SerialTransport, OpenFailureWords) {
  const char* in_use =
      "The printer port COM3 is in use by another program — close it and try again.";
  const char* missing =
      "Could not open the printer port COM3 — check the printer is plugged in (or paired) and "
      "turned on.";
  struct Case {
    const char* failure;
    const char* sentence;
  };
  const Case cases[] = {
      {"Access is Denied.", in_use},
      {"ACCESS", in_use},
      {"Port is BUSY", in_use},
      {"permission denied", in_use},
      {"The system cannot find the file specified.", missing},
      {"", missing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(serial_open_failure_sentence("COM3", c.failure), c.sentence) << c.failure;
}

// usblp devices under a prepared sysfs folder; the device nodes are plain
// files, which take writes like the printer would but answer no ioctl.
class UsblpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vokar-usb-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "dev" / "usb");
    std::filesystem::create_directories(root_ / "sys" / "class" / "usbmisc");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void add_device(const std::string& lp, const std::string& usb_name,
                  const std::map<std::string, std::string>& attributes) {
    auto device = root_ / "sys" / "devices" / "usb1" / usb_name;
    auto interface = device / (usb_name + ":1.0");
    std::filesystem::create_directories(interface);
    for (const auto& [k, v] : attributes) std::ofstream(device / k) << v << "\n";
    auto cls = root_ / "sys" / "class" / "usbmisc" / lp;
    std::filesystem::create_directories(cls);
    std::filesystem::create_directory_symlink(interface, cls / "device");
    std::ofstream(root_ / "dev" / "usb" / lp).flush();
  }
  platform::UsblpPrinterDevices devices() { return {root_ / "sys", root_ / "dev"}; }
  std::string node(const std::string& lp) { return (root_ / "dev" / "usb" / lp).string(); }
  std::vector<uint8_t> contents(const std::string& lp) {
    std::ifstream in(node(lp), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path root_;
};

TEST_F(UsblpFixture, ListsDevicesFromSysfsInNumberOrder) {
  add_device("lp10", "1-2", {{"idVendor", "0519"}, {"idProduct", "0001"}, {"product", "TSP100"}});
  add_device(
      "lp2", "1-1",
      {{"idVendor", "04b8"}, {"idProduct", "0e28"}, {"serial", "X7Q1"}, {"product", "TM-T20"}});
  add_device("lpx", "1-3", {});
  auto d = devices();
  auto printers = enumerate_usb_printers(d);
  ASSERT_TRUE(printers.has_value());
  ASSERT_EQ(printers->size(), 2u);
  EXPECT_EQ((*printers)[0].key, "usb:04b8:0e28:X7Q1");
  EXPECT_EQ((*printers)[0].name, "TM-T20");
  EXPECT_EQ((*printers)[0].path, node("lp2"));
  EXPECT_EQ((*printers)[1].key, "usb:0519:0001");
  EXPECT_EQ((*printers)[1].name, "TSP100");

  platform::UsblpPrinterDevices none(root_ / "no-sysfs", root_ / "dev");
  EXPECT_TRUE(enumerate_usb_printers(none)->empty());
}

TEST_F(UsblpFixture, PrintsToTheChosenDevice) {
  add_device("lp0", "1-1", {{"idVendor", "04b8"}, {"idProduct", "0e28"}});
  add_device("lp1", "1-2", {{"idVendor", "0519"}, {"idProduct", "0001"}});
  auto d = devices();
  auto bytes = sample_bytes(10000);
  ASSERT_TRUE(send_usb(Usb{0x0519, 0x0001, node("lp9"), std::nullopt}, bytes, d).has_value());
  EXPECT_TRUE(contents("lp1") == bytes);
  EXPECT_TRUE(contents("lp0").empty());

  EXPECT_EQ(send_usb(Usb{1208, 1, std::nullopt, std::nullopt}, bytes, d).error(),
            "The USB printer (04b8:0001) is not connected — check the cable and that the printer "
            "is turned on.");
  EXPECT_EQ(send_usb(Usb{std::nullopt, std::nullopt, node("lp9"), std::nullopt}, bytes, d).error(),
            "The USB printer is not connected — check the cable and that the printer is turned "
            "on.");
  std::filesystem::remove(node("lp0"));
  EXPECT_EQ(send_usb(Usb{1208, std::nullopt, std::nullopt, std::nullopt}, bytes, d).error(),
            "Could not open \"USB printer 04b8:0e28\" — it may be printing another job. Wait a "
            "moment and try again.");
}

// Devices whose writes take at most `per_call` bytes; records every call.
class RecordingDevices final : public platform::UsbPrinterDevices {
 public:
  explicit RecordingDevices(std::size_t per_call) : per_call_(per_call) {}
  Expected<std::vector<platform::UsbDeviceFacts>> enumerate() override {
    platform::UsbDeviceFacts f;
    f.path = R"(\\?\usb#vid_04b8&pid_0e28#S1#{28d78fad-5a12-11d1-ae5b-0000f803a8c2})";
    return std::vector<platform::UsbDeviceFacts>{f};
  }
  Expected<std::unique_ptr<platform::UsbPrinterHandle>> open_for_write(
      const std::string&) override {
    class Handle final : public platform::UsbPrinterHandle {
     public:
      explicit Handle(RecordingDevices& d) : d_(d) {}
      Expected<std::size_t> write(std::span<const uint8_t> bytes) override {
        d_.calls.push_back(bytes.size());
        return std::min(bytes.size(), d_.per_call_);
      }
      RecordingDevices& d_;
    };
    std::unique_ptr<platform::UsbPrinterHandle> h = std::make_unique<Handle>(*this);
    return h;
  }
  std::vector<std::size_t> calls;

 private:
  std::size_t per_call_;
};

TEST(UsbTransport, WritesInChunksOfAtMost4096) {
  RecordingDevices whole(1 << 20);
  ASSERT_TRUE(send_usb(Usb{1208, 3624, std::nullopt, std::nullopt}, sample_bytes(10000), whole));
  EXPECT_EQ(whole.calls, (std::vector<std::size_t>{4096, 4096, 1808}));

  RecordingDevices partial(3000);
  ASSERT_TRUE(send_usb(Usb{1208, 3624, std::nullopt, std::nullopt}, sample_bytes(5000), partial));
  EXPECT_EQ(partial.calls, (std::vector<std::size_t>{4096, 1096, 904}));

  RecordingDevices stuck(0);
  EXPECT_EQ(send_usb(Usb{1208, 3624, std::nullopt, std::nullopt}, sample_bytes(5), stuck).error(),
            "\"USB printer 04b8:0e28\" stopped responding while printing — check it has paper and "
            "the cover is closed.");
}

}  // namespace
}  // namespace vokar::printing
