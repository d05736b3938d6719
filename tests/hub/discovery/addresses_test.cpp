// The pure rules of advertisement and discovery: which addresses are private,
// the private address list, the hub's instance name and TXT properties, the
// browse time, and how resolved services become discovered hubs.
#include "hub/addresses.h"

#include <deque>

#include <gtest/gtest.h>

#include "hub/advertise.h"
#include "hub/discovery_commands.h"

namespace vokar::hub {
namespace {

TEST(PrivateAddresses, RangesAndStrictText) {
  struct Case {
    const char* address;
    bool is_private;
  };
  const Case cases[] = {
      {"10.0.0.0", true},         {"10.255.255.255", true},  {"172.16.0.1", true},
      {"172.31.255.1", true},     {"172.15.255.255", false}, {"172.32.0.1", false},
      {"192.168.0.2", true},      {"192.169.0.1", false},    {"100.64.0.1", false},
      {"100.127.255.254", false}, {"127.0.0.1", false},      {"169.254.1.1", false},
      {"8.8.8.8", false},         {"11.0.0.1", false},       {"010.0.0.1", false},
      {"10.0.0", false},          {"10.0.0.1.", false},      {"10.0.0.256", false},
      {" 10.0.0.1", false},       {"10.0.0.1x", false},      {"fd00::1", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_private_ipv4(c.address), c.is_private) << c.address;
}

// Names follow the position (eth0, eth1, ...), so an address listed twice arrives on two different
// interfaces and can be merged only by its text.
std::vector<platform::InterfaceAddress> interfaces(std::initializer_list<const char*> addresses) {
  std::vector<platform::InterfaceAddress> out;
  int n = 0;
  for (const char* a : addresses) out.push_back({"eth" + std::to_string(n++), a});
  return out;
}

TEST(PrivateAddresses, ListIsTextOrderedDedupedAndCutToEight) {
  auto nine = interfaces({"192.168.1.9", "192.168.1.10", "10.0.0.9", "172.31.255.1", "10.77.0.2",
                          "192.168.0.2", "172.16.0.1", "10.200.1.1", "10.77.0.1"});
  EXPECT_EQ(private_address_list(nine),
            (std::vector<std::string>{"10.0.0.9", "10.200.1.1", "10.77.0.1", "10.77.0.2",
                                      "172.16.0.1", "172.31.255.1", "192.168.0.2", "192.168.1.10"}));

  auto mixed = interfaces({"127.0.0.1", "192.168.1.20", "172.32.0.5", "100.64.0.7", "192.168.1.20",
                           "169.254.3.4", "10.0.0.7", "81.2.3.4"});
  EXPECT_EQ(private_address_list(mixed), (std::vector<std::string>{"10.0.0.7", "192.168.1.20"}));
  EXPECT_TRUE(private_address_list(interfaces({"127.0.0.1", "8.8.4.4"})).empty());
}

TEST(HubAdvertisement, InstanceNameKeepsEightAsciiLettersAndDigits) {
  struct Case {
    const char* hub_id;
    const char* instance;
  };
  // Characters other than ASCII letters and digits are dropped before the cut: a-b_c-1-2-3-4-5-6
  // becomes abc123456, then abc12345. An id with nothing left falls back to "hub", so different
  // ids can share one instance name. The literal with \xBC is split because the following 'c'
  // would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"Kitchen_Main-2", "zazarozu-KitchenM"},
      {"hub", "zazarozu-hub"},
      {"a-b_c-1-2-3-4-5-6", "zazarozu-abc12345"},
      {"---", "zazarozu-hub"},
      {"", "zazarozu-hub"},
      {"K\xC3\xBC" "che1", "zazarozu-Kche1"},
      {"ABCDEFGHIJ", "zazarozu-ABCDEFGH"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hub_instance_name(c.hub_id), c.instance) << c.hub_id;
    EXPECT_EQ(hub_host_name(c.hub_id), std::string(c.instance) + ".local.") << c.hub_id;
  }
}

TEST(HubAdvertisement, ServiceCarriesTypePortAndTxt) {
  auto record = hub_service_record("Kitchen_Main-2", "0123456789abcdef", 47321, {"10.0.0.2"});
  EXPECT_EQ(record.type, "_zazarozu._tcp.local.");
  EXPECT_EQ(record.instance, "zazarozu-KitchenM");
  EXPECT_EQ(record.host, "zazarozu-KitchenM.local.");
  EXPECT_EQ(record.port, 47321);
  EXPECT_EQ(record.addresses, std::vector<std::string>{"10.0.0.2"});
  using Txt = std::vector<std::pair<std::string, std::string>>;
  // The pairs are compared in order, so v, b, h is part of the expectation. The h property holds
  // the full hub id, which the shortened instance name can't give back.
  EXPECT_EQ(record.txt, (Txt{{"v", "1"}, {"b", "0123456789abcdef"}, {"h", "Kitchen_Main-2"}}));
  // Without an address there is nothing to advertise, and no responder is asked.
  EXPECT_EQ(advertise("hub", "0123456789abcdef", 47321, {}), nullptr);
}

TEST(HubDiscovery, BrowseTimeIsClamped) {
  using std::chrono::milliseconds;
  // No value means 2500 ms, but an explicit 0 is raised to the 300 ms minimum.
  EXPECT_EQ(discover_browse_time(std::nullopt), milliseconds(2500));
  EXPECT_EQ(discover_browse_time(0), milliseconds(300));
  EXPECT_EQ(discover_browse_time(299), milliseconds(300));
  EXPECT_EQ(discover_browse_time(4000), milliseconds(4000));
  EXPECT_EQ(discover_browse_time(60000), milliseconds(8000));
  // The upper limit has to be applied while the value is still unsigned. Cast to a signed 64-bit
  // count first, UINT64_MAX would become -1 and end up at 300 instead of 8000.
  EXPECT_EQ(discover_browse_time(UINT64_MAX), milliseconds(8000));
}

// Hands out a fixed list of resolved services, then reports the end of its
// events. (The real browser is exercised in the namespace tests.)
class ListedBrowser final : public platform::mdns::Browser {
 public:
  explicit ListedBrowser(std::deque<platform::mdns::ResolvedService> services)
      : services_(std::move(services)) {}
  std::optional<platform::mdns::ResolvedService> next(platform::mdns::Deadline) override {
    if (services_.empty()) return std::nullopt;
    auto s = std::move(services_.front());
    services_.pop_front();
    return s;
  }
  // This turns true as soon as the last service has been handed out, before next() has returned an
  // empty result. A caller must still process the service it holds when it sees the end.
  bool ended() const override { return services_.empty(); }

 private:
  std::deque<platform::mdns::ResolvedService> services_;
};

platform::mdns::ResolvedService service(std::map<std::string, std::string> txt, uint16_t port,
                                        std::vector<std::string> addresses) {
  platform::mdns::ResolvedService s;
  s.txt = std::move(txt);
  s.port = port;
  s.addresses = std::move(addresses);
  return s;
}

TEST(HubDiscovery, KeepsPrivateAddressesOfTheBranchFirstServiceWins) {
  const std::string branch = "00112233aabbccdd";
  ListedBrowser browser({
      service({{"b", "ffffffffffffffff"}, {"h", "other"}}, 1, {"10.0.0.1"}),
      service({{"h", "no-branch"}}, 2, {"10.0.0.2"}),
      service({{"b", "00112233AABBCCDD"}, {"h", "upper"}}, 3, {"10.0.0.3"}),
      service({{"b", branch}, {"h", "first"}}, 47321, {"10.0.0.5", "172.32.0.5", "100.64.0.7"}),
      service({{"b", branch}, {"h", "second"}}, 47322, {"10.0.0.5", "172.31.255.1"}),
      service({{"b", branch}}, 47323, {"192.168.1.9"}),
  });
  // The deadline is out of reach, so the end reported by the browser has to stop the collection.
  auto found = collect_hubs(browser, branch, platform::mdns::Deadline::max());
  EXPECT_EQ(found, (std::vector<DiscoveredHub>{{"10.0.0.5", 47321, "first"},
                                               {"172.31.255.1", 47322, "second"},
                                               {"192.168.1.9", 47323, ""}}));
  // Comparing the text pins the key order as well as the values.
  EXPECT_EQ(core::write_json(to_json(found[0])),
            R"({"host":"10.0.0.5","port":47321,"hub":"first"})");
}

}  // namespace
}  // namespace vokar::hub
