// fake_printer: a stand-alone fake receipt printer for demos and manual runs.
//
//   fake_printer [--port N] [--status R1,R2,R4] [--delay-ms N] [--stall]
//                [--receive-buffer N] [--out FILE]
//
// Listens on 127.0.0.1 (port 0 picks a free one and prints it), answers
// DLE EOT 1/2/4 with the given hexadecimal bytes ("-" for no answer) and,
// with --out, rewrites FILE with everything received each time a sender
// closes its connection. Runs until its standard input closes.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    } else {
      std::fprintf(stderr, "fake_printer: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  vokar::testing::FakePrinter printer(options);
  std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(printer.port()));
  std::fflush(stdout);
  std::size_t written = 0;
  for (;;) {
    pollfd p{0, POLLIN, 0};
    int n = poll(&p, 1, 200);
    if (n > 0) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
    std::size_t closed = printer.recorder().closed_connections();
    if (!out.empty() && closed != written) {
      auto bytes = printer.received();
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      written = closed;
    }
  }
  return 0;
}
