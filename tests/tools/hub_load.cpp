// hub_load: connection load against a kitchen hub on loopback, from a
// process of its own, so that its sockets and its CPU are not the hub's.
// The hub's load tests and hub_net_bench run it. It only ever connects to
// 127.0.0.1; its connections come from the source addresses 127.0.0.2,
// 127.0.0.3, ... so that the hub sees several peers. Every mode is bounded
// in connections and time.
//
//   hub_load hold PORT COUNT SOURCES
//       Opens COUNT silent connections spread over SOURCES source addresses
//       and prints "held N" (N connected). Then, until standard input ends,
//       answers each line: "ping" with "ping STATUS MS" (a fresh connection
//       from 127.0.0.1 asking GET /v1/ping, at most 3 s; status 0 when no
//       answer came), "open" with "open N" (held connections still open).
//   hub_load churn PORT COUNT SOURCES SECONDS RATE
//       Keeps up to COUNT connections open for SECONDS: every closed one is
//       opened again and, once all are open, open ones are reset and opened
//       again, at RATE new connections a second. Half of them send half a
//       request header, the others nothing. Prints "ready", then at the end
//       "churn opened=N closed_by_hub=N reset=N failed=N".
//   hub_load chunked PORT COUNT SECONDS RATE
//       COUNT connections each start a chunked POST and then send a chunk
//       extension that never ends, at RATE bytes a second each; a closed
//       connection is opened again. Prints "ready", then at the end
//       "chunked sent=N connections=N".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kHalfHeader[] = "POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Le";
constexpr char kChunkedStart[] =
    "POST /v1/feed HTTP/1.1\r\nHost: hub\r\nTransfer-Encoding: chunked\r\n\r\n1;x=";

uint16_t g_port = 0;

void raise_file_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

sockaddr_in loopback(int host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(host));
  return addr;
}

// A non-blocking connection from 127.0.0.`host` to the hub; -1 on failure.
int start_connect(int host) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from = loopback(host, 0);
  sockaddr_in to = loopback(1, g_port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset, so that no TIME_WAIT is left on either side.
void reset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

bool connect_done(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// True when the peer closed (end of stream or an error); bytes are skipped.
bool peer_closed(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
}

// GET /v1/ping on a fresh blocking connection from 127.0.0.1; the status
// (0 without an answer) and the milliseconds it took.
std::pair<int, long> ping() {
  auto started = Clock::now();
  auto elapsed = [&] {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {0, elapsed()};
  timeval tv{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to = loopback(1, g_port);
  int status = 0;
  const char request[] = "GET /v1/ping HTTP/1.1\r\nHost: hub\r\nConnection: close\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n") == std::string::npos && elapsed() < 3000) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.size() >= 12 && head.compare(0, 5, "HTTP/") == 0) status = std::atoi(head.c_str() + 9);
  }
  ::close(fd);
  return {status, elapsed()};
}

int run_hold(int count, int sources) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = start_connect(2 + i % sources);
    if (fd >= 0) fds.push_back(fd);
  }
  // Wait (bounded) for the connects to finish.
  auto deadline = Clock::now() + 5s;
  std::vector<bool> done(fds.size(), false);
  std::size_t pending = fds.size();
  while (pending > 0 && Clock::now() < deadline) {
    std::vector<pollfd> p;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (done[i]) continue;
      p.push_back(pollfd{fds[i], POLLOUT, 0});
      index.push_back(i);
    }
    if (::poll(p.data(), p.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (p[k].revents == 0) continue;
      done[index[k]] = true;
      --pending;
    }
  }
  int held = 0;
  for (std::size_t i = 0; i < fds.size(); ++i) held += done[i] && connect_done(fds[i]) ? 1 : 0;
  std::printf("held %d\n", held);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "ping") {
      auto [status, ms] = ping();
      std::printf("ping %d %ld\n", status, ms);
    } else if (line == "open") {
      int open = 0;
      for (int fd : fds) open += peer_closed(fd) ? 0 : 1;
      std::printf("open %d\n", open);
    }
    std::fflush(stdout);
  }
  for (int fd : fds) reset(fd);
  return 0;
}

struct Slot {
  int fd = -1;
  bool connecting = false;
  bool half_header = false;
};

int run_churn(int count, int sources, int seconds, int rate) {
  std::vector<Slot> slots(static_cast<std::size_t>(count));
  std::mt19937 random(12345);
  uint64_t opened = 0, closed_by_hub = 0, resets = 0, failed = 0, serial = 0;
  auto open_slot = [&](Slot& s) {
    ++serial;
    s.fd = start_connect(2 + static_cast<int>(serial % static_cast<uint64_t>(sources)));
    s.connecting = s.fd >= 0;
    s.half_header = serial % 2 == 0;
    if (s.fd < 0) {
      ++failed;
    } else {
      ++opened;
    }
  };
  std::printf("ready\n");
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto last = Clock::now();
  double tokens = 0;
  std::vector<pollfd> p;
  std::vector<std::size_t> index;
  while (Clock::now() < end) {
    p.clear();
    index.clear();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].fd < 0) continue;
      p.push_back(pollfd{slots[i].fd, static_cast<short>(slots[i].connecting ? POLLOUT : POLLIN), 0});
      index.push_back(i);
    }
    ::poll(p.data(), p.size(), 10);
    for (std::size_t k = 0; k < p.size(); ++k) {
      Slot& s = slots[index[k]];
      if (p[k].revents == 0) continue;
      if (s.connecting) {
        s.connecting = false;
        if (!connect_done(s.fd)) {
          ++failed;
          ::close(s.fd);
          s.fd = -1;
        } else if (s.half_header) {
          (void)::send(s.fd, kHalfHeader, sizeof kHalfHeader - 1, MSG_NOSIGNAL);
        }
      } else if (peer_closed(s.fd)) {
        ++closed_by_hub;
        ::close(s.fd);
        s.fd = -1;
      }
    }
    auto now = Clock::now();
    tokens = std::min(tokens + std::chrono::duration<double>(now - last).count() * rate, static_cast<double>(rate));
    last = now;
    // Closed slots first, then open ones taken at random.
    for (Slot& s : slots) {
      if (tokens < 1) break;
      if (s.fd >= 0) continue;
      open_slot(s);
      tokens -= 1;
    }
    while (tokens >= 1) {
      Slot& s = slots[random() % slots.size()];
      if (s.fd >= 0) {
        reset(s.fd);
        ++resets;
      }
      open_slot(s);
      tokens -= 1;
    }
  }
  for (Slot& s : slots)
    if (s.fd >= 0) reset(s.fd);
  std::printf("churn opened=%llu closed_by_hub=%llu reset=%llu failed=%llu\n",
              static_cast<unsigned long long>(opened), static_cast<unsigned long long>(closed_by_hub),
              static_cast<unsigned long long>(resets), static_cast<unsigned long long>(failed));
  return 0;
}

int run_chunked(int count, int seconds, int rate) {
  struct Conn {
    int fd = -1;
    bool connecting = false;
    double allowance = 0;
  };
  std::vector<Conn> conns(static_cast<std::size_t>(count));
  const std::string block(16384, 'x');
  uint64_t sent = 0, connections = 0;
  auto open = [&](Conn& c, int i) {
    c.fd = start_connect(2 + i);
    c.connecting = c.fd >= 0;
    c.allowance = 0;
    if (c.fd >= 0) ++connections;
  };
  for (int i = 0; i < count; ++i) open(conns[static_cast<std::size_t>(i)], i);
  std::printf("ready\n");
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto last = Clock::now();
  while (Clock::now() < end) {
    auto now = Clock::now();
    double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    std::vector<pollfd> p;
    for (Conn& c : conns) {
      c.allowance = std::min(c.allowance + dt * rate, static_cast<double>(rate));
      p.push_back(pollfd{c.fd, static_cast<short>(POLLOUT | POLLIN), 0});
    }
    ::poll(p.data(), p.size(), 10);
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Conn& c = conns[i];
      if (c.fd < 0) {
        open(c, static_cast<int>(i));
        continue;
      }
      short ev = p[i].revents;
      bool closed = false;
      if (c.connecting && (ev & (POLLOUT | POLLERR | POLLHUP))) {
        c.connecting = false;
        closed = !connect_done(c.fd) ||
                 ::send(c.fd, kChunkedStart, sizeof kChunkedStart - 1, MSG_NOSIGNAL) < 0;
      } else if (!c.connecting) {
        if (ev & (POLLIN | POLLERR | POLLHUP)) closed = peer_closed(c.fd);
        while (!closed && c.allowance >= static_cast<double>(block.size())) {
          ssize_t n = ::send(c.fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0) {
            closed = errno != EAGAIN && errno != EWOULDBLOCK;
            break;
          }
          sent += static_cast<uint64_t>(n);
          c.allowance -= static_cast<double>(n);
        }
      }
      if (closed) {
        reset(c.fd);
        c.fd = -1;
      }
    }
  }
  for (Conn& c : conns)
    if (c.fd >= 0) reset(c.fd);
  std::printf("chunked sent=%llu connections=%llu\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(connections));
  return 0;
}

int usage() {
  std::fputs(
      "usage: hub_load hold PORT COUNT SOURCES\n"
      "       hub_load churn PORT COUNT SOURCES SECONDS RATE\n"
      "       hub_load chunked PORT COUNT SECONDS RATE\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string mode = argv[1];
  g_port = static_cast<uint16_t>(std::atoi(argv[2]));
  auto arg = [&](int i) { return std::clamp(std::atoi(argv[i]), 1, 1'000'000'000); };
  raise_file_limit();
  if (mode == "hold" && argc == 5) return run_hold(arg(3), std::min(arg(4), 250));
  if (mode == "churn" && argc == 7) return run_churn(std::min(arg(3), 100'000), std::min(arg(4), 250), std::min(arg(5), 600), std::min(arg(6), 100'000));
  if (mode == "chunked" && argc == 6) return run_chunked(std::min(arg(3), 250), std::min(arg(4), 600), arg(5));
  return usage();
}
