// The bridge's argument reading. The input is a command's argument object
// as the page sends it; each getter is tried on each of a few keys, also a
// record read (a printer target). A getter either gives the value the
// object holds, in range, or refuses with the bridge's own text naming the
// key and the command; after a refusal every getter gives its default and
// the first refusal stays.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "bridge/args.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "printing/printer_target.h"

namespace bridge = vokar::bridge;
namespace core = vokar::core;
namespace printing = vokar::printing;

namespace {

constexpr std::string_view kCommand = "print_raw";

void check_refusal(const bridge::Args& args, std::string_view key) {
  if (args.ok()) return;
  const std::string& text = *args.refusal_text();
  FUZZ_CHECK(text.find(key) != std::string::npos);
  FUZZ_CHECK(text.find(kCommand) != std::string::npos);
  FUZZ_CHECK(!args.refusal().ok);
}

void read_key(const core::Json& object, std::string_view key) {
  const core::Json* member = nullptr;
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end()) member = &*it;
  }
  {
    bridge::Args args(kCommand, object);
    auto s = args.string(key);
    if (args.ok()) FUZZ_CHECK(member && member->is_string() && *member == s);
    else FUZZ_CHECK(s.empty());
    check_refusal(args, key);
  }
  {
    bridge::Args args(kCommand, object);
    auto n = args.u32(key);
    if (args.ok()) FUZZ_CHECK(member && core::as_uint64(*member) == uint64_t{n});
    else FUZZ_CHECK(n == 0);
    check_refusal(args, key);
  }
  {
    bridge::Args args(kCommand, object);
    auto n = args.optional_u16(key);
    if (n) FUZZ_CHECK(member && core::as_uint64(*member) == uint64_t{*n});
    if (args.ok() && !n) FUZZ_CHECK(!member || member->is_null());
    check_refusal(args, key);
  }
  {
    bridge::Args args(kCommand, object);
    auto n = args.optional_u64(key);
    if (n) FUZZ_CHECK(member && core::as_uint64(*member) == n);
    check_refusal(args, key);
  }
  {
    bridge::Args args(kCommand, object);
    auto s = args.optional_string(key);
    if (s) FUZZ_CHECK(args.ok() && member && *member == *s);
    if (args.ok() && !s) FUZZ_CHECK(!member || member->is_null());
    check_refusal(args, key);
  }
  {
    bridge::Args args(kCommand, object);
    auto bytes = args.bytes(key);
    if (args.ok()) {
      FUZZ_CHECK(member && member->is_array() && member->size() == bytes.size());
      for (std::size_t i = 0; i < bytes.size(); ++i) FUZZ_CHECK((*member)[i] == bytes[i]);
    } else {
      FUZZ_CHECK(bytes.empty());
    }
    check_refusal(args, key);
  }
  {
    bridge::Args args(kCommand, object);
    auto strings = args.strings(key);
    if (args.ok()) FUZZ_CHECK(member && member->is_array() && member->size() == strings.size());
    check_refusal(args, key);
    auto v = args.value(key);
    if (member) FUZZ_CHECK(v == *member);
    auto o = args.optional_value(key);
    FUZZ_CHECK(o.has_value() == (member && !member->is_null()));
  }
  {
    bridge::Args args(kCommand, object);
    std::function<vokar::Expected<printing::PrinterRoute>(const core::Json&)> read =
        &printing::parse_printer_target;
    auto route = args.optional_record<printing::PrinterRoute>(key, read);
    // After a refusal the record is a default one (the handler checks ok()).
    if (route && args.ok()) FUZZ_CHECK(!printing::describe_route(*route).empty());
    if (!route) FUZZ_CHECK(args.ok());
    check_refusal(args, key);
    // A refusal sticks: later getters give defaults and do not replace it.
    if (!args.ok()) {
      std::string first = *args.refusal_text();
      FUZZ_CHECK(args.string("missing-key").empty());
      FUZZ_CHECK(*args.refusal_text() == first);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto object = core::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!object) return 0;
  for (std::string_view key : {"port", "data", "target", "timeout_ms", "a", ""}) read_key(*object, key);
  return 0;
}
