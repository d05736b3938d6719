// TCP client connections on POSIX sockets.
#include "platform/tcp.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vokar::platform {
namespace {

int fd_of(intptr_t s) {
  return static_cast<int>(s);
}

// Splits into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us. Zero
// gives an all-zero timeval, which the socket timeout options take as no limit.
timeval to_timeval(std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return tv;
}

// A non-blocking connect bounded by `timeout`; the socket is left blocking.
int connect_one(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return -1;
  int rc = ::connect(fd, sa, static_cast<socklen_t>(address.bytes.size()));
  // After EINPROGRESS or EINTR the connection attempt goes on in the kernel, so both lead to the
  // wait below instead of a second connect().
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
    ::close(fd);
    return -1;
  }
  if (rc != 0) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::close(fd);
        return -1;
      }
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      // An interrupted poll goes round again with the time left recomputed, so signals cannot
      // stretch the deadline.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        return -1;
      }
      break;
    }
    // A socket turns writable when the attempt fails as well; SO_ERROR tells which of the two
    // happened.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      ::close(fd);
      return -1;
    }
  }
  // Send and receive timeouts act on blocking calls only, so the non-blocking mode needed for
  // connecting is removed here.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// nullopt means the lookup failed. IPv4 and IPv6 results keep the resolver's order, which is the
// order connect_first tries them in. The addresses are copied as raw bytes because freeaddrinfo
// releases the originals.
std::optional<std::vector<SocketAddress>> resolve_tcp(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return std::nullopt;
  std::vector<SocketAddress> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr || a->ai_addrlen == 0) continue;
    const auto* b = reinterpret_cast<const uint8_t*>(a->ai_addr);
    out.push_back(SocketAddress{std::vector<uint8_t>(b, b + a->ai_addrlen)});
  }
  ::freeaddrinfo(list);
  return out;
}

TcpConnection::~TcpConnection() {
  close();
}

// Ownership of the descriptor moves; the -1 left behind makes the other object's close() do
// nothing, so the descriptor is closed once.
TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(other.socket_), sent_(other.sent_) {
  other.socket_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed first, or its descriptor would leak when socket_ is
    // overwritten.
    close();
    socket_ = other.socket_;
    sent_ = other.sent_;
    other.socket_ = -1;
  }
  return *this;
}

// The timeout applies to each address separately: with three silent addresses and 2 s, the call
// can take about 6 s.
std::optional<TcpConnection> TcpConnection::connect_first(
    const std::vector<SocketAddress>& addresses, std::chrono::milliseconds timeout) {
  for (const SocketAddress& a : addresses) {
    if (a.bytes.size() < sizeof(sockaddr)) continue;
    int fd = connect_one(a, timeout);
    if (fd >= 0) return TcpConnection(fd);
  }
  return std::nullopt;
}

bool TcpConnection::set_send_timeout(std::chrono::milliseconds timeout) {
  timeval tv = to_timeval(timeout);
  return ::setsockopt(fd_of(socket_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool TcpConnection::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv = to_timeval(timeout);
  return ::setsockopt(fd_of(socket_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool TcpConnection::set_no_delay() {
  int on = 1;
  return ::setsockopt(fd_of(socket_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// On failure part of the data may already be gone: if the kernel took 1000 of 3000 bytes, sent_
// has grown by 1000 although the result is false. sent_ counts bytes handed to the kernel, not
// bytes acknowledged. A send timeout also ends here as false.
bool TcpConnection::send_all(std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL: a printer that hangs up must fail the job, not kill the host.
    ssize_t n = ::send(fd_of(socket_), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
    sent_ += static_cast<uint64_t>(n);
  }
  return true;
}

// A timeout, an orderly close by the peer and an error all give nullopt; the caller cannot tell
// them apart.
std::optional<uint8_t> TcpConnection::receive_byte() {
  uint8_t b = 0;
  for (;;) {
    ssize_t n = ::recv(fd_of(socket_), &b, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) return b;
    return std::nullopt;
  }
}

// Ends the sending side, then repeats three steps until the send queue is empty: discard input,
// check the queue, wait briefly. Nothing can be sent afterwards, and replies arriving meanwhile
// are lost.
bool TcpConnection::finish_sending(std::chrono::milliseconds limit) {
  if (socket_ < 0) return false;
  const int fd = fd_of(socket_);
  ::shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The kernel has no event for "everything acknowledged"; the queue is
  // looked at again at least this often while the printer stays silent.
  constexpr std::chrono::milliseconds kRecheck{10};
  char sink[1024];
  bool peer_ended = false;  // the printer closed its side; nothing more to read
  int last = -1;
  for (;;) {
    // Input is drained because closing a socket with unread data makes the kernel send a reset,
    // which can cost the peer data it has not read yet. Leftover input would also make the poll
    // below return at once.
    while (!peer_ended) {
      ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n == 0) {
        // A printer may close its side before it has taken the whole job;
        // only the acknowledgements tell.
        peer_ended = true;
        break;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;  // reset: what was not acknowledged is lost
    }
    // Sent but not yet acknowledged, the end of the stream included.
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged <= 0) return true;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
    const auto now = std::chrono::steady_clock::now();
    // The limit counts from the last acknowledgement, as a blocked send's.
    if (last < 0 || unacknowledged < last) deadline = now + limit;
    last = unacknowledged;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) return false;
    // With 4 ms left the wait is 4 ms, with 500 ms left it is 10 ms.
    auto wait = static_cast<int>(std::min(left, kRecheck).count());
    // After the peer's end of stream the socket stays readable, so polling it would spin; a plain
    // sleep is used instead.
    if (peer_ended) {
      ::poll(nullptr, 0, wait);
    } else {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, wait);
    }
  }
}

void TcpConnection::shutdown_send() {
  if (socket_ >= 0) ::shutdown(fd_of(socket_), SHUT_WR);
}

// The descriptor stays open and owned, so close() is still needed.
void TcpConnection::shutdown_both() {
  if (socket_ >= 0) ::shutdown(fd_of(socket_), SHUT_RDWR);
}

// Resetting to -1 lets this be called repeatedly, as when the destructor follows an explicit
// close.
void TcpConnection::close() {
  if (socket_ >= 0) ::close(fd_of(socket_));
  socket_ = -1;
}

}  // namespace vokar::platform
