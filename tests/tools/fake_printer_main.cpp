// fake_printer: a stand-alone fake receipt printer for demos, manual runs
// and the web interface's tests.
//
//   fake_printer [--port N] [--status R1,R2,R4] [--delay-ms N] [--stall]
//                [--receive-buffer N] [--out FILE] [--report] [--serial]
//
// Listens on 127.0.0.1 (port 0 picks a free one) and prints
// "listening 127.0.0.1:PORT"; with --serial it is a printer behind a
// pseudo-terminal instead and prints "serial /dev/pts/N". It answers
// DLE EOT 1/2/4 with the given hexadecimal bytes ("-" for no answer). With
// --out it rewrites FILE with everything received each time a sender closes
// its connection (with --serial: each time bytes arrive); with --report it
// prints "received BYTES CLOSED" whenever the byte count or the number of
// closed connections changes. Runs until its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tools/fake_printer.h"

namespace {

std::optional<uint8_t> parse_reply(const std::string& text) {
  if (text == "-") return std::nullopt;
  return static_cast<uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
}

}  // namespace

int main(int argc, char** argv) {
  vokar::testing::FakePrinter::Options options;
  std::string out;
  bool report = false;
  bool serial = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fake_printer: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = static_cast<uint16_t>(std::stoul(next()));
    } else if (arg == "--status") {
      std::string v = next();
      auto a = v.find(','), b = v.rfind(',');
      if (a == std::string::npos || a == b) return 2;
      options.answers.r1 = parse_reply(v.substr(0, a));
      options.answers.r2 = parse_reply(v.substr(a + 1, b - a - 1));
      options.answers.r4 = parse_reply(v.substr(b + 1));
    } else if (arg == "--delay-ms") {
      options.answers.delay = std::chrono::milliseconds(std::stol(next()));
    } else if (arg == "--stall") {
      options.stall = true;
    } else if (arg == "--receive-buffer") {
      options.receive_buffer = std::stoi(next());
    } else if (arg == "--out") {
      out = next();
    } else if (arg == "--report") {
      report = true;
    } else if (arg == "--serial") {
      serial = true;
    } else {
      std::fprintf(stderr, "fake_printer: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  std::unique_ptr<vokar::testing::FakePrinter> network;
  std::unique_ptr<vokar::testing::FakeSerialPrinter> pty;
  vokar::testing::Recorder* recorder = nullptr;
  if (serial) {
    pty = std::make_unique<vokar::testing::FakeSerialPrinter>(options.answers);
    recorder = &pty->recorder();
    std::printf("serial %s\n", pty->port_name().c_str());
  } else {
    network = std::make_unique<vokar::testing::FakePrinter>(options);
    recorder = &network->recorder();
    std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(network->port()));
  }
  std::fflush(stdout);
  std::size_t seen_bytes = 0;
  std::size_t seen_closed = 0;
  for (;;) {
    // Wakes as soon as bytes arrive; closed connections are seen within 20 ms.
    recorder->wait_for_bytes(seen_bytes + 1, std::chrono::milliseconds(20));
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
    std::size_t bytes = recorder->byte_count();
    std::size_t closed = recorder->closed_connections();
    if (bytes == seen_bytes && closed == seen_closed) continue;
    if (!out.empty() && (serial ? bytes != seen_bytes : closed != seen_closed)) {
      auto received = recorder->received();
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(received.data()),
                 static_cast<std::streamsize>(received.size()));
    }
    seen_bytes = bytes;
    seen_closed = closed;
    if (report) {
      std::printf("received %zu %zu\n", bytes, closed);
      std::fflush(stdout);
    }
  }
  return 0;
}
