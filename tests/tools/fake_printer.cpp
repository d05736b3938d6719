/*
 * Stands in for a receipt printer over TCP and over a pseudo-terminal, records what it is sent and
 * answers DLE EOT status queries. One background thread per printer takes bytes, passes them to
 * the recorder first and then to the responder, and sends back the answer bytes. Tests wait on the
 * recorder from their own thread, so its counters are shared under a mutex. Both printers stop
 * through a pipe watched in the waits of their threads, and the thread is joined before its
 * descriptors are closed. Options shape the reading: stalls, a reset, a byte rate and delayed
 * answers.
 */
#include "tools/fake_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/thread_name.h"

namespace vokar::testing {
namespace {

void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// The byte is never read back, so the pipe stays readable and later waits also return at once,
// however deeply nested the thread is when the stop comes.
void signal_stop(int fd) {
  char b = 1;
  while (::write(fd, &b, 1) < 0 && errno == EINTR) {
  }
}

// Polls `fd` for `events` and the stop pipe; -1 when stopping, 0 on time-out.
int poll_or_stop(int fd, short events, int stop, int timeout_ms) {
  for (;;) {
    pollfd p[2] = {{stop, POLLIN, 0}, {fd, events, 0}};
    // A negative `fd` leaves only the stop pipe to watch, which turns the call into a sleep that a
    // stop can cut short; a timeout of -1 then lasts until the stop.
    int n = ::poll(p, fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // The stop is checked before `fd`, so a steady stream of input cannot hold up the shutdown.
    if (n < 0 || (p[0].revents & POLLIN)) return -1;
    return n;
  }
}

void send_answers(int fd, const std::vector<uint8_t>& answers, bool is_socket) {
  std::size_t done = 0;
  while (done < answers.size()) {
    // MSG_NOSIGNAL makes a client that has gone away an error here instead of a SIGPIPE that would
    // end the process. A pseudo-terminal is not a socket and needs write().
    ssize_t n = is_socket ? ::send(fd, answers.data() + done, answers.size() - done, MSG_NOSIGNAL)
                          : ::write(fd, answers.data() + done, answers.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Matches 10 04 n one byte at a time. `matched_` outlives the call, so a query split between two
// reads, 10 04 and then 01, is still answered with r1.
std::vector<uint8_t> StatusResponder::feed(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (matched_ == 0) {
      // Print data is mostly not DLE: skip to the next one at memchr speed,
      // so that the fake printer keeps up with benchmarks.
      const void* dle = std::memchr(p, 0x10, static_cast<std::size_t>(end - p));
      if (!dle) break;
      p = static_cast<const uint8_t*>(dle) + 1;
      matched_ = 1;
      continue;
    }
    uint8_t b = *p++;
    if (matched_ == 1) {
      // A repeated 10 counts as a new start: in 10 10 04 02 the second 10 opens the query that r2
      // answers.
      matched_ = b == 0x04 ? 2 : (b == 0x10 ? 1 : 0);
      continue;
    }
    // The third byte ends the query whatever it is, but a 10 there may open the next one. Values
    // other than 1, 2 and 4 get no answer.
    matched_ = b == 0x10 ? 1 : 0;
    std::optional<uint8_t> answer;
    if (b == 1) answer = answers_.r1;
    if (b == 2) answer = answers_.r2;
    if (b == 4) answer = answers_.r4;
    if (answer) out.push_back(*answer);
  }
  return out;
}

void Recorder::append(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (keep_) bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  // Counted even when the bytes are not kept, so wait_for_bytes() works while received() stays
  // empty.
  count_ += bytes.size();
  changed_.notify_all();
}

void Recorder::connection_closed() {
  std::lock_guard lock(mutex_);
  ++closed_;
  changed_.notify_all();
}

std::vector<uint8_t> Recorder::received() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::size_t Recorder::byte_count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t Recorder::closed_connections() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// The count runs over all connections and never goes back, so a total reached before the call
// returns true at once; false means the time ran out.
bool Recorder::wait_for_bytes(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return count_ >= n; });
}

bool Recorder::wait_for_closed(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_ >= n; });
}

FakePrinter::FakePrinter(Options options)
    : options_(std::move(options)), recorder_(options_.keep_bytes) {
  make_pipe(stop_pipe_);
  bool v6 = options_.address.find(':') != std::string::npos;
  listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted sockets inherit the buffer size, and it must be set before
  // listen() for the advertised window to stay small.
  if (options_.receive_buffer > 0)
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer,
                 sizeof options_.receive_buffer);
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(options_.port);
    inet_pton(AF_INET6, options_.address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(options_.port);
    inet_pton(AF_INET, options_.address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener_, 8) != 0)
    throw std::runtime_error(std::string("fake printer cannot listen: ") + std::strerror(errno));
  // getsockname() reads `len` as the room available, so it is set back to the full size. The call
  // yields the port really bound, which matters when port 0 let the system choose.
  len = sizeof ss;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Started last, because run() uses the listener and the stop pipe straight away.
  thread_ = core::named_thread("fake-printer", [this] { run(); });
}

FakePrinter::~FakePrinter() {
  signal_stop(stop_pipe_[1]);
  thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

bool FakePrinter::wait_readable(int fd) {
  return poll_or_stop(fd, POLLIN, stop_pipe_[0], -1) > 0;
}

bool FakePrinter::wait_stop_for(std::chrono::milliseconds delay) {
  return poll_or_stop(-1, 0, stop_pipe_[0], static_cast<int>(delay.count())) < 0;
}

// Serves one connection at a time; further clients wait in the listen backlog until serve()
// returns.
void FakePrinter::run() {
  while (wait_readable(listener_)) {
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void FakePrinter::serve(int connection) {
  if (options_.stall) {
    // Hold the connection without reading until the test ends.
    poll_or_stop(-1, 0, stop_pipe_[0], -1);
    return;
  }
  if (!options_.greeting.empty()) send_answers(connection, options_.greeting, true);
  StatusResponder responder(options_.answers);
  // With a small receive buffer the printer also reads in small pieces, as
  // a real one draining into its print buffer does.
  std::vector<uint8_t> buffer(options_.receive_buffer > 0 ? 4096 : 256 * 1024);
  const auto start = std::chrono::steady_clock::now();
  std::size_t taken = 0;
  while (wait_readable(connection)) {
    std::size_t want = buffer.size();
    if (options_.stall_after) {
      if (taken >= *options_.stall_after) {
        poll_or_stop(-1, 0, stop_pipe_[0], -1);
        return;
      }
      // Trims the read so that `taken` lands exactly on the limit: with stall_after 1000 and 900
      // taken, at most 100 more are read.
      want = std::min(want, *options_.stall_after - taken);
    }
    if (options_.reset_after) {
      // Reached only once the socket is readable again, so a client that sends exactly the limit
      // sees the reset when it sends more or closes.
      if (taken >= *options_.reset_after) {
        linger reset{1, 0};  // close() sends RST instead of FIN
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return;
      }
      want = std::min(want, *options_.reset_after - taken);
    }
    if (options_.bytes_per_second > 0) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      // At 9600 bytes per second, 250 ms allow 2400 bytes; with 2000 taken, up to 400 may be read
      // now. Idle time counts too, so a burst may follow a pause.
      auto due = static_cast<std::size_t>(elapsed.count()) * options_.bytes_per_second / 1000;
      if (due <= taken) {
        if (wait_stop_for(std::chrono::milliseconds(10))) return;
        continue;
      }
      want = std::min(want, due - taken);
    }
    ssize_t n = ::recv(connection, buffer.data(), want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      recorder_.connection_closed();
      if (n == 0 && options_.keep_open) poll_or_stop(-1, 0, stop_pipe_[0], -1);
      return;
    }
    taken += static_cast<std::size_t>(n);
    std::span<const uint8_t> got(buffer.data(), static_cast<std::size_t>(n));
    // Recorded before answering, so a client that has its answer can rely on the query being
    // counted.
    recorder_.append(got);
    auto answers = responder.feed(got);
    if (answers.empty()) continue;
    if (responder.delay().count() > 0 && wait_stop_for(responder.delay())) return;
    send_answers(connection, answers, true);
  }
}

FakeSerialPrinter::FakeSerialPrinter(StatusAnswers answers)
    : FakeSerialPrinter(Options{answers, 0, std::nullopt}) {}

FakeSerialPrinter::FakeSerialPrinter(Options options)
    : options_(options), responder_(options.answers) {
  make_pipe(stop_pipe_);
  // Raw mode keeps the terminal layer from echoing or translating print data.
  termios raw{};
  cfmakeraw(&raw);
  char name[256] = {};
  if (openpty(&master_, &slave_, name, &raw, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  name_ = name;
  thread_ = core::named_thread("fake-serial", [this] { run(); });
}

FakeSerialPrinter::~FakeSerialPrinter() {
  unplug();
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeSerialPrinter::unplug() {
  // Makes a second call harmless, as when a test unplugs the printer and the destructor does so
  // again.
  if (!thread_.joinable()) return;
  signal_stop(stop_pipe_[1]);
  thread_.join();
  ::close(master_);
  ::close(slave_);
  master_ = slave_ = -1;
}

// How many bytes may be read now; 0 means wait. With stall_after 500, 300 taken and 350 due by the
// rate, the stall leaves 200 and the rate 50, so 50 is returned.
std::size_t FakeSerialPrinter::allowance(std::chrono::steady_clock::time_point start,
                                         std::size_t taken) const {
  std::size_t want = SIZE_MAX;
  if (options_.stall_after && !resumed_.load()) {
    if (taken >= *options_.stall_after) return 0;
    want = *options_.stall_after - taken;
  }
  if (options_.bytes_per_second > 0) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    auto due = static_cast<std::size_t>(elapsed.count()) * options_.bytes_per_second / 1000;
    want = std::min(want, due > taken ? due - taken : 0);
  }
  return want;
}

void FakeSerialPrinter::run() {
  std::vector<uint8_t> buffer(64 * 1024);
  const auto start = std::chrono::steady_clock::now();
  std::size_t taken = 0;
  for (;;) {
    std::size_t want = std::min(buffer.size(), allowance(start, taken));
    // Waiting for input here would return at once while unread bytes are pending, and the loop
    // would spin.
    if (want == 0) {
      // Stalled or ahead of the rate: look again shortly.
      if (poll_or_stop(-1, 0, stop_pipe_[0], 10) < 0) return;
      continue;
    }
    if (poll_or_stop(master_, POLLIN, stop_pipe_[0], -1) <= 0) return;
    ssize_t n = ::read(master_, buffer.data(), want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
    if (n <= 0) return;
    taken += static_cast<std::size_t>(n);
    std::span<const uint8_t> got(buffer.data(), static_cast<std::size_t>(n));
    recorder_.append(got);
    auto answers = responder_.feed(got);
    if (answers.empty()) continue;
    if (responder_.delay().count() > 0 &&
        poll_or_stop(-1, 0, stop_pipe_[0], static_cast<int>(responder_.delay().count())) < 0)
      return;
    send_answers(master_, answers, false);
  }
}

}  // namespace vokar::testing
