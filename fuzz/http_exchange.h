// The HTTP servers' fuzz targets' exchange over loopback: one input sent
// on a connection of its own, the answer read until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"

namespace fuzz_http {

using namespace std::chrono_literals;

// Sends the input, shuts the sending side, reads until the server closes.
// The whole exchange must end well within the server's own time limits.
inline std::string exchange(uint16_t port, std::string_view input) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  // Each connection from the next loopback address of 127.1.0.0/16: the
  // server closes first, so its side keeps every used address and port
  // pair for a while, and hundreds of inputs a second would otherwise use
  // up the ephemeral ports of one address.
  static uint32_t next_source = 0;
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F010000u | (next_source++ % 0xFFFEu + 1));
  FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's once-a-second alarm may interrupt any call here (EINTR).
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    if (err == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      std::fprintf(stderr, "connect to the server: %s\n", std::strerror(err));
      FUZZ_CHECK(false);
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string received;
  std::size_t sent = 0;
  bool shut = false;
  char buf[4096];
  for (;;) {
    if (sent == input.size() && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    FUZZ_CHECK(left.count() > 0);  // the server left a connection hanging
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (errno != EINTR) sent = input.size();  // the server closed its side: stop sending
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return received;
}

// Whole responses, one after the other: each with one of `statuses` and
// every one of `headers` (lower case, as "\r\nname: value\r\n" or a
// prefix of one), each body a JSON object of its declared length. A HEAD
// reply (or one without a body) declares a length it does not send: the
// next reply, or the end, follows at once.
inline void check_responses(std::string_view bytes, std::initializer_list<int> statuses,
                            std::initializer_list<const char*> headers) {
  while (!bytes.empty()) {
    FUZZ_CHECK(bytes.starts_with("HTTP/1.1 "));
    std::size_t end = bytes.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos);
    std::string head = vokar::core::ascii_lower(bytes.substr(0, end + 2));
    int status = std::atoi(head.c_str() + 9);
    bool known = false;
    for (int s : statuses) known = known || s == status;
    FUZZ_CHECK(known);
    for (const char* h : headers) FUZZ_CHECK(head.find(h) != std::string::npos);
    std::size_t length = 0;
    if (auto at = head.find("\r\ncontent-length: "); at != std::string::npos)
      length = std::strtoul(head.c_str() + at + 18, nullptr, 10);
    bytes.remove_prefix(end + 4);
    if (bytes.empty() || bytes.starts_with("HTTP/1.1 ")) continue;
    FUZZ_CHECK(length > 0 && bytes.size() >= length && bytes.starts_with("{"));
    bytes.remove_prefix(length);
  }
}

}  // namespace fuzz_http
