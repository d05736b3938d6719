// The spooler transport through a private CUPS scheduler. These cases run
// only under cups_test.sh, which starts the scheduler, creates the raw queue
// and says so in the environment; elsewhere they are skipped.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/thread_name.h"
#include "printing/port_commands.h"
#include "printing/print_commands.h"
#include "printing/printing_services.h"
#include "printing/transports.h"
#include "support/commands.h"
#include "tools/fake_printer.h"

namespace vokar::printing {
namespace {

using namespace std::chrono_literals;

int listen_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ::unlink(path.c_str());
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
  return fd;
}

int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Follows one direction of an HTTP/1.1 connection message by message
// (headers, then a body by Content-Length or in chunks) and hands each
// message's head and body bytes to the owner as they pass.
class HttpMessages {
 public:
  struct Handler {
    std::function<void(const std::string& head)> head;     // lower-cased
    std::function<void(std::size_t at, char& byte)> body;  // may change the byte
  };
  explicit HttpMessages(Handler handler) : handler_(std::move(handler)) {}

  void feed(char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) step(data[i]);
  }

 private:
  enum class State { kHead, kChunkSize, kChunkData, kChunkEnd, kTrailer, kBody };

  void step(char& c) {
    switch (state_) {
      case State::kHead:
        line_ += c;
        if (line_.ends_with("\r\n\r\n")) head_done();
        return;
      case State::kChunkSize:
        line_ += c;
        if (line_.ends_with("\r\n")) {
          left_ = std::stoull(line_, nullptr, 16);
          line_.clear();
          state_ = left_ == 0 ? State::kTrailer : State::kChunkData;
        }
        return;
      case State::kChunkData:
        handler_.body(at_++, c);
        if (--left_ == 0) state_ = State::kChunkEnd;
        return;
      case State::kChunkEnd:
        line_ += c;
        if (line_ == "\r\n") {
          line_.clear();
          state_ = State::kChunkSize;
        }
        return;
      case State::kTrailer:
        line_ += c;
        if (line_ == "\r\n" || line_.ends_with("\r\n\r\n")) {
          line_.clear();
          state_ = State::kHead;
        }
        return;
      case State::kBody:
        handler_.body(at_++, c);
        if (--left_ == 0) state_ = State::kHead;
        return;
    }
  }

  void head_done() {
    std::string head = lower(line_);
    line_.clear();
    at_ = 0;
    handler_.head(head);
    if (head.starts_with("http/1.1 1") || head.starts_with("http/1.0 1")) return;  // interim
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
      state_ = State::kChunkSize;
      return;
    }
    auto length = head.find("content-length:");
    left_ = length == std::string::npos ? 0 : std::stoull(head.substr(length + 15));
    if (left_ > 0) state_ = State::kBody;
  }

  Handler handler_;
  State state_ = State::kHead;
  std::string line_;
  std::size_t left_ = 0;
  std::size_t at_ = 0;  // position in the current body
};

// A scheduler that answers with "successful-ok-conflicting-attributes"
// where the real one says "successful-ok": a proxy on a socket of its own in
// front of the private scheduler, which rewrites the IPP status (the third
// and fourth bytes of an IPP answer) of every answer, or only of the answer
// to Send-Document. Used from the test's thread through cupsSetServer.
class ConflictingScheduler {
 public:
  enum class Answers { kEvery, kSendDocument };

  ConflictingScheduler(std::string upstream, Answers answers)
      : upstream_(std::move(upstream)), answers_(answers) {
    path_ = (std::filesystem::temp_directory_path() /
             ("vokar-ipp-proxy-" + std::to_string(::getpid()) + ".sock"))
                .string();
    listener_ = listen_unix(path_);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    thread_ = core::named_thread("ipp-proxy", [this] { run(); });
    cupsSetServer(path_.c_str());
  }
  ~ConflictingScheduler() {
    cupsSetServer(nullptr);
    char b = 1;
    (void)!::write(stop_[1], &b, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::unlink(path_.c_str());
  }
  int rewritten() const { return rewritten_.load(); }

 private:
  static constexpr int kSendDocument = 0x0006;

  void run() {
    std::vector<std::thread> connections;
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
      if (p[0].revents) break;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      connections.push_back(core::named_thread("ipp-proxy-conn", [this, client] {
        int server = connect_unix(upstream_);
        if (server >= 0) {
          pump(client, server);
          ::close(server);
        }
        ::close(client);
      }));
    }
    for (auto& c : connections) c.join();
  }

  void pump(int client, int server) {
    // The operation of each request not yet answered, in order.
    std::deque<int> operations;
    HttpMessages requests({
        [&](const std::string&) { operations.push_back(0); },
        [&](std::size_t at, char& byte) {
          if (at == 2) operations.back() = static_cast<uint8_t>(byte) << 8;
          if (at == 3) operations.back() |= static_cast<uint8_t>(byte);
        },
    });
    int operation = 0;
    bool ipp = false;
    bool high_zero = false;
    HttpMessages responses({
        [&](const std::string& head) {
          ipp = head.find("content-type: application/ipp") != std::string::npos;
          bool interim = head.starts_with("http/1.1 1") || head.starts_with("http/1.0 1");
          if (!interim && !operations.empty()) {
            operation = operations.front();
            operations.pop_front();
          }
        },
        [&](std::size_t at, char& byte) {
          bool wanted = answers_ == Answers::kEvery || operation == kSendDocument;
          if (!ipp || !wanted) return;
          if (at == 2) high_zero = byte == 0;
          if (at == 3 && high_zero && byte == 0) {
            byte = 2;
            rewritten_.fetch_add(1);
          }
        },
    });
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      pollfd p[3] = {{stop_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[0].revents) return;
      if (p[1].revents) {
        ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        requests.feed(buffer.data(), static_cast<std::size_t>(n));
        if (!send_all(server, buffer.data(), static_cast<std::size_t>(n))) return;
      }
      if (p[2].revents) {
        ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        responses.feed(buffer.data(), static_cast<std::size_t>(n));
        if (!send_all(client, buffer.data(), static_cast<std::size_t>(n))) return;
      }
    }
  }

  std::string upstream_;
  Answers answers_;
  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<int> rewritten_{0};
  std::thread thread_;
};

// Stands where the system's D-Bus would be and counts who comes: the CUPS
// library browses the network for printers through Avahi, which it reaches
// over the system bus. Each visitor is turned away at once.
class SystemBusWatch {
 public:
  SystemBusWatch() {
    path_ = (std::filesystem::temp_directory_path() /
             ("vokar-system-bus-" + std::to_string(::getpid()) + ".sock"))
                .string();
    listener_ = listen_unix(path_);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    thread_ = core::named_thread("bus-watch", [this] { run(); });
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (before) before_ = before;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path_).c_str(), 1);
  }
  ~SystemBusWatch() {
    if (before_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", before_->c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    char b = 1;
    (void)!::write(stop_[1], &b, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::unlink(path_.c_str());
  }
  int visitors() const { return visitors_.load(); }

 private:
  void run() {
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
      if (p[0].revents) return;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ::close(fd);
      visitors_.fetch_add(1);
    }
  }

  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::optional<std::string> before_;
  std::atomic<int> visitors_{0};
  std::thread thread_;
};

class Cups : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* queue = std::getenv("VOKAR_CUPS_PRINTER");
    const char* port = std::getenv("VOKAR_CUPS_DEVICE_PORT");
    if (!queue || !port || !std::getenv("CUPS_SERVER"))
      GTEST_SKIP() << "needs the private CUPS scheduler of cups_test.sh";
    queue_ = queue;
    port_ = static_cast<uint16_t>(std::atoi(port));
  }
  std::string queue_;
  uint16_t port_ = 0;
};

TEST_F(Cups, RawJobReachesTheDeviceUnchanged) {
  testing::FakePrinter::Options options;
  options.port = port_;
  testing::FakePrinter printer(options);
  std::vector<uint8_t> bytes(300'000);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i < 256 ? static_cast<uint8_t>(i) : static_cast<uint8_t>(rng());

  testing::CommandHarness<PrintingServices> host;
  core::Json args = {{"target", {{"kind", "os"}, {"name", " " + queue_ + " "}}},
                     {"data_b64", core::base64_encode(bytes)}};
  EXPECT_EQ(host.call(print_raw, "print_raw", args), bridge::ok_null());
  // The scheduler hands the job to its socket backend on its own time.
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 60s));
  EXPECT_TRUE(printer.received() == bytes);
}

// An unknown queue is "not found" on the scheduler's word alone: nothing
// goes looking for a printer of that name on the network.
TEST_F(Cups, UnknownQueueIsNotFoundWithoutBrowsing) {
  SystemBusWatch bus;
  EXPECT_EQ(send_spooler(Spooler{"Kitchen58"}, std::vector<uint8_t>{1, 2, 3}).error(),
            "The printer \"Kitchen58\" was not found on this computer — pick another printer in "
            "printer settings.");
  EXPECT_EQ(bus.visitors(), 0);
}

// Every successful IPP status counts, "successful-ok-conflicting-attributes"
// included: the job is accepted, not cancelled, and reaches the printer.
TEST_F(Cups, JobAcceptedWithConflictingAttributesIsPrinted) {
  struct Case {
    const char* what;
    ConflictingScheduler::Answers answers;
    int rewritten;  // at least
  };
  const Case cases[] = {
      {"the document's answer", ConflictingScheduler::Answers::kSendDocument, 1},
      {"every answer", ConflictingScheduler::Answers::kEvery, 3},  // queue, job, document
  };
  for (const Case& c : cases) {
    testing::FakePrinter::Options options;
    options.port = port_;
    testing::FakePrinter printer(options);
    std::vector<uint8_t> bytes(20'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    {
      ConflictingScheduler scheduler(std::getenv("CUPS_SERVER"), c.answers);
      auto sent = send_spooler(Spooler{queue_}, bytes);
      EXPECT_TRUE(sent.has_value()) << c.what << ": " << sent.error();
      EXPECT_GE(scheduler.rewritten(), c.rewritten) << c.what;
    }
    ASSERT_TRUE(printer.recorder().wait_for_closed(1, 60s)) << c.what;
    EXPECT_TRUE(printer.received() == bytes) << c.what;
  }
}

// A scheduler that stops in the middle of a job: a proxy in front of the
// private scheduler passes everything through until the client has sent
// `cut_after` bytes, then closes every connection and takes no new ones, as
// a scheduler that is stopped or crashes does. Used through cupsSetServer.
class StoppingScheduler {
 public:
  StoppingScheduler(std::string upstream, std::size_t cut_after)
      : upstream_(std::move(upstream)), cut_after_(cut_after) {
    path_ = (std::filesystem::temp_directory_path() /
             ("vokar-ipp-stop-" + std::to_string(::getpid()) + ".sock"))
                .string();
    listener_ = listen_unix(path_);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    thread_ = core::named_thread("ipp-stop", [this] { run(); });
    cupsSetServer(path_.c_str());
  }
  ~StoppingScheduler() {
    cupsSetServer(nullptr);
    char b = 1;
    (void)!::write(stop_[1], &b, 1);
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::unlink(path_.c_str());
  }
  bool stopped() const { return stopped_.load(); }

 private:
  // One connection at a time: the spooler transport uses one.
  void run() {
    for (;;) {
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno == EINTR) continue;
      if (p[0].revents) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = connect_unix(upstream_);
      if (server >= 0) pump(client, server);
      if (server >= 0) ::close(server);
      ::close(client);
      if (stopped_.load()) {
        // Gone: connecting now fails as it does without a scheduler.
        ::close(listener_);
        listener_ = -1;
        ::unlink(path_.c_str());
        pollfd q{stop_[0], POLLIN, 0};
        ::poll(&q, 1, -1);
        return;
      }
    }
  }

  void pump(int client, int server) {
    char buffer[16384];
    for (;;) {
      pollfd p[3] = {{stop_[0], POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[0].revents) return;
      if (p[1].revents) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        from_client_ += static_cast<std::size_t>(n);
        if (from_client_ > cut_after_) {
          stopped_.store(true);
          return;
        }
        if (!send_all(server, buffer, static_cast<std::size_t>(n))) return;
      }
      if (p[2].revents) {
        ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(client, buffer, static_cast<std::size_t>(n))) return;
      }
    }
  }

  std::string upstream_;
  std::size_t cut_after_;
  std::size_t from_client_ = 0;
  std::string path_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// The scheduler stops while a job's document is on its way: the job fails
// with the spooler's sentence in bounded time, nothing of it reaches the
// printer, and once the scheduler is back the next job prints whole.
TEST_F(Cups, SchedulerThatStopsMidJobFailsTheJobAndTheNextPrints) {
  testing::FakePrinter::Options options;
  options.port = port_;
  testing::FakePrinter printer(options);
  std::vector<uint8_t> bytes(400'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  {
    StoppingScheduler scheduler(std::getenv("CUPS_SERVER"), 150'000);
    const auto start = std::chrono::steady_clock::now();
    auto sent = send_spooler(Spooler{queue_}, bytes);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(scheduler.stopped());
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "Could not send the job to \"" + queue_ +
                                "\" — check the printer is connected and turned on.");
    EXPECT_LT(took, 30s);
  }
  // What the real scheduler kept of the cut job never prints: it has no
  // complete document. Clear it so the queue is as the other cases expect.
  cupsCancelJob(queue_.c_str(), CUPS_JOBID_ALL);
  std::vector<uint8_t> next(5'000, 0x41);
  ASSERT_TRUE(send_spooler(Spooler{queue_}, next).has_value());
  ASSERT_TRUE(printer.recorder().wait_for_closed(1, 60s));
  EXPECT_TRUE(printer.received() == next) << printer.received().size() << " bytes";
}

TEST_F(Cups, PrintersListShowsBothQueuesWithDefaultAndPaper) {
  testing::CommandHarness<PrintingServices> host;
  auto reply = host.call(printers_list, "printers_list");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The queues' device URIs are socket://, their media say the roll width.
  EXPECT_EQ(reply.json,
            R"([{"name":"Bar58","is_default":false,"connection":"network",)"
            R"("driver":"Local Raw Printer","paper_mm":58,"paper_name":"oe_58mm-roll_58x3276mm"},)"
            R"({"name":"Receipt80","is_default":true,"connection":"network",)"
            R"("driver":"Local Raw Printer","paper_mm":80,"paper_name":"oe_80mm-roll_80x297mm"}])");
}

}  // namespace
}  // namespace vokar::printing
