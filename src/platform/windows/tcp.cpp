// TCP client connections on Winsock.

// <winsock2.h> must come before <windows.h>.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include "platform/tcp.h"
#include "platform/windows/win_text.h"
// clang-format on

#include <algorithm>
#include <climits>
#include <mutex>

namespace vokar::platform {
namespace {

SOCKET sock_of(intptr_t s) {
  return static_cast<SOCKET>(s);
}

void ensure_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

SOCKET connect_one(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
  SOCKET s = ::socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  u_long nonblocking = 1;
  ioctlsocket(s, static_cast<long>(FIONBIO), &nonblocking);
  if (::connect(s, sa, static_cast<int>(address.bytes.size())) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      closesocket(s);
      return INVALID_SOCKET;
    }
    // select, not WSAPoll: before Windows 10 2004 WSAPoll does not report a
    // refused connect, which then waits out the whole time limit. A failed
    // connect shows in the exception set, a made one in the write set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const long long ms = std::max<long long>(timeout.count(), 0);
    timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    int n = ::select(0, nullptr, &writable, &failed, &limit);
    int error = 0;
    int len = sizeof error;
    if (n <= 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 ||
        error != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
  }
  u_long blocking = 0;
  if (ioctlsocket(s, static_cast<long>(FIONBIO), &blocking) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Bytes handed to the system that the peer has not acknowledged yet: those
// still waiting in the send buffer and those in flight. nullopt when this
// Windows cannot tell (SIO_TCP_INFO needs Windows 10 1703; Wine has none).
std::optional<uint64_t> unacknowledged(SOCKET s, uint64_t sent) {
  DWORD version = 0;
  TCP_INFO_v0 info{};
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &returned, nullptr,
               nullptr) != 0)
    return std::nullopt;
  const uint64_t out = info.BytesOut;
  const uint64_t unique_out = out - std::min<uint64_t>(info.BytesRetrans, out);
  const uint64_t not_sent = sent > unique_out ? sent - unique_out : 0;
  return not_sent + info.BytesInFlight;
}

}  // namespace

std::optional<std::vector<SocketAddress>> resolve_tcp(const std::string& host, uint16_t port) {
  ensure_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  std::wstring name = win::to_wide(host);
  std::wstring service = std::to_wstring(port);
  if (GetAddrInfoW(name.c_str(), service.c_str(), &hints, &list) != 0) return std::nullopt;
  std::vector<SocketAddress> out;
  for (ADDRINFOW* a = list; a; a = a->ai_next) {
    if (!a->ai_addr || a->ai_addrlen == 0) continue;
    const auto* b = reinterpret_cast<const uint8_t*>(a->ai_addr);
    out.push_back(SocketAddress{std::vector<uint8_t>(b, b + a->ai_addrlen)});
  }
  FreeAddrInfoW(list);
  return out;
}

TcpConnection::~TcpConnection() {
  close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : socket_(other.socket_), sent_(other.sent_) {
  other.socket_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = other.socket_;
    sent_ = other.sent_;
    other.socket_ = -1;
  }
  return *this;
}

std::optional<TcpConnection> TcpConnection::connect_first(
    const std::vector<SocketAddress>& addresses, std::chrono::milliseconds timeout) {
  ensure_winsock();
  for (const SocketAddress& a : addresses) {
    if (a.bytes.size() < sizeof(sockaddr)) continue;
    SOCKET s = connect_one(a, timeout);
    if (s != INVALID_SOCKET) return TcpConnection(static_cast<intptr_t>(s));
  }
  return std::nullopt;
}

bool TcpConnection::set_send_timeout(std::chrono::milliseconds timeout) {
  DWORD ms = static_cast<DWORD>(timeout.count());
  return setsockopt(sock_of(socket_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                    sizeof ms) == 0;
}

bool TcpConnection::set_receive_timeout(std::chrono::milliseconds timeout) {
  DWORD ms = static_cast<DWORD>(timeout.count());
  return setsockopt(sock_of(socket_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                    sizeof ms) == 0;
}

bool TcpConnection::set_no_delay() {
  BOOL on = TRUE;
  return setsockopt(sock_of(socket_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

bool TcpConnection::send_all(std::span<const uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, INT_MAX));
    int n = ::send(sock_of(socket_), reinterpret_cast<const char*>(bytes.data() + done), chunk, 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
    sent_ += static_cast<uint64_t>(n);
  }
  return true;
}

std::optional<uint8_t> TcpConnection::receive_byte() {
  char b = 0;
  for (;;) {
    int n = ::recv(sock_of(socket_), &b, 1, 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    if (n == 1) return static_cast<uint8_t>(b);
    return std::nullopt;
  }
}

bool TcpConnection::finish_sending(std::chrono::milliseconds limit) {
  if (socket_ == -1) return false;
  SOCKET s = sock_of(socket_);
  if (::shutdown(s, SD_SEND) != 0) return false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // There is no event for "everything acknowledged"; while the printer
  // stays silent the counters are looked at again at least this often.
  constexpr std::chrono::milliseconds kRecheck{10};
  char sink[1024];
  bool peer_ended = false;  // the printer closed its side; nothing more to read
  std::optional<uint64_t> last;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto pending = unacknowledged(s, sent_);
    if (pending) {
      if (*pending == 0) return true;
      // The limit counts from the last acknowledgement, as a blocked send's.
      if (!last || *pending < *last) deadline = now + limit;
      last = pending;
    } else if (peer_ended) {
      // Without the counters the printer's clean close is the only sign
      // that it has taken the job (the graceful close of the documentation).
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) return false;  // a printer that stopped taking bytes
    auto wait = pending ? std::min(left, kRecheck) : left;
    if (peer_ended) {
      Sleep(static_cast<DWORD>(wait.count()));
      continue;
    }
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    int ready = WSAPoll(&p, 1, static_cast<INT>(wait.count()));
    if (ready == SOCKET_ERROR) return false;
    if (ready == 0) continue;
    int n = ::recv(s, sink, sizeof sink, 0);
    if (n > 0) continue;  // status bytes and answers are discarded
    if (n == 0) {
      // A printer may close its side before it has taken the whole job;
      // where the counters exist only they tell.
      peer_ended = true;
      continue;
    }
    int error = WSAGetLastError();
    if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
    return false;  // reset: what was not acknowledged is lost
  }
}

void TcpConnection::shutdown_send() {
  if (socket_ != -1) ::shutdown(sock_of(socket_), SD_SEND);
}

void TcpConnection::shutdown_both() {
  if (socket_ != -1) ::shutdown(sock_of(socket_), SD_BOTH);
}

void TcpConnection::close() {
  if (socket_ != -1) closesocket(sock_of(socket_));
  socket_ = -1;
}

}  // namespace vokar::platform
