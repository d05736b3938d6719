// Waiters' devices of a branch through the back office. Each gets a key of
// its own, made and sealed here, and a number it acts under at the hub;
// the branch's till learns of them at its hub registration and decides
// itself which of its staff each one acts for (and so what it may do).
#pragma once

#include <string>

#include "core/json.h"
#include "server/office.h"

namespace vokar::server {

struct WaiterKey {
  std::string sealed;  // the device's own key, sealed for its row
  long long user = 0;  // the number the device acts under at the hub
};

// A new key and number for the waiter's device `device_id` (refuses with
// 503 when no key can be sealed).
WaiterKey new_waiter_key(const std::string& device_id);

// Adds the device's own key, id and number to its hub configuration.
void add_waiter_config(core::Json& config, const std::string& device_id, const std::string& sealed, long long user);

// The branch's waiters' devices not removed: [{"device", "name", "user",
// "key"}], for the branch's till.
core::Json branch_waiters(Ctx& ctx, const std::string& branch);

}  // namespace vokar::server
