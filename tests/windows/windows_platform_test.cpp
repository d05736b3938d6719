// What only the Windows build has, run under Wine: the device-name helpers
// of the serial and setup-API code, Winsock connects, the crash filter on a
// real access violation, and the serial port layer's failures.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/crash_log.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "platform/serial_port.h"
#include "platform/tcp.h"
#include "platform/windows/device_names.h"
#include "printing/transports.h"
#include "support/subprocess.h"

namespace vokar::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SerialDevicePath, ThePrefixIsAddedOnce) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"COM3", L"\\\\.\\COM3"},
      {L"COM10", L"\\\\.\\COM10"},
      {L"\\\\.\\COM10", L"\\\\.\\COM10"},
      {L"\\\\?\\COM12", L"\\\\?\\COM12"},
      {L"CNCA0", L"\\\\.\\CNCA0"},
  };
  for (auto [name, path] : cases) EXPECT_EQ(win::serial_device_path(name), path);
}

// A port another program holds is busy in every language of Windows: the
// words callers look for come from the error code, not from the text.
TEST(SerialOpenError, BusyFollowsTheErrorCode) {
  EXPECT_EQ(win::serial_open_error(ERROR_ACCESS_DENIED, "Zugriff verweigert"), "Port busy: Zugriff verweigert");
  EXPECT_EQ(win::serial_open_error(ERROR_SHARING_VIOLATION, "Der Prozess kann nicht zugreifen"),
            "Port busy: Der Prozess kann nicht zugreifen");
  EXPECT_EQ(win::serial_open_error(ERROR_FILE_NOT_FOUND, "Das System kann die Datei nicht finden."),
            "Das System kann die Datei nicht finden.");
  // And the print transport turns these into its two sentences.
  EXPECT_EQ(printing::serial_open_failure_sentence("COM3", win::serial_open_error(ERROR_ACCESS_DENIED, "Zugriff verweigert")),
            "The printer port COM3 is in use by another program — close it and try again.");
  EXPECT_EQ(printing::serial_open_failure_sentence("COM3", win::serial_open_error(ERROR_FILE_NOT_FOUND, "Datei fehlt")),
            "Could not open the printer port COM3 — check the printer is plugged in (or paired) and turned on.");
}

TEST(DeviceText, BoundedAndTyped) {
  // A device id that fills its buffer to the end has no NUL to stop at.
  const wchar_t full[4] = {L'U', L'S', L'B', L'\\'};
  EXPECT_EQ(win::bounded_text(full, 4), L"USB\\");
  const wchar_t shorter[6] = {L'P', L'C', L'I', L'\0', L'x', L'y'};
  EXPECT_EQ(win::bounded_text(shorter, 6), L"PCI");

  auto utf16 = [](const std::wstring& text) {
    std::vector<unsigned char> bytes;
    for (wchar_t c : text) {
      bytes.push_back(static_cast<unsigned char>(c & 0xff));
      bytes.push_back(static_cast<unsigned char>((c >> 8) & 0xff));
    }
    return bytes;
  };
  constexpr unsigned long kString = 0x12, kStringList = 0x2012, kUint32 = 0x7;
  auto text = utf16(std::wstring(L"TM-T20III\0", 10));
  EXPECT_EQ(win::device_property_text(kString, text.data(), text.size()), "TM-T20III");
  EXPECT_EQ(win::device_property_text(kStringList, text.data(), text.size()), std::nullopt);
  EXPECT_EQ(win::device_property_text(kUint32, text.data(), 4), std::nullopt);
  auto blank = utf16(std::wstring(L"  \0", 3));
  EXPECT_EQ(win::device_property_text(kString, blank.data(), blank.size()), std::nullopt);
  auto unterminated = utf16(L"Receipt");
  EXPECT_EQ(win::device_property_text(kString, unterminated.data(), unterminated.size()), "Receipt");
}

TEST(SerialPort, AMissingPortIsNotCalledBusy) {
  for (const char* name : {"COM251", "\\\\.\\COM251"}) {
    auto port = open_serial_port(name, 9600, 2s);
    ASSERT_FALSE(port) << name;
    EXPECT_EQ(port.error().find("busy"), std::string::npos) << port.error();
  }
}

// A loopback port nobody listens on.
uint16_t closed_port() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// A refused connect is reported as soon as it is refused, not when the time
// limit runs out (WSAPoll before Windows 10 2004 never reports it).
TEST(TcpConnect, ARefusedConnectFailsAtOnceAndAListeningPortConnects) {
  auto addresses = resolve_tcp("127.0.0.1", closed_port());
  ASSERT_TRUE(addresses);
  auto started = std::chrono::steady_clock::now();
  auto refused = TcpConnection::connect_first(*addresses, 30s);
  EXPECT_FALSE(refused);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  auto open = TcpConnection::connect_first(*resolve_tcp("127.0.0.1", ntohs(a.sin_port)), 3s);
  EXPECT_TRUE(open);
  closesocket(listener);
}

// The end of a print job over Winsock: true once the printer has taken
// every byte, false when it stops taking them (within about the limit, which
// restarts only on progress).
class LoopbackPrinter {
 public:
  enum class Behaviour { kReadAllAndClose, kReadNothing };
  explicit LoopbackPrinter(Behaviour behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
    ::listen(listener_, 1);
    int len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, behaviour] {
      SOCKET c = ::accept(listener_, nullptr, nullptr);
      if (c == INVALID_SOCKET) return;
      char buf[16384];
      if (behaviour == Behaviour::kReadAllAndClose) {
        for (int n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;) received_ += static_cast<std::size_t>(n);
      } else {
        WaitForSingleObject(release_, 30000);
      }
      closesocket(c);
    });
  }
  ~LoopbackPrinter() {
    SetEvent(release_);
    closesocket(listener_);
    thread_.join();
    CloseHandle(release_);
  }
  uint16_t port() const { return port_; }
  std::size_t received() {
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::size_t received_ = 0;
  std::thread thread_;
};

TEST(TcpFinishSending, TrueOnlyWhenThePrinterTookEveryByte) {
  struct Case {
    const char* what;
    LoopbackPrinter::Behaviour behaviour;
    bool finished;
  };
  const Case cases[] = {
      {"reads everything and hangs up", LoopbackPrinter::Behaviour::kReadAllAndClose, true},
      {"reads nothing", LoopbackPrinter::Behaviour::kReadNothing, false},
  };
  const std::vector<uint8_t> job(64 * 1024, 0x41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPrinter printer(c.behaviour);
    auto connection = TcpConnection::connect_first(*resolve_tcp("127.0.0.1", printer.port()), 3s);
    ASSERT_TRUE(connection);
    connection->set_send_timeout(1s);
    const bool sent = connection->send_all(job);
    if (c.finished) {
      ASSERT_TRUE(sent);
    }
    const auto started = std::chrono::steady_clock::now();
    const bool finished = sent && connection->finish_sending(1s);
    EXPECT_EQ(finished, c.finished);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    connection->close();
    if (c.finished) {
      EXPECT_EQ(printer.received(), job.size());
    }
  }
}

// The crash filter in a child process of this test (the slots are set once
// per process): a real access violation leaves one record and the process
// ends with the fault.
constexpr const char* kChildVariable = "VOKAR_CRASH_CHILD_DIR";

// Run only as the child of the case below.
TEST(CrashFilter, DISABLED_ChildFaults) {
  const char* dir = std::getenv(kChildVariable);
  ASSERT_TRUE(dir && *dir);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ASSERT_TRUE(app::set_crash_dir(dir));
  app::set_app_version("1.4.2");
  app::install_crash_hook();
  core::named_thread("printer-io", [] {
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
    *static_cast<volatile int*>(page) = 1;
  }).join();
}

TEST(CrashFilter, AnAccessViolationIsRecorded) {
  vokar::testing::TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "crash-logs";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  vokar::testing::Subprocess child({fs::path(self).string(), "--gtest_filter=CrashFilter.DISABLED_ChildFaults",
                                    "--gtest_also_run_disabled_tests"},
                                   {{kChildVariable, dir.string()}});
  child.close_stdin();
  while (child.read_line(60s)) {
  }
  EXPECT_NE(child.wait(), 0);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(crash-\d+\.json)")));
  std::ifstream in(files[0], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto record = core::parse_json(text);
  ASSERT_TRUE(record) << text;
  EXPECT_EQ((*record)["message"], "EXCEPTION_ACCESS_VIOLATION (invalid memory reference)");
  EXPECT_EQ((*record)["thread"], "printer-io");
  EXPECT_EQ((*record)["process"], "windows_platform_tests.exe");
  EXPECT_EQ((*record)["device"]["osRelease"], "windows x86_64");
  EXPECT_EQ((*record)["device"]["appVersion"], "1.4.2");
  EXPECT_EQ((*record)["stack"].get<std::string>().rfind("at ", 0), 0u);
}

}  // namespace
}  // namespace vokar::platform
