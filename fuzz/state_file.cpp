// The hub state file loader. Whatever the file holds, loading gives a
// HubData of version 1 for the hub's branch with no expired ticket; a state
// that was loaded saves to text that loads back to the same state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hub/records.h"
#include "hub/state_file.h"

namespace hub = vokar::hub;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kBranch = "b1";
  constexpr int64_t kNow = 1'800'000'000'000;

  hub::HubData state = hub::load_state_text(text, kBranch, kNow);
  FUZZ_CHECK(state.v == hub::kHubDataVersion);
  FUZZ_CHECK(state.branch == kBranch);
  for (const auto& [cid, ticket] : state.tickets) {
    FUZZ_CHECK(ticket.updated_ms >= kNow - hub::kTicketLifeMs);
    (void)cid;
  }
  std::string saved = hub::write_hub_data(state);
  hub::HubData again = hub::load_state_text(saved, kBranch, kNow);
  FUZZ_CHECK(again == state);
  return 0;
}
