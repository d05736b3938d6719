// USB printers: the IEEE 1284 device-ID reply and its fields, and the ids
// and serial read from a device path. The reply gives valid UTF-8 of at most
// the bytes returned; the fields are trimmed, non-empty pieces of that text;
// the path readers never read past the path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "printing/usb_printers.h"

namespace core = vokar::core;
namespace printing = vokar::printing;

namespace {

void check_field(const std::optional<std::string>& field, std::string_view id) {
  if (!field) return;
  FUZZ_CHECK(!field->empty());
  FUZZ_CHECK(core::trim(*field).size() == field->size());
  FUZZ_CHECK(field->find(';') == std::string::npos);
  FUZZ_CHECK(id.find(*field) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::span<const uint8_t> reply(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto id = printing::device_id_from_reply(reply)) {
    FUZZ_CHECK(size > 2);
    FUZZ_CHECK(core::is_valid_utf8(*id));
    auto fields = printing::parse_device_id(*id);
    check_field(fields.manufacturer, *id);
    check_field(fields.model, *id);
    check_field(fields.command_set, *id);
    auto name = printing::usb_display_name(fields.manufacturer, fields.model, std::nullopt, std::nullopt);
    FUZZ_CHECK(!name.empty());
  }

  // The raw text as an ID and as a device path.
  auto fields = printing::parse_device_id(text);
  check_field(fields.manufacturer, text);
  check_field(fields.model, text);
  check_field(fields.command_set, text);
  auto vid = printing::usb_id_from_path(text, "vid_");
  auto pid = printing::usb_id_from_path(text, "pid_");
  if (vid) FUZZ_CHECK(core::ascii_lower(text).find("vid_" + printing::hex4(*vid)) != std::string::npos);
  if (pid) FUZZ_CHECK(core::ascii_lower(text).find("pid_" + printing::hex4(*pid)) != std::string::npos);
  auto serial = printing::usb_serial_from_path(text);
  if (serial) {
    FUZZ_CHECK(serial->find('&') == std::string::npos);
    FUZZ_CHECK(text.find(*serial) != std::string_view::npos);
  }
  return 0;
}
