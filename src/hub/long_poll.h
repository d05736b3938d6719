// The waiting reads of the hub ("/v1/feed", "/v1/board", "/v1/watch"): the
// parameters they take from an opened request object and the query the
// ticket engine serves them with.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace vokar::hub {

// No long poll holds a request thread longer than this.
inline constexpr std::chrono::seconds kMaxWait{20};

// `since` only when a non-negative integer (else 0), `epoch` only when a
// string, `wait` only when a non-negative integer, cut to 20 s (else 0).
struct WaitRequest {
  uint64_t since = 0;
  std::optional<std::string> epoch;
  std::chrono::seconds wait{0};
};
WaitRequest read_wait_request(const core::Json& request);

// A feed or board read: the wait is fixed as a deadline on the monotonic
// clock, counted from the start of the request's handling.
struct FeedQuery {
  uint64_t since = 0;
  std::optional<std::string> epoch;
  std::chrono::steady_clock::time_point deadline;
};
FeedQuery feed_query(const WaitRequest& request, std::chrono::steady_clock::time_point started);

}  // namespace vokar::hub
