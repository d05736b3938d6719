// Network printer discovery: for a bounded time, browse multicast DNS for
// printer services and scan the PC's private /24 subnets for hosts that take
// TCP connections on port 9100, then merge both per IPv4 address.
//
//   discover_network_printers  the command (blocking pool); its only failure
//                              is bridge::kPrintJobStopped, when a search
//                              thread cannot be started at all.
//
// The scan connects to real addresses: tests and benchmarks run it only
// inside a network namespace of their own (tests/netns/run-in-netns).
// Everything but the threads and sockets is pure and tested on its own;
// discover_printers takes the PC's address list so tests can choose it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "core/expected.h"
#include "core/ipv4.h"
#include "core/json.h"
#include "platform/mdns.h"

namespace vokar::printing {

using core::Ipv4;
using core::ipv4_text;
using core::parse_ipv4;
using Deadline = std::chrono::steady_clock::time_point;

inline constexpr uint16_t kRawPrintPort = 9100;
inline constexpr std::size_t kMaxScanSubnets = 4;
inline constexpr std::size_t kMaxScanWorkers = 64;
inline constexpr std::chrono::milliseconds kScanConnectLimit{400};

// The browsed service types, in browsing order.
inline constexpr std::array<std::string_view, 3> kPrinterServiceTypes = {
    "_pdl-datastream._tcp.local.", "_printer._tcp.local.", "_ipp._tcp.local."};

// One printer of the answer.
struct DiscoveredPrinter {
  std::string host;  // dotted decimal
  uint16_t port = kRawPrintPort;
  std::optional<std::string> name;
  std::string source;  // "scan", "scan+mdns" or "mdns"
  bool raw = false;

  friend bool operator==(const DiscoveredPrinter&, const DiscoveredPrinter&) = default;
};

// One resolved address of a browsed service.
struct BrowseFinding {
  std::optional<std::string> name;  // the instance name, unescaped
  std::string type;                 // "_pdl-datastream._tcp"
  std::string address;              // dotted decimal
  uint16_t port = 0;
};

// The search time: 3000 ms by default, otherwise clamped to 500–10,000 ms.
std::chrono::milliseconds discovery_timeout(std::optional<uint64_t> timeout_ms);

// The instance name of a service's full name: without the type domain and
// its dot, DNS escapes decoded ("\032" and other "\DDD" are that byte,
// "\x" is x, a final lone backslash stays), then trimmed; nullopt when
// nothing is left.
std::optional<std::string> service_instance_name(std::string_view full_name,
                                                 std::string_view type_domain);
// "_pdl-datastream._tcp.local." → "_pdl-datastream._tcp".
std::string service_type_of(std::string_view type_domain);

// The /24 subnets to scan, from the PC's addresses in order: those in the
// private ranges, distinct, at most kMaxScanSubnets.
std::vector<std::array<uint8_t, 3>> scan_subnets(std::span<const std::string> own_addresses);
// Hosts .1 to .254 of each subnet in order, leaving out the PC's addresses.
std::vector<Ipv4> scan_candidates(std::span<const std::string> own_addresses);

// Merges the scan's hits (addresses that took port 9100) and the browse
// findings (in the order found) into the answer, sorted by address.
std::vector<DiscoveredPrinter> merge_findings(std::span<const Ipv4> scan_hits,
                                              std::span<const BrowseFinding> findings);

core::OrderedJson discovered_printer_to_json(const DiscoveredPrinter& printer);

// What the port scan of one search did (for benchmarks).
struct ScanStats {
  std::size_t candidates = 0;
  std::size_t probed = 0;  // connect attempts started
  std::size_t workers = 0;
  std::chrono::steady_clock::duration last_hit{};   // from the start of the search
  std::chrono::steady_clock::duration scan_done{};  // all workers finished
};

// What a search talks to. The system's are platform::mdns::browse and
// probe_raw_print_port; tests wrap them to see how a search copes with a
// worker that faults.
struct SearchBackends {
  // Starts the multicast DNS browser for the printer service types.
  std::function<Expected<std::unique_ptr<platform::mdns::Browser>>(std::span<const std::string>)>
      browse;
  // True when the candidate takes a TCP connection on the raw printing
  // port within `limit`.
  std::function<bool(const Ipv4& candidate, std::chrono::milliseconds limit)> probe;
};

// Connects to port 9100 of `candidate` within `limit`, sends nothing and
// closes again; true when the connection was taken.
bool probe_raw_print_port(const Ipv4& candidate, std::chrono::milliseconds limit);

SearchBackends system_search_backends();

// The whole search against one deadline. `own_addresses` are this PC's
// IPv4 addresses (loopback ones are ignored). Fails only when a search
// thread could not be started. An exception that escapes a scan worker or
// the browse is reported to the fault hook (core/fault.h); the search goes
// on without that worker's unfinished probe, or without the browse's
// findings.
Expected<std::vector<DiscoveredPrinter>> discover_printers(
    std::span<const std::string> own_addresses, Deadline deadline, ScanStats* stats = nullptr);
Expected<std::vector<DiscoveredPrinter>> discover_printers(
    std::span<const std::string> own_addresses, Deadline deadline, const SearchBackends& backends,
    ScanStats* stats = nullptr);

bridge::Reply discover_network_printers(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::printing
