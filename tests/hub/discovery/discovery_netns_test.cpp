// Advertisement and discovery through a real responder. These cases multicast,
// so they run only inside the namespace harness (tests/netns/run-in-netns),
// which gives them a veth pair, a private D-Bus and an avahi-daemon of their
// own; anywhere else they skip. CMake registers the harness runs.
#include <algorithm>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "bridge/command.h"
#include "hub/addresses.h"
#include "hub/advertise.h"
#include "hub/discovery_commands.h"
#include "support/commands.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

// Inside the harness with its avahi-daemon.
#define REQUIRE_NETNS_AVAHI()                                                       \
  if (!env_is("NETNS_AVAHI", "1")) GTEST_SKIP() << "needs tests/netns/run-in-netns"; \
  static_assert(true)

// Inside the harness without any responder (--no-avahi).
#define REQUIRE_NETNS_BARE()                                                               \
  if (!std::getenv("NETNS_WORK") || !env_is("NETNS_AVAHI", "0") ||                         \
      !env_is("VOKAR_NETNS_BARE", "1"))                                                    \
    GTEST_SKIP() << "needs tests/netns/run-in-netns --no-avahi (ctest mdns_netns_bare)";   \
  static_assert(true)

// Every case advertises under branch hashes of its own: the daemon keeps a
// withdrawn service in its cache for a moment, and the next case must not
// find it.
const std::string kBranch = "0123456789abcdef";
const std::string kNoSuchBranch = "fedcba9876543210";
const std::string kBranchTwoHubs = "2222222222222222";
const std::string kBranchFirst = "3333333333333333";
const std::string kBranchSecond = "4444444444444444";
const std::string kBranchPrinters = "5555555555555555";
const std::string kBranchHeadless = "6666666666666666";

// lan_hub_discover through its command handler, as the bridge calls it.
core::Json discover(const std::string& branch, std::optional<uint64_t> timeout_ms) {
  core::Json object = {{"branch_hash", branch}, {"timeout_ms", nullptr}};
  if (timeout_ms) object["timeout_ms"] = *timeout_ms;
  testing::CommandHarness<> host;
  auto reply = host.call(lan_hub_discover, "lan_hub_discover", object);
  EXPECT_TRUE(reply.ok) << reply.json;
  return core::parse_json(reply.json).value();
}

// The entries sorted by host, for comparing findings whose order depends on
// the network.
core::Json by_host(core::Json entries) {
  std::sort(entries.begin(), entries.end(),
            [](const core::Json& a, const core::Json& b) { return a["host"] < b["host"]; });
  return entries;
}

core::Json entry(const std::string& host, uint16_t port, const std::string& hub) {
  return {{"host", host}, {"port", port}, {"hub", hub}};
}

TEST(MdnsNetns, AdvertisedServiceResolvesWithEveryAddress) {
  REQUIRE_NETNS_AVAHI();
  auto ad = advertise("Kitchen_Main-2", kBranch, 47321, {"10.77.0.5", "10.77.0.9"});
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->full_name(), "zazarozu-KitchenM._zazarozu._tcp.local.");

  const std::string types[] = {"_zazarozu._tcp.local."};
  auto browser = platform::mdns::browse(types);
  ASSERT_TRUE(browser) << browser.error();
  std::set<std::string> addresses;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (addresses.size() < 2) {
    auto s = (*browser)->next(deadline);
    ASSERT_TRUE(s) << "only found " << addresses.size() << " addresses";
    EXPECT_EQ(s->full_name, "zazarozu-KitchenM._zazarozu._tcp.local.");
    EXPECT_EQ(s->instance, "zazarozu-KitchenM");
    EXPECT_EQ(s->type_domain, "_zazarozu._tcp.local.");
    EXPECT_EQ(s->host, "zazarozu-KitchenM.local.");
    EXPECT_EQ(s->port, 47321);
    EXPECT_EQ(s->txt, (std::map<std::string, std::string>{
                          {"b", kBranch}, {"h", "Kitchen_Main-2"}, {"v", "1"}}));
    for (const auto& a : s->addresses) EXPECT_TRUE(addresses.insert(a).second) << a << " twice";
  }
  EXPECT_EQ(addresses, (std::set<std::string>{"10.77.0.5", "10.77.0.9"}));
  EXPECT_FALSE((*browser)->ended());
}

TEST(MdnsNetns, DiscoverFindsTheHubOnEachAddressOfItsBranchOnly) {
  REQUIRE_NETNS_AVAHI();
  auto ad = advertise("Kitchen_Main-2", kBranch, 47321, {"10.77.0.5", "10.77.0.9"});
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(by_host(discover(kBranch, 3000)),
            core::Json::array({entry("10.77.0.5", 47321, "Kitchen_Main-2"),
                               entry("10.77.0.9", 47321, "Kitchen_Main-2")}));
  EXPECT_EQ(discover(kNoSuchBranch, 3000), core::Json::array());

  // Destroying the advertisement withdraws the name: a restarted hub (here on
  // another port) registers under the same name again, not an alternative.
  ad.reset();
  ad = advertise("Kitchen_Main-2", kBranch, 47400, {"10.77.0.5"});
  ASSERT_NE(ad, nullptr);
  EXPECT_EQ(ad->full_name(), "zazarozu-KitchenM._zazarozu._tcp.local.");
}

TEST(MdnsNetns, DiscoverKeepsPrivateAddressesOncePerHost) {
  REQUIRE_NETNS_AVAHI();
  auto north = advertise("north", kBranchTwoHubs, 47321,
                         {"10.77.0.5", "172.32.0.5", "100.64.0.7", "172.31.255.1"});
  auto south = advertise("south", kBranchTwoHubs, 47400, {"10.77.0.5"});
  ASSERT_NE(north, nullptr);
  ASSERT_NE(south, nullptr);
  auto found = by_host(discover(kBranchTwoHubs, 3000));
  ASSERT_EQ(found.size(), 2u) << found.dump();
  // 10.77.0.5 is reported by both services: one entry, from whichever resolved first.
  EXPECT_EQ(found[0]["host"], "10.77.0.5");
  EXPECT_TRUE(found[0] == entry("10.77.0.5", 47321, "north") ||
              found[0] == entry("10.77.0.5", 47400, "south"))
      << found[0].dump();
  EXPECT_EQ(found[1], entry("172.31.255.1", 47321, "north"));
}

TEST(MdnsNetns, TakenNameGetsAnAlternative) {
  REQUIRE_NETNS_AVAHI();
  auto first = advertise("hub", kBranchFirst, 47321, {"10.77.0.5"});
  auto second = advertise("hub", kBranchSecond, 47322, {"10.77.0.9"});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->full_name(), "zazarozu-hub._zazarozu._tcp.local.");
  EXPECT_NE(second->full_name(), first->full_name());
  EXPECT_EQ(discover(kBranchSecond, 3000), core::Json::array({entry("10.77.0.9", 47322, "hub")}));
}

TEST(MdnsNetns, BrowsingSeveralTypesTagsEachService) {
  REQUIRE_NETNS_AVAHI();
  platform::mdns::ServiceRecord printer;
  printer.type = "_pdl-datastream._tcp.local.";
  printer.instance = "Kitchen Printer";
  printer.host = "printer-12.local.";
  printer.addresses = {"10.77.0.9"};
  printer.port = 9100;
  auto ad_printer = platform::mdns::advertise(printer);
  ASSERT_TRUE(ad_printer) << ad_printer.error();
  auto ad_hub = advertise("east", kBranchPrinters, 47321, {"10.77.0.5"});
  ASSERT_NE(ad_hub, nullptr);

  const std::string types[] = {"_pdl-datastream._tcp.local.", "_ipp._tcp", "_zazarozu._tcp.local."};
  auto browser = platform::mdns::browse(types);
  ASSERT_TRUE(browser) << browser.error();
  std::map<std::string, platform::mdns::ResolvedService> seen;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < 2) {
    auto s = (*browser)->next(deadline);
    ASSERT_TRUE(s) << "saw " << seen.size() << " services";
    seen.emplace(s->type_domain, *s);
  }
  const auto& p = seen.at("_pdl-datastream._tcp.local.");
  EXPECT_EQ(p.instance, "Kitchen Printer");
  EXPECT_EQ(p.full_name, "Kitchen\\032Printer._pdl-datastream._tcp.local.");
  EXPECT_EQ(p.port, 9100);
  EXPECT_EQ(p.addresses, std::vector<std::string>{"10.77.0.9"});
  EXPECT_TRUE(p.txt.empty());
  EXPECT_EQ(seen.at("_zazarozu._tcp.local.").instance, "zazarozu-east");
}

TEST(MdnsNetns, TheRealExecutableAnswersBothCommands) {
  REQUIRE_NETNS_AVAHI();
  auto ad = advertise("Till_Host-3", kBranchHeadless, 47321, {"10.77.0.5", "10.77.0.9"});
  ASSERT_NE(ad, nullptr);
  testing::TempDir data;
  testing::Subprocess host(vokar::testing::host_command({"--headless"}),
                           {{"VOKARSTAND_DATA_DIR", data.path()}});
  host.write("{\"id\":1,\"cmd\":\"lan_hub_discover\",\"args\":{\"branch_hash\":\"" + kBranchHeadless +
             "\",\"timeout_ms\":3000}}\n"
             "{\"id\":2,\"cmd\":\"lan_private_addresses\"}\n"
             "{\"id\":3,\"cmd\":\"lan_hub_discover\",\"args\":{\"branch_hash\":\"" + kBranchHeadless +
             "\",\"timeout_ms\":-1}}\n");
  host.close_stdin();
  std::map<int, core::Json> answers;
  while (auto line = host.read_line()) {
    auto v = core::parse_json(*line).value();
    answers[v["id"].get<int>()] = v;
  }
  EXPECT_EQ(host.wait(), 0);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(by_host(answers[1]["ok"]),
            core::Json::array({entry("10.77.0.5", 47321, "Till_Host-3"),
                               entry("10.77.0.9", 47321, "Till_Host-3")}));
  // vtest0 and vtest1 of the harness, and the two addresses it added.
  EXPECT_EQ(answers[2]["ok"],
            core::Json::array({"10.77.0.1", "10.77.0.2", "10.77.0.5", "10.77.0.9"}));
  EXPECT_TRUE(answers[3]["error"].is_string()) << answers[3];
}

TEST(MdnsNetnsBare, NoResponderMeansNoAdvertisementAndNoHubs) {
  REQUIRE_NETNS_BARE();
  // Belt and braces: never reach a bus outside the namespace.
  testing::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vokar-no-bus");
  EXPECT_EQ(advertise("hub", kBranch, 47321, {"10.77.0.1"}), nullptr);
  const std::string types[] = {"_zazarozu._tcp.local."};
  EXPECT_FALSE(platform::mdns::browse(types));
  EXPECT_EQ(discover(kBranch, 0), core::Json::array());
}

TEST(MdnsNetnsBare, PrivateAddressesOfNineAreCutToEight) {
  REQUIRE_NETNS_BARE();
  // The harness run gives vtest0/vtest1 10.77.0.1/2 and the addresses listed
  // in tests/hub/discovery/CMakeLists.txt.
  testing::CommandHarness<> host;
  auto reply = host.call(lan_private_addresses, "lan_private_addresses");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json,
            R"(["10.77.0.1","10.77.0.2","10.77.0.5","10.77.0.9","172.16.0.1","172.31.255.1",)"
            R"("192.168.0.2","192.168.1.10"])");
}

}  // namespace
}  // namespace vokar::hub
