// Multicast DNS: what a browse hands over from the network. The input is
// "instance\naddress\naddress...\n\n" followed by the raw TXT record data.
//   - TXT: Avahi parses the record data, txt_properties turns it into the
//     service's properties; the hub list keeps a service only for its branch,
//     with its "h" as the hub id and private addresses only, each once.
//   - Names: an instance name joined into a full service name the way Avahi
//     escapes it reads back, as the printer discovery takes it apart, to the
//     name (as valid UTF-8, trimmed); any full name gives valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <avahi-common/domain.h>
#include <avahi-common/strlst.h>

#include "core/ipv4.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "hub/discovery_commands.h"
#include "platform/linux/mdns_avahi.h"
#include "platform/mdns.h"
#include "printing/discovery.h"

namespace core = vokar::core;
namespace mdns = vokar::platform::mdns;

namespace {

// Hands out the services it was given, then ends.
class ListBrowser final : public mdns::Browser {
 public:
  explicit ListBrowser(std::vector<mdns::ResolvedService> services) : services_(std::move(services)) {}
  std::optional<mdns::ResolvedService> next(mdns::Deadline) override {
    if (next_ == services_.size()) return std::nullopt;
    return services_[next_++];
  }
  bool ended() const override { return next_ == services_.size(); }

 private:
  std::vector<mdns::ResolvedService> services_;
  std::size_t next_ = 0;
};

constexpr std::string_view kBranch = "b1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t blank = text.find("\n\n");
  std::string_view head = text.substr(0, blank);
  std::string_view rdata = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 2);

  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos <= head.size();) {
    std::size_t end = head.find('\n', pos);
    if (end == std::string_view::npos) end = head.size();
    lines.emplace_back(head.substr(pos, end - pos));
    pos = end + 1;
  }
  const std::string& instance = lines[0];

  // TXT record data to properties, and the hubs they make.
  mdns::ResolvedService service;
  service.instance = instance;
  service.type_domain = "_zazarozu._tcp.local.";
  service.port = 47321;
  service.addresses.assign(lines.begin() + 1, lines.end());
  AvahiStringList* list = nullptr;
  // (Avahi asserts on a null pointer even for no data.)
  if (avahi_string_list_parse(rdata.empty() ? "" : rdata.data(), rdata.size(), &list) == 0) {
    service.txt = mdns::txt_properties(list);
    avahi_string_list_free(list);
  }
  for (const auto& [key, value] : service.txt) FUZZ_CHECK(key.find('=') == std::string::npos);
  ListBrowser browser({service, service});
  auto hubs = vokar::hub::collect_hubs(browser, kBranch, mdns::Deadline::max());
  auto branch = service.txt.find("b");
  if (branch == service.txt.end() || branch->second != kBranch) FUZZ_CHECK(hubs.empty());
  auto id = service.txt.find("h");
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    FUZZ_CHECK(core::is_private_ipv4(hubs[i].host));
    FUZZ_CHECK(hubs[i].hub == (id == service.txt.end() ? std::string() : id->second));
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(hubs[j].host != hubs[i].host);
  }

  // Instance names, escaped the way Avahi joins them into a full name.
  constexpr std::string_view kTypeDomain = "_pdl-datastream._tcp.local.";
  char full[AVAHI_DOMAIN_NAME_MAX] = {};
  if (avahi_service_name_join(full, sizeof full, instance.c_str(), "_pdl-datastream._tcp", "local") >= 0 &&
      instance.find('\0') == std::string::npos) {
    auto name = vokar::printing::service_instance_name(std::string(full) + ".", kTypeDomain);
    std::string expected(core::trim(core::to_valid_utf8(instance)));
    if (expected.empty()) FUZZ_CHECK(!name);
    else FUZZ_CHECK(name && *name == expected);
  }
  if (auto name = vokar::printing::service_instance_name(head, kTypeDomain)) {
    FUZZ_CHECK(!name->empty() && core::is_valid_utf8(*name));
    FUZZ_CHECK(core::trim(*name).size() == name->size());
  }
  return 0;
}
