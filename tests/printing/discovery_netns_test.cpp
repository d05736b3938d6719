// Network printer discovery for real: port scan and multicast DNS. The scan
// connects to every address of a /24, so these cases run only inside the
// namespace harness (tests/netns/run-in-netns, registered by CMake with the
// fake printers' addresses 10.77.0.5 and 10.77.0.9 on vtest0 and its own
// avahi-daemon); anywhere else they skip before touching the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "core/fault.h"
#include "platform/mdns.h"
#include "printing/discovery.h"
#include "printing/printing_services.h"
#include "printing_test_helpers.h"
#include "support/commands.h"
#include "tools/fake_printer.h"

namespace vokar::printing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool inside_harness() {
  const char* work = std::getenv("NETNS_WORK");
  const char* avahi = std::getenv("NETNS_AVAHI");
  const char* mine = std::getenv("VOKAR_PRINTER_NETNS");
  return work && avahi && std::string_view(avahi) == "1" && mine && std::string_view(mine) == "1";
}

#define REQUIRE_PRINTER_NETNS()                                                  \
  if (!inside_harness())                                                         \
    GTEST_SKIP() << "scans a subnet: runs only inside tests/netns/run-in-netns " \
                    "(ctest printing_discovery_netns)";                          \
  static_assert(true)

std::unique_ptr<testing::FakePrinter> printer_at(const char* address, uint16_t port = 9100) {
  testing::FakePrinter::Options options;
  options.address = address;
  options.port = port;
  return std::make_unique<testing::FakePrinter>(options);
}

std::unique_ptr<platform::mdns::Advertisement> advertise(const char* type, const char* instance,
                                                         const char* host, const char* address,
                                                         uint16_t port) {
  platform::mdns::ServiceRecord record;
  record.type = type;
  record.instance = instance;
  record.host = host;
  record.addresses = {address};
  record.port = port;
  auto ad = platform::mdns::advertise(record);
  EXPECT_TRUE(ad) << instance << ": " << ad.error();
  return ad ? std::move(*ad) : nullptr;
}

using testing::json_of;

TEST(DiscoveryNetns, ScanAndBrowseMergeIntoOneSortedList) {
  REQUIRE_PRINTER_NETNS();
  // The PC is 10.77.0.1: a printer port open there must not be reported.
  auto own = printer_at("10.77.0.1");
  auto kitchen = printer_at("10.77.0.5");
  auto plain = printer_at("10.77.0.9");
  auto kitchen_raw =
      advertise("_pdl-datastream._tcp.local.", "Kitchen", "kitchen-raw.local.", "10.77.0.5", 9100);
  auto kitchen_ipp =
      advertise("_ipp._tcp.local.", "Kitchen IPP", "kitchen-ipp.local.", "10.77.0.5", 631);
  // Known only by multicast DNS: nothing listens at these addresses.
  auto office = advertise("_ipp._tcp.local.", "Office Laser", "office.local.", "10.77.0.20", 631);
  auto bar =
      advertise("_pdl-datastream._tcp.local.", "Bar Printer", "bar.local.", "10.77.0.30", 9101);
  ASSERT_TRUE(kitchen_raw && kitchen_ipp && office && bar);

  const std::vector<std::string> own_addresses = {"127.0.0.1", "10.77.0.1"};
  const auto timeout = 3000ms;
  const auto start = Clock::now();
  auto found = discover_printers(own_addresses, start + timeout);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(json_of(*found),
            R"([{"host":"10.77.0.5","port":9100,"name":"Kitchen","source":"scan+mdns","raw":true},)"
            R"({"host":"10.77.0.9","port":9100,"source":"scan","raw":true},)"
            R"({"host":"10.77.0.20","port":9100,"name":"Office Laser","source":"mdns",)"
            R"("raw":false},)"
            R"({"host":"10.77.0.30","port":9101,"name":"Bar Printer","source":"mdns",)"
            R"("raw":true}])");
  // The whole search keeps to its deadline (plus one connect attempt at most).
  EXPECT_LT(took, timeout + 500ms);
  // Nothing was sent to the printers that took the connection.
  EXPECT_TRUE(kitchen->received().empty());
  EXPECT_TRUE(plain->received().empty());
  EXPECT_TRUE(own->received().empty());
}

// A fault inside a search thread (a bug of the host's own) reaches the
// fault hook and so the crash log; the search still answers, without that
// scan worker's unfinished probe and without the browse's findings.
std::mutex g_faults_mutex;
std::vector<std::string> g_faults;

void record_fault(const core::Fault& fault) {
  std::lock_guard lock(g_faults_mutex);
  g_faults.emplace_back(fault.message);
}

// A browser whose event stream breaks on the first look.
class BreakingBrowser final : public platform::mdns::Browser {
 public:
  explicit BreakingBrowser(std::unique_ptr<platform::mdns::Browser> inner)
      : inner_(std::move(inner)) {}
  std::optional<platform::mdns::ResolvedService> next(platform::mdns::Deadline) override {
    throw std::runtime_error("browse state broken");
  }
  bool ended() const override { return inner_->ended(); }

 private:
  std::unique_ptr<platform::mdns::Browser> inner_;
};

TEST(DiscoveryNetns, WorkerFaultsReachTheFaultHookAndTheSearchGoesOn) {
  REQUIRE_PRINTER_NETNS();
  auto kitchen = printer_at("10.77.0.5");
  auto plain = printer_at("10.77.0.9");
  auto bar =
      advertise("_pdl-datastream._tcp.local.", "Bar Printer", "bar.local.", "10.77.0.30", 9101);
  ASSERT_TRUE(bar);

  SearchBackends backends = system_search_backends();
  auto probe = backends.probe;
  backends.probe = [probe](const Ipv4& candidate, std::chrono::milliseconds limit) {
    if (candidate == Ipv4{10, 77, 0, 7}) throw std::runtime_error("probe state broken");
    return probe(candidate, limit);
  };
  auto browse = backends.browse;
  backends.browse = [browse](std::span<const std::string> types)
      -> Expected<std::unique_ptr<platform::mdns::Browser>> {
    auto browser = browse(types);
    if (!browser) return browser;
    return std::unique_ptr<platform::mdns::Browser>(
        std::make_unique<BreakingBrowser>(std::move(*browser)));
  };

  {
    std::lock_guard lock(g_faults_mutex);
    g_faults.clear();
  }
  core::FaultHook previous = core::set_fault_hook(&record_fault);
  const std::vector<std::string> own_addresses = {"10.77.0.1"};
  auto found = discover_printers(own_addresses, Clock::now() + 3000ms, backends);
  core::set_fault_hook(previous);

  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(json_of(*found), R"([{"host":"10.77.0.5","port":9100,"source":"scan","raw":true},)"
                             R"({"host":"10.77.0.9","port":9100,"source":"scan","raw":true}])");
  std::lock_guard lock(g_faults_mutex);
  std::sort(g_faults.begin(), g_faults.end());
  EXPECT_EQ(g_faults, (std::vector<std::string>{"browse state broken", "probe state broken"}));
}

TEST(DiscoveryNetns, TheCommandSkipsEveryAddressOfThePc) {
  REQUIRE_PRINTER_NETNS();
  // Through the platform's interface list: 10.77.0.1, .2, .5 and .9 are all
  // this PC's, so the printers listening there are not scanned.
  auto own = printer_at("10.77.0.1");
  auto kitchen = printer_at("10.77.0.5");
  testing::CommandHarness<PrintingServices> host;
  const auto start = Clock::now();
  auto reply = host.call(discover_network_printers, "discover_network_printers",
                         {{"timeout_ms", 100}});  // raised to 500 ms
  const auto took = Clock::now() - start;
  ASSERT_TRUE(reply.ok) << reply.json;
  auto list = core::parse_json(reply.json).value();
  ASSERT_TRUE(list.is_array()) << reply.json;
  for (const auto& p : list) EXPECT_EQ(p["source"], "mdns") << reply.json;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 1000ms);

  EXPECT_FALSE(host.call(discover_network_printers, "discover_network_printers", {{"timeout_ms", -1}}).ok);
}

}  // namespace
}  // namespace vokar::printing
