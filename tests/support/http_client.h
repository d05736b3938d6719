// A deliberately small blocking HTTP/1.1 client for the loopback tests: raw
// bytes out, one response parsed back. Every call is bounded by socket time
// limits, so a server that stays silent fails the test instead of hanging.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "core/text.h"

namespace vokar::hub::testing {

struct Response {
  int status = 0;  // 0: no complete response
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void close_socket(Socket s) { closesocket(s); }
inline bool peer_reset() { return WSAGetLastError() == WSAECONNRESET; }
inline bool would_block() { return WSAGetLastError() == WSAEWOULDBLOCK; }
constexpr int kNoSignal = 0;
constexpr int kShutWrite = SD_SEND;
using IoLength = int;
using SocketOption = char;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void close_socket(Socket s) { ::close(s); }
inline bool peer_reset() { return errno == ECONNRESET; }
inline bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
using IoLength = std::size_t;
using SocketOption = void;
#endif

struct ClientOptions {
  int timeout_s = 15;
  // The last byte of the loopback source address (127.0.0.x), 0: any.
  int source = 0;
  // SO_RCVBUF before connecting, 0: the system's.
  int receive_buffer = 0;
};

class Client {
 public:
  explicit Client(uint16_t port, int timeout_s = 15) : Client(port, ClientOptions{timeout_s}) {}
  Client(uint16_t port, ClientOptions options) {
#ifdef _WIN32
    static const bool started = [] {
      WSADATA data;
      return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    DWORD ms = static_cast<DWORD>(options.timeout_s) * 1000;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{options.timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
    if (options.receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const SocketOption*>(&options.receive_buffer),
                   sizeof options.receive_buffer);
    }
    if (options.source > 0) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(options.source));
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ != kNoSocket) close_socket(fd_);
    fd_ = kNoSocket;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), static_cast<IoLength>(std::min<std::size_t>(bytes.size(), 1u << 20)),
                      kNoSignal);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Ends this side's sending; the server still sees the connection open for
  // its answer.
  void shutdown_write() { ::shutdown(fd_, kShutWrite); }

  // Reads at most `bytes` at a time with a pause after each read, like a
  // tablet on slow Wi-Fi.
  void pace(std::size_t bytes, std::chrono::milliseconds pause) {
    pace_bytes_ = bytes;
    pace_pause_ = pause;
  }

  // True while the server keeps the connection open (nothing to read, no
  // end of stream), without waiting.
  bool open_now() {
    char c;
#ifdef _WIN32
    u_long nonblocking = 1;
    ::ioctlsocket(fd_, static_cast<long>(FIONBIO), &nonblocking);
    int n = ::recv(fd_, &c, 1, MSG_PEEK);
    bool open = n < 0 && would_block();
    nonblocking = 0;
    ::ioctlsocket(fd_, static_cast<long>(FIONBIO), &nonblocking);
    return open;
#else
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && would_block();
#endif
  }

  // One response; for a HEAD request (`head_only`) the header alone.
  Response read_response(bool head_only = false) {
    Response r;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return r;
    }
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return r;
    int status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        r.headers[core::ascii_lower(line.substr(0, colon))] = std::string(core::trim(line.substr(colon + 1)));
      }
      pos = next + 2;
    }
    std::size_t length = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end() && !head_only) length = std::stoul(it->second);
    while (buffer_.size() < length) {
      if (!fill()) return r;
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    r.status = status;
    return r;
  }

  // True when the server closes the connection (end of stream or reset)
  // before the socket's time limit; bytes still arriving are skipped.
  bool closed_by_peer() {
    char buf[4096];
    for (;;) {
      auto n = ::recv(fd_, buf, static_cast<IoLength>(sizeof buf), 0);
      if (n == 0) return true;
      if (n < 0) return peer_reset();
    }
  }

  Response exchange(std::string_view bytes, bool head_only = false) {
    if (!send(bytes)) return {};
    return read_response(head_only);
  }

 private:
  bool fill() {
    char buf[16384];
    auto n = ::recv(fd_, buf, static_cast<IoLength>(pace_bytes_ > 0 ? std::min(pace_bytes_, sizeof buf) : sizeof buf),
                    0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    if (pace_bytes_ > 0) std::this_thread::sleep_for(pace_pause_);
    return true;
  }

  Socket fd_ = kNoSocket;
  std::size_t pace_bytes_ = 0;
  std::chrono::milliseconds pace_pause_{0};
  bool connected_ = false;
  std::string buffer_;
};

inline std::string post(std::string_view path, std::string_view body, bool keep_alive = true) {
  std::string out = "POST " + std::string(path) + " HTTP/1.1\r\nHost: hub\r\nContent-Type: application/json\r\n";
  if (!keep_alive) out += "Connection: close\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

inline std::string request(std::string_view method, std::string_view target) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: hub\r\n\r\n";
}

// `body` in chunks of `chunk` bytes, each size line followed by
// `extension` (";name=value", or empty), and the last chunk by `trailer`
// (header lines, each ending in CRLF).
inline std::string chunked_post(std::string_view path, std::string_view body, std::size_t chunk = 65536,
                                std::string_view extension = "", std::string_view trailer = "") {
  std::string out = "POST " + std::string(path) + " HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t i = 0; i < body.size(); i += chunk) {
    std::string_view part = body.substr(i, chunk);
    char size[32];
    std::snprintf(size, sizeof size, "%zx", part.size());
    out += size;
    out += extension;
    out += "\r\n";
    out += part;
    out += "\r\n";
  }
  out += "0";
  out += extension;
  out += "\r\n";
  out += trailer;
  out += "\r\n";
  return out;
}

}  // namespace vokar::hub::testing
