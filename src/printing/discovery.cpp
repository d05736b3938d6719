/*
 * Finds network printers by two routes that run side by side until a shared deadline: a pool of
 * threads tries a TCP connection to the hosts of the machine's own private subnets, while one
 * thread browses mDNS for printer services. Both collect results under their own mutex, and the
 * search joins all threads before it merges the two sets into one record per IPv4 address. The
 * network calls come in through a SearchBackends value, so the search logic does not depend on the
 * real ones. The bridge command at the end sets the deadline and turns the result into JSON.
 */
#include "printing/discovery.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fault.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "platform/mdns.h"
#include "platform/net_interfaces.h"
#include "platform/tcp.h"

namespace vokar::printing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Decides whose name wins when one printer advertises several services: the raw data stream first,
// then _printer._tcp, then everything else. Rank 3 also marks the raw port as advertised in
// merge_findings.
int name_rank(std::string_view type) {
  if (type == "_pdl-datastream._tcp") return 3;
  if (type == "_printer._tcp") return 2;
  return 1;
}

// Drops text that does not parse as IPv4 and the loopback range (first byte 127).
std::vector<Ipv4> own_ipv4(std::span<const std::string> own_addresses) {
  std::vector<Ipv4> out;
  for (const auto& text : own_addresses)
    if (auto a = parse_ipv4(text); a && (*a)[0] != 127) out.push_back(*a);
  return out;
}

// The scan: workers take candidates off a shared counter until the list or
// the time runs out.
class Scan {
 public:
  // The backends are held by reference and must outlive the scan and its threads.
  Scan(std::vector<Ipv4> candidates, Deadline deadline, const SearchBackends& backends)
      : candidates_(std::move(candidates)),
        deadline_(deadline),
        start_(Clock::now()),
        backends_(backends) {}

  void work() {
    try {
      for (;;) {
        if (stop_.load() || Clock::now() >= deadline_) return;
        // fetch_add hands each index to one worker only, so no host is probed twice. The counter
        // may run past the end, once for each worker that finds the list exhausted, which is why
        // the bound is checked after the claim.
        std::size_t i = next_.fetch_add(1);
        if (i >= candidates_.size()) return;
        probe(candidates_[i]);
      }
    } catch (...) {
      // A fault of the host's own: reported, and only this worker's
      // unfinished probe is lost (its hits are recorded).
      core::report_escaped_exception(std::current_exception());
    }
  }

  // Takes effect between probes; a connection attempt already under way runs to its own limit.
  void stop() { stop_.store(true); }

  std::size_t candidates() const { return candidates_.size(); }
  std::size_t probed() const { return probed_.load(); }
  Clock::duration last_hit() {
    std::lock_guard lock(mutex_);
    return last_hit_;
  }

  // Hits arrive in the order the probes finish, so a sorted copy makes the result independent of
  // thread timing.
  std::vector<Ipv4> hits() {
    std::lock_guard lock(mutex_);
    std::vector<Ipv4> out = hits_;
    std::sort(out.begin(), out.end(), [](const Ipv4& a, const Ipv4& b) {
      return core::ipv4_number(a) < core::ipv4_number(b);
    });
    return out;
  }

 private:
  void probe(const Ipv4& candidate) {
    // The cast truncates, so less than a whole millisecond left counts as zero and the host is
    // skipped without being counted as probed.
    auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return;
    probed_.fetch_add(1);
    // The connect blocks, so it runs outside the lock. Near the deadline the remaining time
    // replaces the usual connect limit, so that the last probes do not overrun the search.
    if (!backends_.probe(candidate, std::min(left, kScanConnectLimit))) return;
    std::lock_guard lock(mutex_);
    hits_.push_back(candidate);
    // Stays zero when nothing answers.
    last_hit_ = Clock::now() - start_;
  }

  const std::vector<Ipv4> candidates_;
  const Deadline deadline_;
  const Clock::time_point start_;
  const SearchBackends& backends_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> probed_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Ipv4> hits_;
  Clock::duration last_hit_{};
};

// The browse: resolved printer services until the deadline.
class Browse {
 public:
  Browse(Deadline deadline, const SearchBackends& backends)
      : deadline_(deadline), backends_(backends) {}

  void work() {
    try {
      const std::vector<std::string> types(kPrinterServiceTypes.begin(),
                                           kPrinterServiceTypes.end());
      auto browser = backends_.browse(types);
      if (!browser) return;  // no responder: no findings
      while (!stop_.load() && Clock::now() < deadline_) {
        // Wakes on the browser's events, and now and then to notice stop().
        auto service = (*browser)->next(std::min(deadline_, Clock::now() + kStopCheck));
        if (!service) {
          // An empty result is either a wait that timed out or a browser that has finished; only
          // the latter ends the loop early.
          if ((*browser)->ended()) break;
          continue;
        }
        auto name = service_instance_name(service->full_name, service->type_domain);
        std::string type = service_type_of(service->type_domain);
        std::lock_guard lock(mutex_);
        // A service with two addresses yields two findings, which merge_findings later treats as
        // two hosts.
        for (const auto& address : service->addresses)
          findings_.push_back(BrowseFinding{name, type, address, service->port});
      }
    } catch (...) {
      // A fault of the host's own: reported, and the browse contributes
      // nothing.
      core::report_escaped_exception(std::current_exception());
      std::lock_guard lock(mutex_);
      findings_.clear();
    }
  }

  void stop() { stop_.store(true); }

  std::vector<BrowseFinding> findings() {
    std::lock_guard lock(mutex_);
    return findings_;
  }

 private:
  // How often a browse stopped early (a scan thread that could not start)
  // notices it.
  static constexpr milliseconds kStopCheck{100};

  const Deadline deadline_;
  const SearchBackends& backends_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<BrowseFinding> findings_;
};

}  // namespace

// An accepted TCP connection is the whole test, so any host listening on the raw print port counts
// as a hit.
bool probe_raw_print_port(const Ipv4& candidate, std::chrono::milliseconds limit) {
  auto addresses = platform::resolve_tcp(ipv4_text(candidate), kRawPrintPort);
  if (!addresses) return false;
  auto connection = platform::TcpConnection::connect_first(*addresses, limit);
  if (!connection) return false;
  // Nothing is sent: a printer would print whatever arrives.
  connection->shutdown_both();
  connection->close();
  return true;
}

SearchBackends system_search_backends() {
  return SearchBackends{&platform::mdns::browse, &probe_raw_print_port};
}

// No value gives 3 s; given values are held between 0.5 and 10 s, so 100 becomes 500 and 60000
// becomes 10000.
std::chrono::milliseconds discovery_timeout(std::optional<uint64_t> timeout_ms) {
  if (!timeout_ms) return milliseconds(3000);
  return milliseconds(std::clamp<uint64_t>(*timeout_ms, 500, 10'000));
}

// Cuts the service type off the full name and undoes the DNS escapes:
// "Front\032Desk._ipp._tcp.local." with type "_ipp._tcp.local." gives "Front Desk". Returns
// nothing when only whitespace or an empty name remains.
std::optional<std::string> service_instance_name(std::string_view full_name,
                                                 std::string_view type_domain) {
  std::string_view name = full_name;
  if (!type_domain.empty() && name.ends_with(type_domain)) {
    name.remove_suffix(type_domain.size());
    if (name.ends_with('.')) name.remove_suffix(1);
  }
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Ordinary characters are copied, and so is a lone backslash at the very end, which has
    // nothing to escape.
    if (name[i] != '\\' || i + 1 == name.size()) {
      out += name[i];
      continue;
    }
    // Three digits are a decimal byte value: \195\169 becomes the two bytes of "é". A value above
    // 255, such as \300, falls through and only loses its backslash.
    if (i + 3 < name.size() && is_digit(name[i + 1]) && is_digit(name[i + 2]) &&
        is_digit(name[i + 3])) {
      int code = (name[i + 1] - '0') * 100 + (name[i + 2] - '0') * 10 + (name[i + 3] - '0');
      if (code <= 255) {
        // DNS escapes name bytes: a UTF-8 name arrives one \DDD per byte.
        out += static_cast<char>(static_cast<uint8_t>(code));
        i += 3;
        continue;
      }
    }
    // Any other escaped character stands for itself, so "\." becomes a plain dot.
    out += name[i + 1];
    ++i;
  }
  // Stray bytes from a broken escape must not end up in the JSON answer.
  std::string trimmed(core::trim(core::to_valid_utf8(out)));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// "_ipp._tcp.local." becomes "_ipp._tcp", the form name_rank compares against. The final dot has
// to go first, or the ".local" suffix would not match.
std::string service_type_of(std::string_view type_domain) {
  if (type_domain.ends_with('.')) type_domain.remove_suffix(1);
  if (type_domain.ends_with(".local")) type_domain.remove_suffix(6);
  return std::string(type_domain);
}

// Takes the first three bytes of each private own address as a subnet, whatever the real netmask
// is. Two addresses in the same block give one entry, and input order decides which subnets fit
// under kMaxScanSubnets.
std::vector<std::array<uint8_t, 3>> scan_subnets(std::span<const std::string> own_addresses) {
  std::vector<std::array<uint8_t, 3>> subnets;
  for (const auto& a : own_ipv4(own_addresses)) {
    if (!core::is_private_ipv4(a)) continue;
    std::array<uint8_t, 3> subnet{a[0], a[1], a[2]};
    if (std::find(subnets.begin(), subnets.end(), subnet) != subnets.end()) continue;
    subnets.push_back(subnet);
    if (subnets.size() == kMaxScanSubnets) break;
  }
  return subnets;
}

std::vector<Ipv4> scan_candidates(std::span<const std::string> own_addresses) {
  const auto own = own_ipv4(own_addresses);
  std::vector<Ipv4> out;
  for (const auto& s : scan_subnets(own_addresses)) {
    // Host bytes 0 and 255 are left out as network and broadcast addresses. A subnet holding one
    // own address therefore gives 253 candidates.
    for (unsigned host = 1; host <= 254; ++host) {
      Ipv4 a{s[0], s[1], s[2], static_cast<uint8_t>(host)};
      if (std::find(own.begin(), own.end(), a) == own.end()) out.push_back(a);
    }
  }
  return out;
}

// Joins both sources by address. A host that answered the scan and also advertises _ipp._tcp ends
// up as "scan+mdns", raw, on kRawPrintPort, with the advertised name.
std::vector<DiscoveredPrinter> merge_findings(std::span<const Ipv4> scan_hits,
                                              std::span<const BrowseFinding> findings) {
  struct Record {
    bool scan = false;
    bool mdns = false;
    bool raw_advertised = false;
    std::optional<uint16_t> port;
    std::optional<std::string> name;
    int rank = 0;
  };
  std::map<uint32_t, std::pair<Ipv4, Record>> records;  // ordered by address
  for (const auto& hit : scan_hits) {
    auto& r = records[core::ipv4_number(hit)];
    r.first = hit;
    r.second.scan = true;
    r.second.port = kRawPrintPort;
  }
  for (const auto& f : findings) {
    auto address = parse_ipv4(f.address);
    if (!address) continue;
    auto& [a, r] = records[core::ipv4_number(*address)];
    a = *address;
    r.mdns = true;
    int rank = name_rank(f.type);
    if (rank == 3) {
      r.raw_advertised = true;
      // A port that the scan reached is kept over the advertised one. This relies on the scan hits
      // being entered first.
      if (!r.scan) r.port = f.port;
    }
    // The strict comparison keeps the first name among equal ranks and lets a higher rank replace
    // it, whatever order the findings arrive in.
    if (f.name && rank > r.rank) {
      r.name = f.name;
      r.rank = rank;
    }
  }
  std::vector<DiscoveredPrinter> out;
  for (const auto& [key, entry] : records) {
    const auto& [a, r] = entry;
    DiscoveredPrinter p;
    p.host = ipv4_text(a);
    // A host known only through services other than the raw data stream has no port recorded and
    // gets the default, with raw left false.
    p.port = r.port.value_or(kRawPrintPort);
    p.name = r.name;
    p.source = r.scan ? (r.mdns ? "scan+mdns" : "scan") : "mdns";
    p.raw = r.scan || r.raw_advertised;
    out.push_back(std::move(p));
  }
  return out;
}

core::OrderedJson discovered_printer_to_json(const DiscoveredPrinter& printer) {
  core::OrderedJson o = core::OrderedJson::object();
  o["host"] = printer.host;
  o["port"] = printer.port;
  // The key is left out, not set to null, when no name is known.
  if (printer.name) o["name"] = *printer.name;
  o["source"] = printer.source;
  o["raw"] = printer.raw;
  return o;
}

Expected<std::vector<DiscoveredPrinter>> discover_printers(
    std::span<const std::string> own_addresses, Deadline deadline, ScanStats* stats) {
  return discover_printers(own_addresses, deadline, system_search_backends(), stats);
}

Expected<std::vector<DiscoveredPrinter>> discover_printers(
    std::span<const std::string> own_addresses, Deadline deadline, const SearchBackends& backends,
    ScanStats* stats) {
  const auto start = Clock::now();
  auto candidates = scan_candidates(own_addresses);
  // At least one worker starts even without candidates; it finds the list empty and returns at
  // once.
  const std::size_t count = std::clamp<std::size_t>(candidates.size(), 1, kMaxScanWorkers);
  Browse browse(deadline, backends);
  Scan scan(std::move(candidates), deadline, backends);
  std::thread browse_thread;
  std::vector<std::thread> workers;
  bool started = true;
  try {
    browse_thread = core::named_thread("printer-browse", [&] { browse.work(); });
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      workers.push_back(core::named_thread("printer-scan", [&] { scan.work(); }));
  } catch (const std::system_error&) {
    // Out of threads: stop what did start, and report the search as failed.
    started = false;
    scan.stop();
    browse.stop();
  }
  // The threads hold references to the local scan and browse objects, so they are joined on the
  // failure path too. The workers go first so that scan_done measures the scan alone, not a browse
  // that may last until the deadline.
  for (auto& w : workers) w.join();
  auto hits = scan.hits();
  if (stats) {
    stats->candidates = scan.candidates();
    stats->probed = scan.probed();
    stats->workers = workers.size();
    stats->last_hit = scan.last_hit();
    stats->scan_done = Clock::now() - start;
  }
  // Not joinable when the browse thread itself failed to start. After the join the findings are
  // final.
  if (browse_thread.joinable()) browse_thread.join();
  if (!started) return unexpected(std::string("A search thread could not be started."));
  auto findings = browse.findings();
  return merge_findings(hits, findings);
}

bridge::Reply discover_network_printers(bridge::CommandContext&, bridge::Args& args) {
  auto timeout_ms = args.optional_u64("timeout_ms");
  if (!args.ok()) return args.refusal();
  const Deadline deadline = Clock::now() + discovery_timeout(timeout_ms);
  std::vector<std::string> own;
  // If the interfaces cannot be listed, the list stays empty and the search relies on mDNS alone.
  if (auto listed = platform::list_ipv4_addresses())
    for (auto& entry : *listed) own.push_back(std::move(entry.address));
  auto found = discover_printers(own, deadline);
  if (!found) return bridge::Reply{false, std::string(bridge::kPrintJobStopped.json)};
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& p : *found) list.push_back(discovered_printer_to_json(p));
  return bridge::ok_json(list);
}

}  // namespace vokar::printing
