// The waiting reads of the hub ("/v1/feed", "/v1/board", "/v1/watch"): the
// parameters they take from an opened request object and the query the
// ticket engine serves them with.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A reply object as it is served. `members` are written as they are; when
// `list_key` is set, one more member follows: an array of items whose JSON
// text was rendered earlier (a ticket is rendered once per change, and every
// poll that sends it shares that text). `list_key` sorts after every key of
// `members`, so the members stay in byte order.
struct RenderedReply {
  RenderedReply() = default;
  RenderedReply(core::Json object) : members(std::move(object)) {}  // NOLINT: any reply object is one

  core::Json members = core::Json::object();
  std::string list_key;
  std::vector<std::shared_ptr<const std::string>> items;
};

// The reply's JSON text.
std::string write_reply(const RenderedReply& reply);
// The reply as one JSON value, for callers that read it rather than send it.
core::Json reply_json(const RenderedReply& reply);

}  // namespace vokar::hub
