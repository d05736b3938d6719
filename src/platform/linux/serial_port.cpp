// Serial ports on termios. Works for real ports (ttyS, ttyUSB, ttyACM, rfcomm)
// and pseudo-terminals alike.
//
// Exclusivity: TIOCEXCL stops other openers of the tty (root excepted), and
// an flock on the open file stops every other opener that also locks (root
// included), so a port already held reports "busy" as it does on Windows.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/serial_baud.h"

namespace vokar::platform {
namespace {

std::string system_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

speed_t standard_speed(uint32_t baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return B0;
  }
}

class TermiosPort final : public SerialPort {
 public:
  TermiosPort(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  ~TermiosPort() override {
    // Output that never left (a failed job, or one not flushed) is dropped:
    // close() would otherwise wait for it in the driver, up to its closing
    // wait (30 s by default) with a printer that stopped taking bytes.
    if (unconfirmed_) tcflush(fd_, TCOFLUSH);
    ioctl(fd_, TIOCNXCL);  // the tty's exclusive flag outlives this descriptor otherwise
    flock(fd_, LOCK_UN);
    ::close(fd_);
  }

  // The time limit counts from the last write that moved bytes: at 9600
  // baud a receipt takes far longer than the limit to leave the port, and
  // only a port that stops taking bytes has failed.
  Status write_all(std::span<const uint8_t> bytes) override {
    unconfirmed_ = true;
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        deadline = std::chrono::steady_clock::now() + timeout_;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return fail_output(system_error("Write failed", errno));
      if (auto waited = wait(POLLOUT, deadline); !waited) return fail_output(waited.error());
    }
    return {};
  }

  // tcdrain has no time limit of its own; the output queue is watched
  // instead, and the limit counts from the last time it shrank.
  Status flush() override {
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    int last = -1;
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        if (errno == ENOTTY || errno == EINVAL) break;
        return fail_output(system_error("Flush failed", errno));
      }
      if (queued <= 0) break;
      auto now = std::chrono::steady_clock::now();
      if (last < 0 || queued < last) deadline = now + timeout_;
      last = queued;
      if (now >= deadline) return fail_output("Flush failed: Operation timed out");
      // The line drains at the baud rate; look again a little later.
      ::poll(nullptr, 0, 5);
    }
    unconfirmed_ = false;
    return {};
  }

  Expected<std::size_t> read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return std::size_t{0};
    auto deadline = std::chrono::steady_clock::now() + timeout_;
    for (;;) {
      // With VMIN = VTIME = 0 a read returns 0 at once when nothing is
      // there, so the wait comes first.
      auto waited = wait(POLLIN, deadline);
      if (!waited) {
        if (waited.error() == kTimedOut) return std::size_t{0};
        return unexpected(waited.error());
      }
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN)
        return unexpected(system_error("Read failed", errno));
    }
  }

 private:
  static constexpr const char* kTimedOut = "Operation timed out";

  // A failed write or flush: what is still queued for the port is dropped
  // at once, so that neither close() nor the next job waits behind it.
  Unexpected<std::string> fail_output(std::string text) {
    tcflush(fd_, TCOFLUSH);
    unconfirmed_ = false;
    return unexpected(std::move(text));
  }

  Status wait(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return unexpected(std::string(kTimedOut));
      pollfd p{fd_, events, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unexpected(system_error("Wait failed", errno));
      if (n == 0) return unexpected(std::string(kTimedOut));
      if (p.revents & (POLLERR | POLLNVAL)) return unexpected(std::string("Port error"));
      if (p.revents & POLLHUP && !(p.revents & events))
        return unexpected(std::string("Port hung up"));
      return {};
    }
  }

  int fd_;
  std::chrono::milliseconds timeout_;
  bool unconfirmed_ = false;  // written bytes not yet known to have left
};

}  // namespace

Expected<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, uint32_t baud,
                                                       std::chrono::milliseconds timeout) {
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return unexpected(system_error("Could not open " + name, errno));
  auto fail = [&](std::string text) -> Expected<std::unique_ptr<SerialPort>> {
    ::close(fd);
    return unexpected(std::move(text));
  };
  if (!isatty(fd)) return fail(system_error("Could not open " + name, ENOTTY));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("Port " + name + " is busy");
    return fail(system_error("Could not lock " + name, errno));
  }
  if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY)
    return fail(system_error("Could not lock " + name, errno));

  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return fail(system_error("Could not configure " + name, errno));
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // Without HUPCL closing the port leaves DTR as it is; some printers
  // reset when it drops.
  tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t speed = standard_speed(baud);
  if (speed != B0) {
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }
  // Bytes left over from an earlier user (a late status reply) are not ours.
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &tio) != 0)
    return fail(system_error("Could not configure " + name, errno));
  if (speed == B0) {
    if (int error = set_custom_baud(fd, baud); error != 0)
      return fail(system_error("Could not set the baud rate of " + name, error));
  }
  // Modem lines (DTR, RTS) are deliberately left alone: some printers reset
  // on a DTR change, and pseudo-terminals have none (ENOTTY).
  std::unique_ptr<SerialPort> port = std::make_unique<TermiosPort>(fd, timeout);
  return port;
}

}  // namespace vokar::platform
