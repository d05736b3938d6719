// The port scan of network printer discovery, measured where it cannot touch
// a real network: when started outside, the program re-runs itself inside
// the namespace harness (tests/netns/run-in-netns, root needed), with test
// subnets on the harness's veth, no mDNS responder and no reachable bus.
//
//   1. nobody answers: three /24s (759 candidates) of silent addresses,
//      probed by 64 workers with 400 ms connect attempts;
//   2. one full /24 with two printers at its far end (.200 and .250): the
//      time until both are found and until the whole subnet is probed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "printing/discovery.h"
#include "tools/fake_printer.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace printing = vokar::printing;

namespace {

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int run_inside_harness() {
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  const std::string harness = std::string(VOKAR_SOURCE_DIR) + "/tests/netns/run-in-netns";
  setenv("VOKAR_PRINTER_NETNS", "1", 1);
  // The browse must not find the machine's own bus (and its responder).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vokar-no-bus", 1);
  std::vector<const char*> argv = {
      harness.c_str(), "--no-avahi",     "--addr",       "10.78.0.1/24", "--addr",
      "10.79.0.1/24",  "--addr",         "10.80.0.1/24", "--addr",       "10.77.0.200/24",
      "--addr",        "10.77.0.250/24", "--",           self.c_str(),   nullptr};
  execv(harness.c_str(), const_cast<char* const*>(argv.data()));
  std::perror("discovery_bench: could not start the namespace harness");
  return 2;
}

}  // namespace

int main() {
  if (!std::getenv("VOKAR_PRINTER_NETNS")) return run_inside_harness();
  if (!std::getenv("NETNS_WORK")) {
    std::fprintf(stderr, "discovery_bench: refusing to scan outside the namespace harness\n");
    return 2;
  }

  // 1. Nobody answers.
  {
    const std::vector<std::string> own = {"10.78.0.1", "10.79.0.1", "10.80.0.1"};
    printing::ScanStats stats;
    auto start = Clock::now();
    auto found = printing::discover_printers(own, start + 10s, &stats);
    if (!found) return 1;
    double took = seconds(stats.scan_done);
    std::printf(
        "silent subnets: %zu candidates, %zu workers, %zu probed in %.2f s: %.0f probes/s "
        "(expected about 160/s), %zu found\n",
        stats.candidates, stats.workers, stats.probed, took,
        static_cast<double>(stats.probed) / took, found->size());
  }

  // 2. Two printers in one full /24.
  {
    vokar::testing::FakePrinter::Options a;
    a.address = "10.77.0.200";
    a.port = 9100;
    vokar::testing::FakePrinter::Options b = a;
    b.address = "10.77.0.250";
    vokar::testing::FakePrinter first(a), second(b);
    const std::vector<std::string> own = {"10.77.0.1"};
    printing::ScanStats stats;
    auto start = Clock::now();
    auto found = printing::discover_printers(own, start + 10s, &stats);
    if (!found) return 1;
    std::printf(
        "one /24 with printers at .200 and .250: %zu found, both found after %.2f s, "
        "whole subnet (%zu candidates) probed in %.2f s\n",
        found->size(), seconds(stats.last_hit), stats.candidates, seconds(stats.scan_done));
  }
  return 0;
}
