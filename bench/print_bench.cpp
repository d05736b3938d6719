// print_bench: print_raw's network transport against a bare socket send of
// the same bytes to the same loopback fake printer, in one run, and the
// round trip of a status query.
//
//   print_bench [rounds]
//
// Each round sends 2 MB both ways, interleaved; a send counts as done when
// the fake printer has seen the connection closed after the last byte.
// Medians are printed with the throughput ratio (goal: >= 0.9).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/base64.h"
#include "printing/print_commands.h"
#include "printing/printing_services.h"
#include "printing/status_query.h"
#include "printing/transports.h"
#include "support/commands.h"
#include "tools/fake_printer.h"

namespace {

using Clock = std::chrono::steady_clock;
using vokar::testing::FakePrinter;
using vokar::testing::FakeSerialPrinter;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so the sort leaves the caller's vector in its order. An even count
// gives the upper of the two middle values: 30 samples return index 15, the 16th smallest. The
// vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The baseline opens a new connection for its job, as there is one closed connection to wait for
// per send. It returns once the kernel has taken the bytes, which may be before the printer has
// read them; main therefore calls wait_closed before it stops the clock.
bool bare_send(uint16_t port, const std::vector<uint8_t>& bytes, bool no_delay) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  // Without Nagle's algorithm a short last segment goes out at once instead of waiting for earlier
  // data to be acknowledged.
  if (no_delay) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
    // peer that has gone away into an error return, where SIGPIPE would end the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::vector<uint8_t> bytes(vokar::printing::kPrintDataLimit);
  // The fixed seed gives the same bytes in every run, so results of separate runs can be compared.
  std::mt19937 rng(11);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  const std::string b64 = vokar::core::base64_encode(bytes);

  FakePrinter::Options options;
  options.keep_bytes = false;
  FakePrinter printer(options);
  const vokar::printing::Network route{"127.0.0.1", printer.port()};
  vokar::testing::CommandHarness<vokar::printing::PrintingServices> host;
  const vokar::core::Json args = {
      {"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}}},
      {"data_b64", b64}};

  std::vector<double> bare, bare_nodelay, transport, command;
  // The count runs over the whole program, not per round: after the fifth job the wait is for five
  // closed connections. So wait_closed must be called exactly once after every send.
  std::size_t closed = 0;
  auto wait_closed = [&] {
    if (!printer.recorder().wait_for_closed(++closed, std::chrono::seconds(30))) {
      std::fprintf(stderr, "fake printer did not see the end of a job\n");
      std::exit(1);
    }
  };
  // The four ways take turns in a rotating order so that none profits
  // from always coming first.
  std::vector<double> decode;
  for (int i = 0; i < rounds + 2; ++i) {  // two warm-up rounds
    double times[4] = {};
    for (int k = 0; k < 4; ++k) {
      // Round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0. The time is stored under which, not
      // k, so the position in the round does not matter for the lists below.
      int which = (i + k) % 4;
      auto t = Clock::now();
      bool ok = true;
      if (which == 0 || which == 3) {
        ok = bare_send(printer.port(), bytes, which == 3);
      } else if (which == 1) {
        ok = vokar::printing::send_network(route, bytes).has_value();
      } else {
        ok = host.call(vokar::printing::print_raw, "print_raw", args).ok;
      }
      if (!ok) return 1;
      wait_closed();
      times[which] = ms_since(t);
    }
    // Decoding is timed by itself to show its share of print_raw. It opens no connection, so
    // wait_closed must not follow it.
    auto t = Clock::now();
    auto decoded = vokar::printing::decode_payload(b64, "print data", bytes.size());
    double d = ms_since(t);
    if (!decoded) return 1;
    // The two warm-up rounds do all the work but are not recorded, which leaves exactly the
    // requested number of samples.
    if (i >= 2) {
      bare.push_back(times[0]);
      bare_nodelay.push_back(times[3]);
      transport.push_back(times[1]);
      command.push_back(times[2]);
      decode.push_back(d);
    }
  }
  const double mb = static_cast<double>(bytes.size()) / 1048576.0;
  // All ways send the same bytes, so dividing the times gives the throughput ratio. With a bare
  // median of 4 ms, a way that takes 5 ms shows 0.80, and above 1 means faster than the bare
  // socket.
  auto line = [&](const char* name, double m) {
    std::printf("%-34s %8.2f ms  %8.1f MB/s  ratio %.2f\n", name, m, mb / (m / 1000.0),
                median(bare) / m);
  };
  std::printf("2 MB to the loopback fake printer, median of %d rounds\n", rounds);
  line("bare socket send", median(bare));
  line("bare socket send, TCP_NODELAY", median(bare_nodelay));
  line("network transport (send_network)", median(transport));
  line("print_raw (Base64 + validation)", median(command));
  std::printf("%-34s %8.2f ms  (inside print_raw)\n", "decode_payload alone", median(decode));

  std::vector<double> status_socket, status_pty;
  FakeSerialPrinter serial;
  // A query is short, so three times as many samples are taken: 90 for the default 30 rounds. The
  // state is checked after the time is stored and so is not part of it.
  for (int i = 0; i < rounds * 3; ++i) {
    auto t = Clock::now();
    auto s = vokar::printing::query_printer_status(route);
    status_socket.push_back(ms_since(t));
    if (s.state != "ready") return 1;
    t = Clock::now();
    s = vokar::printing::query_printer_status(vokar::printing::Serial{serial.port_name(), 9600});
    status_pty.push_back(ms_since(t));
    if (s.state != "ready") return 1;
  }
  std::printf("status query round trip (3 requests), median of %d\n", rounds * 3);
  std::printf("%-34s %8.3f ms\n", "socket", median(status_socket));
  std::printf("%-34s %8.3f ms\n", "pseudo-terminal", median(status_pty));
  return 0;
}
