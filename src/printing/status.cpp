/*
 * Turns up to three raw status bytes into one PrinterStatus, and that status into JSON. Bytes that
 * fail the fixed-bit check count as missing, so a reading stays unset or "unknown" unless a valid
 * byte backs it. The state is then chosen by priority: open cover, no paper, offline, ready.
 */
#include "printing/status.h"

namespace vokar::printing {
namespace {

constexpr std::string_view kNearEnd = "The paper roll is nearly finished.";

std::optional<uint8_t> valid(std::optional<uint8_t> reply) {
  if (reply && is_valid_status_reply(*reply)) return reply;
  return std::nullopt;
}

}  // namespace

PrinterStatus decode_status_bytes(const StatusReplies& replies) {
  auto r1 = valid(replies.r1);
  auto r2 = valid(replies.r2);
  auto r4 = valid(replies.r4);
  if (!r1 && !r2 && !r4)
    return status_not_reported("The printer is reachable but does not report its status.");

  PrinterStatus s;
  s.reachable = true;
  if (r1) s.online = (*r1 & 0x08) == 0;
  if (r2) s.cover_open = (*r2 & 0x04) != 0;
  // The paper-out bit of r2 wins over the r4 sensor. For example, r4 = 0x1E has 0x0C set and 0x60
  // clear, giving "near_end", while 0x72 gives "out".
  if (r2 && (*r2 & 0x20) != 0)
    s.paper = "out";
  else if (r4)
    s.paper = (*r4 & 0x60) != 0 ? "out" : (*r4 & 0x0C) != 0 ? "near_end" : "ok";
  else
    s.paper = "unknown";

  const bool near_end = s.paper == "near_end";
  // Comparing an unset optional with true or false yields false, so a missing reply selects none
  // of these branches.
  if (s.cover_open == true) {
    s.state = "attention";
    s.detail = "The printer cover is open.";
  } else if (s.paper == "out") {
    s.state = "attention";
    s.detail = "The printer is out of paper.";
  } else if (s.online == false) {
    s.state = "offline";
    s.detail = std::string(near_end ? kNearEnd : "The printer is offline.");
  } else if (s.online == true || s.paper != "unknown") {
    s.state = "ready";
    if (near_end) s.detail = std::string(kNearEnd);
  } else {
    // Reached when only r2 was valid and reported no problem, for example r2 = 0x12 alone.
    s.state = "unknown";
  }
  return s;
}

PrinterStatus status_not_reported(std::string detail) {
  return PrinterStatus{"unknown", true, std::nullopt, std::nullopt, "unknown", std::move(detail)};
}

PrinterStatus status_unreachable(std::string detail) {
  return PrinterStatus{"offline", false, std::nullopt, std::nullopt, "unknown", std::move(detail)};
}

core::OrderedJson status_to_json(const PrinterStatus& status) {
  core::OrderedJson out = core::OrderedJson::object();
  out["state"] = status.state;
  out["reachable"] = status.reachable;
  out["online"] = status.online ? core::OrderedJson(*status.online) : core::OrderedJson(nullptr);
  out["cover_open"] =
      status.cover_open ? core::OrderedJson(*status.cover_open) : core::OrderedJson(nullptr);
  out["paper"] = status.paper;
  if (status.detail) out["detail"] = *status.detail;
  return out;
}

}  // namespace vokar::printing
