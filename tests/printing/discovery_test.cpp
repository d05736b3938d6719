// The pure parts of network printer discovery: the time limit, instance
// names, the subnets and candidates to scan, and the merge. No network.
#include "printing/discovery.h"

#include <gtest/gtest.h>

#include "printing_test_helpers.h"

namespace vokar::printing {
namespace {

using std::chrono::milliseconds;

// An absent limit gives 3000 ms, while a given one is clamped to 500..10000 ms, so an explicit 0
// becomes 500 and not the default. The 500/501 pair pins the lower edge as inclusive. UINT64_MAX
// matters because the clamp has to happen before the value reaches the signed count of
// milliseconds: converted first, it would turn into -1 and come out as 500.
TEST(DiscoveryTimeout, DefaultsAndClamps) {
  EXPECT_EQ(discovery_timeout(std::nullopt), milliseconds(3000));
  EXPECT_EQ(discovery_timeout(0), milliseconds(500));
  EXPECT_EQ(discovery_timeout(100), milliseconds(500));
  EXPECT_EQ(discovery_timeout(500), milliseconds(500));
  EXPECT_EQ(discovery_timeout(501), milliseconds(501));
  EXPECT_EQ(discovery_timeout(10'000), milliseconds(10'000));
  EXPECT_EQ(discovery_timeout(60'000), milliseconds(10'000));
  EXPECT_EQ(discovery_timeout(UINT64_MAX), milliseconds(10'000));
}

// Each row runs a full DNS name through suffix removal, unescaping, trimming and UTF-8 repair. A
// backslash with three decimal digits up to 255 stands for one byte, so \032 is byte 32, a space;
// before any other character the backslash just drops away. Trimming has to follow unescaping, or
// the escaped spaces around "Padded" would survive. A name with nothing left gives nullopt, and a
// suffix of another type stays in the name.
TEST(ServiceInstanceName, Table) {
  const struct {
    const char* full;
    const char* type;
    std::optional<std::string> name;
  } cases[] = {
      {"Kitchen._pdl-datastream._tcp.local.", "_pdl-datastream._tcp.local.", "Kitchen"},
      {"Kitchen\\032Printer._ipp._tcp.local.", "_ipp._tcp.local.", "Kitchen Printer"},
      {"EPSON\\032TM-T20III\\032\\040192.168.1.50\\041._printer._tcp.local.",
       "_printer._tcp.local.", "EPSON TM-T20III (192.168.1.50)"},
      {"Bar\\.Back._ipp._tcp.local.", "_ipp._tcp.local.", "Bar.Back"},
      {"Back\\\\slash._ipp._tcp.local.", "_ipp._tcp.local.", "Back\\slash"},
      {"Caf\\195\\169._ipp._tcp.local.", "_ipp._tcp.local.", "Caf\xC3\xA9"},  // UTF-8 bytes
      {"Stays\\", "_ipp._tcp.local.", "Stays\\"},  // a final backslash is kept
      {"\\032\\032Padded\\032._ipp._tcp.local.", "_ipp._tcp.local.", "Padded"},
      {"\\032._ipp._tcp.local.", "_ipp._tcp.local.", std::nullopt},
      {"._ipp._tcp.local.", "_ipp._tcp.local.", std::nullopt},
      {"Odd\\300x._ipp._tcp.local.", "_ipp._tcp.local.", "Odd300x"},  // no byte: "\3" is "3"
      {"Plain", "_ipp._tcp.local.", "Plain"},
      {"Other._printer._tcp.local.", "_ipp._tcp.local.", "Other._printer._tcp.local."},
      {"Bad\\255._ipp._tcp.local.", "_ipp._tcp.local.", "Bad\xEF\xBF\xBD"},  // repaired UTF-8
  };
  // The rows carry no label of their own, so the full name is printed to tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(service_instance_name(c.full, c.type), c.name) << c.full;
}

// The domain goes whether or not it ends in a dot, and so does a lone final dot. The result is the
// short form that the merge tests below pass as a finding's type.
TEST(ServiceInstanceName, TypeWithoutDomain) {
  EXPECT_EQ(service_type_of("_pdl-datastream._tcp.local."), "_pdl-datastream._tcp");
  EXPECT_EQ(service_type_of("_ipp._tcp.local"), "_ipp._tcp");
  EXPECT_EQ(service_type_of("_printer._tcp."), "_printer._tcp");
}

std::vector<std::string> texts(const std::vector<Ipv4>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(ipv4_text(a));
  return out;
}

// A /24 yields hosts .1 to .254, without .0 and .255. Leaving out the PC's .20 makes 253, and the
// gap shows in the indexes: 18 holds .19 and 19 holds .21. The loopback address adds no subnet.
TEST(ScanCandidates, OneSubnetWithoutThePcItself) {
  const std::vector<std::string> own = {"127.0.0.1", "192.168.1.20"};
  auto candidates = texts(scan_candidates(own));
  // Fatal on purpose: the indexed checks below would read past the end of a shorter list.
  ASSERT_EQ(candidates.size(), 253u);
  EXPECT_EQ(candidates.front(), "192.168.1.1");
  EXPECT_EQ(candidates[18], "192.168.1.19");
  EXPECT_EQ(candidates[19], "192.168.1.21");
  EXPECT_EQ(candidates.back(), "192.168.1.254");
}

TEST(ScanCandidates, PrivateSubnetsOnlyDistinctAtMostFour) {
  using Subnets = std::vector<std::array<uint8_t, 3>>;
  const std::vector<std::string> public_only = {"203.0.113.7", "127.0.0.1", "169.254.3.4",
                                                "100.64.0.7", "172.32.0.5"};
  EXPECT_TRUE(scan_subnets(public_only).empty());
  EXPECT_TRUE(scan_candidates(public_only).empty());

  // Two addresses share 192.168.1 and so give one subnet, and text that does not parse is skipped
  // without failing the rest. Subnets keep the order of first appearance, hence 192.168.1 before
  // 10.0.0.
  const std::vector<std::string> three = {"192.168.1.20", "192.168.1.21", "not an address",
                                          "10.0.0.5"};
  EXPECT_EQ(scan_subnets(three), (Subnets{{192, 168, 1}, {10, 0, 0}}));
  auto candidates = scan_candidates(three);
  EXPECT_EQ(candidates.size(), 2u * 254 - 3);  // every own address left out
  // The first subnet loses .20 and .21 and fills indexes 0 to 251, so index 252 starts the second
  // one.
  EXPECT_EQ(ipv4_text(candidates[252]), "10.0.0.1");

  const std::vector<std::string> five = {"10.0.1.2",    "172.16.0.1",  "172.31.255.1",
                                         "192.168.0.2", "192.168.9.9", "10.0.1.3"};
  EXPECT_EQ(scan_subnets(five), (Subnets{{10, 0, 1}, {172, 16, 0}, {172, 31, 255}, {192, 168, 0}}));
}

// The type is given without its domain, and a nullopt name stands for a service that has no usable
// one.
BrowseFinding finding(std::optional<std::string> name, const char* type, const char* address,
                      uint16_t port) {
  return BrowseFinding{std::move(name), type, address, port};
}

using testing::json_of;

TEST(MergeFindings, ScanAndBrowseMeetPerAddress) {
  const std::vector<Ipv4> hits = {{192, 168, 1, 10}, {192, 168, 1, 50}};
  const std::vector<BrowseFinding> findings = {
      // Found by both: the scan's port stays.
      finding("Kitchen", "_pdl-datastream._tcp", "192.168.1.50", 9101),
      // Only browsed, under IPP: no raw printing expected.
      finding("Office", "_ipp._tcp", "192.168.1.9", 631),
      // A raw service not scanned: its advertised port, the later one wins.
      finding(std::nullopt, "_pdl-datastream._tcp", "10.0.0.7", 9101),
      finding("Bar", "_pdl-datastream._tcp", "10.0.0.7", 9102),
      finding("fe80", "_ipp._tcp", "fe80::1", 631),  // not IPv4: ignored
  };
  EXPECT_EQ(json_of(merge_findings(hits, findings)),
            R"([{"host":"10.0.0.7","port":9102,"name":"Bar","source":"mdns","raw":true},)"
            R"({"host":"192.168.1.9","port":9100,"name":"Office","source":"mdns","raw":false},)"
            R"({"host":"192.168.1.10","port":9100,"source":"scan","raw":true},)"
            R"({"host":"192.168.1.50","port":9100,"name":"Kitchen","source":"scan+mdns",)"
            R"("raw":true}])");
  EXPECT_TRUE(merge_findings({}, {}).empty());
}

// Names rank by service type: _pdl-datastream over _printer over _ipp. "B" therefore replaces the
// earlier "A", "B2" ties with "B" and loses, and "A2" ranks too low. Neither of these two types
// makes the entry raw.
TEST(MergeFindings, TheBestRankedNameWinsAndTiesKeepTheFirst) {
  std::vector<BrowseFinding> findings = {
      finding("A", "_ipp._tcp", "10.0.0.1", 631), finding("B", "_printer._tcp", "10.0.0.1", 515),
      finding("B2", "_printer._tcp", "10.0.0.1", 515), finding("A2", "_ipp._tcp", "10.0.0.1", 631)};
  auto merged = merge_findings({}, findings);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].name, "B");
  EXPECT_FALSE(merged[0].raw);

  // Appended last, "C" still wins, so rank decides before position; its type also turns the entry
  // raw.
  findings.push_back(finding("C", "_pdl-datastream._tcp", "10.0.0.1", 9100));
  merged = merge_findings({}, findings);
  EXPECT_EQ(merged[0].name, "C");
  EXPECT_TRUE(merged[0].raw);
}

TEST(MergeFindings, SortedByAddressOctetByOctet) {
  const std::vector<Ipv4> hits = {
      {192, 168, 1, 10}, {192, 168, 0, 3}, {192, 168, 1, 9}, {10, 0, 0, 7}};
  auto merged = merge_findings(hits, {});
  std::vector<std::string> hosts;
  for (const auto& p : merged) hosts.push_back(p.host);
  EXPECT_EQ(hosts,
            (std::vector<std::string>{"10.0.0.7", "192.168.0.3", "192.168.1.9", "192.168.1.10"}));
}

}  // namespace
}  // namespace vokar::printing
