#include "hub/long_poll.h"

#include <algorithm>

namespace vokar::hub {

WaitRequest read_wait_request(const core::Json& request) {
  WaitRequest out;
  if (!request.is_object()) return out;
  if (auto it = request.find("since"); it != request.end()) out.since = core::as_uint64(*it).value_or(0);
  if (auto it = request.find("epoch"); it != request.end() && it->is_string())
    out.epoch = it->get<std::string>();
  if (auto it = request.find("wait"); it != request.end()) {
    if (auto w = core::as_uint64(*it))
      out.wait = std::chrono::seconds(std::min<uint64_t>(*w, static_cast<uint64_t>(kMaxWait.count())));
  }
  return out;
}

FeedQuery feed_query(const WaitRequest& request, std::chrono::steady_clock::time_point started) {
  return FeedQuery{request.since, request.epoch, started + request.wait};
}

}  // namespace vokar::hub
