// Printer targets and payloads. The input is read as a JSON target (when it
// is JSON) and as a Base64 payload. A target is refused with one valid UTF-8
// sentence or becomes a route that keeps the rules the transports rely on; a
// payload decodes to at most its limit, and only from canonical Base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "printing/printer_target.h"

namespace core = vokar::core;
namespace printing = vokar::printing;

namespace {

bool trimmed_non_empty(const std::string& s) {
  return !s.empty() && core::trim(s).size() == s.size();
}

void check_route(const printing::PrinterRoute& route) {
  if (auto* s = std::get_if<printing::Spooler>(&route)) {
    FUZZ_CHECK(trimmed_non_empty(s->name));
  } else if (auto* serial = std::get_if<printing::Serial>(&route)) {
    FUZZ_CHECK(trimmed_non_empty(serial->port));
    FUZZ_CHECK(serial->baud >= 300 && serial->baud <= 4'000'000);
  } else if (auto* n = std::get_if<printing::Network>(&route)) {
    FUZZ_CHECK(trimmed_non_empty(n->host));
    FUZZ_CHECK(!core::contains_white_space(n->host));
    FUZZ_CHECK(n->host.find('/') == std::string::npos);
    FUZZ_CHECK(n->port >= 1);
  } else {
    const auto& usb = std::get<printing::Usb>(route);
    FUZZ_CHECK(usb.vid || usb.pid || usb.path);
    if (usb.path) FUZZ_CHECK(trimmed_non_empty(*usb.path));
    if (usb.serial) FUZZ_CHECK(trimmed_non_empty(*usb.serial));
  }
  FUZZ_CHECK(!printing::describe_route(route).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto target = core::parse_json(text)) {
    auto route = printing::parse_printer_target(*target);
    if (route) {
      check_route(*route);
    } else {
      FUZZ_CHECK(!route.error().empty());
      FUZZ_CHECK(core::is_valid_utf8(route.error()));
    }
  }

  constexpr std::size_t kLimit = 48;
  auto payload = printing::decode_payload(text, printing::kPrintDataLabel, kLimit);
  if (payload) {
    FUZZ_CHECK(!payload->empty());
    FUZZ_CHECK(payload->size() <= kLimit);
    FUZZ_CHECK(core::base64_encode(*payload) == core::trim(text));
  } else {
    FUZZ_CHECK(!payload.error().empty());
  }
  return 0;
}
