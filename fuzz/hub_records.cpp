// The hub records readers. The input is read as each record; whatever a
// reader accepts, its writer writes back as JSON that the reader accepts
// again to the same record (so a reader never accepts more than the writer
// can say), and the state file's text of a HubData reads back to it, the
// same from the incremental writer as from the plain one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/json.h"
#include "fuzz_check.h"
#include "hub/records.h"

namespace core = vokar::core;
namespace hub = vokar::hub;

namespace {

// Read, write, read again: the second writing equals the first.
template <class T>
void round_trip(const core::Json& value, vokar::Expected<T> (*read)(const core::Json&)) {
  auto record = read(value);
  if (!record) {
    FUZZ_CHECK(!record.error().empty());
    return;
  }
  core::Json written = hub::to_json(*record);
  auto again = read(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(hub::to_json(*again) == written);
  // And through text, as the records travel.
  auto reparsed = core::parse_json(core::write_json(written));
  FUZZ_CHECK(reparsed && *reparsed == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto hub_data = hub::read_hub_data(text)) {
    std::string file = hub::write_hub_data(*hub_data);
    auto back = hub::read_hub_data(std::string_view(file));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == *hub_data);
    hub::HubDataWriter writer;
    FUZZ_CHECK(writer.write(*hub_data) == file);
    FUZZ_CHECK(writer.write(*back) == file);
  }
  if (auto event = hub::read_till_event(text)) {
    core::Json written = hub::to_json(*event);
    auto again = hub::read_till_event(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(hub::to_json(*again) == written);
  }

  auto value = core::parse_json(text);
  if (!value) return 0;
  round_trip<hub::HubItem>(*value, &hub::read_hub_item);
  round_trip<hub::HubTicket>(*value, &hub::read_hub_ticket);
  round_trip<hub::HubData>(*value, &hub::read_hub_data);
  round_trip<hub::BumpRequest>(*value, &hub::read_bump_request);
  round_trip<hub::Peer>(*value, &hub::read_peer);
  round_trip<hub::Member>(*value, &hub::read_member);
  round_trip<hub::FloorAuth>(*value, &hub::read_floor_auth);
  round_trip<hub::Envelope>(*value, &hub::read_envelope);
  if (auto item = hub::read_hub_item(*value)) {
    auto again = hub::read_hub_item(hub::to_json(*item));
    FUZZ_CHECK(again && *again == *item);
  }
  if (auto ticket = hub::read_hub_ticket(*value)) {
    auto again = hub::read_hub_ticket(hub::to_json(*ticket));
    FUZZ_CHECK(again && *again == *ticket);
  }
  return 0;
}
