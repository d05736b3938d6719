// A fake ESC/POS receipt printer for tests, benchmarks and demos.
//
// FakePrinter listens on a loopback TCP port, records every byte it receives
// and answers the real-time status requests DLE EOT 1, 2 and 4 with the
// bytes it is given. It can be told to stall (accept the connection, then
// stop reading: with a small receive buffer the sender really blocks), to
// stop reading after some bytes, to read slowly, to keep its side open after
// the sender's end, and to answer late. FakeSerialPrinter does the same
// behind a pseudo-terminal, for the serial transport.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vokar::testing {

// What the printer answers to DLE EOT 1, 2 and 4 (nothing when nullopt),
// and how long it waits before answering.
struct StatusAnswers {
  std::optional<uint8_t> r1 = 0x12;
  std::optional<uint8_t> r2 = 0x12;
  std::optional<uint8_t> r4 = 0x12;
  std::chrono::milliseconds delay{0};
};

// Finds DLE EOT n requests in a byte stream (also when split across reads)
// and returns the answers due for them.
class StatusResponder {
 public:
  explicit StatusResponder(StatusAnswers answers) : answers_(answers) {}
  std::vector<uint8_t> feed(std::span<const uint8_t> bytes);
  std::chrono::milliseconds delay() const { return answers_.delay; }

 private:
  StatusAnswers answers_;
  int matched_ = 0;  // bytes of "10 04" seen so far
};

// State shared by both fakes: the bytes received and waiting on them.
class Recorder {
 public:
  // `keep` false counts the bytes without keeping them (benchmarks).
  explicit Recorder(bool keep = true) : keep_(keep) {}
  void append(std::span<const uint8_t> bytes);
  void connection_closed();
  std::vector<uint8_t> received() const;
  std::size_t closed_connections() const;
  std::size_t byte_count() const;
  // Waits until at least `n` bytes have arrived; false after `timeout`.
  bool wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until `n` connections have been closed by the sender.
  bool wait_for_closed(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const bool keep_;
  std::vector<uint8_t> bytes_;
  std::size_t count_ = 0;
  std::size_t closed_ = 0;
};

class FakePrinter {
 public:
  struct Options {
    StatusAnswers answers{};
    bool stall = false;
    // Stops reading a connection once this many bytes of it have arrived,
    // holding it open until the test ends.
    std::optional<std::size_t> stall_after;
    // Reads at most this many bytes per second (0: as fast as they come).
    std::size_t bytes_per_second = 0;
    // Drops a connection with a reset once this many bytes of it have
    // arrived, like a printer that is switched off or resets mid-job.
    std::optional<std::size_t> reset_after;
    // Keeps a connection open after the sender's end instead of closing
    // it, like a printer that never hangs up by itself.
    bool keep_open = false;
    int receive_buffer = 0;  // SO_RCVBUF of accepted sockets; 0 keeps the default
    uint16_t port = 0;       // 0: any free port
    std::string address = "127.0.0.1";
    bool keep_bytes = true;  // false: count only
    // Sent as soon as a connection is accepted, like the automatic status
    // back of ESC/POS printers.
    std::vector<uint8_t> greeting;
  };

  FakePrinter() : FakePrinter(Options{}) {}
  explicit FakePrinter(Options options);
  ~FakePrinter();
  FakePrinter(const FakePrinter&) = delete;
  FakePrinter& operator=(const FakePrinter&) = delete;

  uint16_t port() const { return port_; }
  Recorder& recorder() { return recorder_; }
  std::vector<uint8_t> received() const { return recorder_.received(); }

 private:
  void run();
  void serve(int connection);
  // Waits for `fd` to become readable; false when stopping.
  bool wait_readable(int fd);
  bool wait_stop_for(std::chrono::milliseconds delay);

  Options options_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  Recorder recorder_;
  std::thread thread_;
};

class FakeSerialPrinter {
 public:
  struct Options {
    StatusAnswers answers{};
    // Reads at most this many bytes per second (0: as fast as they come),
    // like a printer on a slow line.
    std::size_t bytes_per_second = 0;
    // Stops reading once this many bytes have arrived, until
    // resume_reading(): the writer's side fills up and blocks.
    std::optional<std::size_t> stall_after;
  };

  explicit FakeSerialPrinter(StatusAnswers answers = {});
  explicit FakeSerialPrinter(Options options);
  ~FakeSerialPrinter();
  FakeSerialPrinter(const FakeSerialPrinter&) = delete;
  FakeSerialPrinter& operator=(const FakeSerialPrinter&) = delete;

  // The pseudo-terminal's device name, as a serial port name.
  const std::string& port_name() const { return name_; }
  Recorder& recorder() { return recorder_; }
  std::vector<uint8_t> received() const { return recorder_.received(); }
  // Reads again, at full speed, after stall_after stopped it.
  void resume_reading() { resumed_.store(true); }
  // The device goes away, as a USB serial adapter pulled out or a Bluetooth
  // link that drops: the pseudo-terminal's master side is closed, and whoever
  // holds the port gets errors from then on.
  void unplug();

 private:
  void run();
  // How many bytes may be read now; 0 while stalled or over the rate.
  std::size_t allowance(std::chrono::steady_clock::time_point start, std::size_t taken) const;

  Options options_;
  std::atomic<bool> resumed_{false};
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up between users
  int stop_pipe_[2] = {-1, -1};
  std::string name_;
  StatusResponder responder_;
  Recorder recorder_;
  std::thread thread_;
};

}  // namespace vokar::testing
