/*
 * Turns a request's members into a wait with a fixed deadline, and a rendered reply into the text
 * that is sent. A request member that is missing or of the wrong type keeps its default, so
 * reading has no error result. Writing splices ready-made item texts into the serialised members,
 * and reply_json() parses that same text back into a value.
 */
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

std::string write_reply(const RenderedReply& reply) {
  std::string out = core::write_json(reply.members);
  if (reply.list_key.empty() || out.empty() || out.back() != '}') return out;
  std::size_t size = out.size() + reply.list_key.size() + 8;
  for (const auto& item : reply.items) size += item->size() + 1;
  out.reserve(size);
  out.pop_back();
  // An empty object is a lone "{" here and must get no comma.
  if (out.size() > 1) out.push_back(',');
  out.append(core::write_json(core::Json(reply.list_key))).append(":[");
  for (std::size_t i = 0; i < reply.items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(*reply.items[i]);
  }
  out.append("]}");
  return out;
}

core::Json reply_json(const RenderedReply& reply) {
  auto value = core::parse_json(write_reply(reply));
  return value ? std::move(*value) : reply.members;
}

}  // namespace vokar::hub
