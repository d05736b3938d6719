// The ticket engine; see ticket_engine.h for the frame every change runs in.
#include "hub/ticket_engine.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "hub/decimal.h"
#include "hub/state_file.h"

namespace vokar::hub {
namespace {

using core::Json;

// The length is counted in bytes, so an id of 64 bytes passes and one of 65 does not. A bad ticket
// id refuses the whole fire event, while a bad line id only skips that line.
bool valid_id(std::string_view id) { return !id.empty() && id.size() <= kMaxIdBytes; }

Json opt(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(nullptr); }

// Sorts the caller's vector in place. The pointers lead into the engine's ticket map, so the
// ticket lock must be held from collecting them until this returns.
Json tickets_json(std::vector<const HubTicket*>& tickets) {
  // Taken in `cid` order; a stable sort keeps that order among equal seqs.
  std::stable_sort(tickets.begin(), tickets.end(),
                   [](const HubTicket* a, const HubTicket* b) { return a->seq < b->seq; });
  Json out = Json::array();
  for (const HubTicket* t : tickets) out.push_back(to_json(*t));
  return out;
}

// One board entry, or nothing when the board leaves the ticket out.
std::optional<Json> board_entry(const HubTicket& ticket) {
  if (ticket.status != TicketStatus::kOpen) return std::nullopt;
  // Cancelled lines count nowhere, and a served line counts as ready too. With one cancelled, one
  // ready and one served line, live is 2, ready is 2 and served is 1, so the ticket stays on the
  // board with all_ready true. Once the last line is served, served equals live and the ticket
  // leaves the board.
  uint64_t live = 0, ready = 0, served = 0;
  std::optional<int64_t> latest_ready;
  for (const HubItem& item : ticket.items) {
    if (item.status == ItemStatus::kCancelled) continue;
    ++live;
    if (item.status == ItemStatus::kReady || item.status == ItemStatus::kServed) ++ready;
    if (item.status == ItemStatus::kServed) ++served;
    // Keeps the latest time, since a ticket is ready only when its last line is: lines ready at
    // 100 and 250 give 250. It is reported only when all_ready holds.
    if (item.ready_at && (!latest_ready || *item.ready_at > *latest_ready)) latest_ready = item.ready_at;
  }
  if (live == 0 || served == live) return std::nullopt;
  bool all_ready = ready == live;
  Json lines = Json::array();
  // Other order types send an empty items array, though their counts still cover every live line.
  if (ticket.order_type == "dine_in") {
    for (const HubItem& item : ticket.items) {
      if (item.status == ItemStatus::kCancelled) continue;
      // The coarser state folds served into ready, while status beside it keeps the exact value.
      std::string_view state = item.status == ItemStatus::kCooking ? "cooking"
                               : item.status == ItemStatus::kReady || item.status == ItemStatus::kServed
                                   ? "ready"
                                   : "queued";
      lines.push_back(Json{{"id", item.id},
                           {"name", item.name},
                           {"quantity", item.qty},
                           {"status", to_string(item.status)},
                           {"state", state}});
    }
  }
  return Json{{"id", ticket.cid},
              {"ticket_no", ticket.ticket_no},
              {"order_type", ticket.order_type},
              {"table_code", ticket.table ? Json(*ticket.table) : Json(nullptr)},
              {"created_ms", ticket.created_ms},
              {"updated_ms", ticket.updated_ms},
              {"item_count", live},
              {"ready_count", ready},
              {"all_ready", all_ready},
              {"ready_ms", all_ready ? opt(latest_ready) : Json(nullptr)},
              {"items", std::move(lines)}};
}

// Moves one line by `action`; true when it moved.
bool move_line(HubItem& item, std::string_view action, int64_t now) {
  // A step that does not fit the line's present status returns false and leaves the line
  // untouched, so repeating a bump moves nothing and does not overwrite the first time recorded.
  switch (item.status) {
    case ItemStatus::kQueued:
    case ItemStatus::kCooking:
      if (action == "start" && item.status == ItemStatus::kQueued) {
        item.status = ItemStatus::kCooking;
        item.started_at = now;
        return true;
      }
      if (action == "ready") {
        // A line may go from queued straight to ready. Its start time is then filled with the same
        // moment, while a line already started keeps its own.
        if (!item.started_at) item.started_at = now;
        item.status = ItemStatus::kReady;
        item.ready_at = now;
        return true;
      }
      if (action == "served") {
        if (!item.ready_at) item.ready_at = now;
        item.status = ItemStatus::kServed;
        item.served_at = now;
        return true;
      }
      return false;
    case ItemStatus::kReady:
      if (action == "served") {
        item.status = ItemStatus::kServed;
        item.served_at = now;
        return true;
      }
      // Recall goes back one step at a time: served to ready, then ready to cooking. Only the time
      // of the step being undone is cleared, so started_at survives and a later ready does not
      // reset it.
      if (action == "recall") {
        item.status = ItemStatus::kCooking;
        item.ready_at = std::nullopt;
        return true;
      }
      return false;
    case ItemStatus::kServed:
      if (action == "recall") {
        item.status = ItemStatus::kReady;
        item.served_at = std::nullopt;
        return true;
      }
      return false;
    case ItemStatus::kCancelled:
      return false;
  }
  return false;
}

// Checked apart from move_line so that an unknown word is an error, while a known action that fits
// no line is a success with moved 0.
bool known_action(std::string_view action) {
  return action == "start" || action == "ready" || action == "served" || action == "recall";
}

}  // namespace

// Carries the result out of the locked frame. The ticket is a copy, so the reply can be built
// after the lock is released, when the stored ticket may already be changing again.
struct TicketEngine::BumpOutcome {
  const char* error = nullptr;
  uint64_t moved = 0;
  HubTicket ticket;
};

TicketEngine::TicketEngine(HubData state, std::filesystem::path state_path, const core::Clock& clock)
    : clock_(clock), path_(std::move(state_path)), data_(std::move(state)) {}

void TicketEngine::set_change_listener(ChangeListener listener) { listener_ = std::move(listener); }

// The common frame of every changing operation; `op` applies the change
// given "now" and returns its outcome. Nothing once the engine has stopped:
// the state file then belongs to whichever hub started next.
template <class Op>
auto TicketEngine::change(Op&& op) -> std::optional<decltype(op(int64_t{}))> {
  std::unique_lock lock(mutex_);
  if (stopping_) return std::nullopt;
  const uint64_t before = data_.seq;
  const bool dropped = drop_expired_tickets(data_, clock_.now_ms());
  auto outcome = op(clock_.now_ms());
  const bool changed = dropped || data_.seq != before;
  if (changed) {
    // Saving while the ticket lock is still held makes the files land in the order of the changes.
    // Released earlier, a slower save could put an older state over a newer one.
    save_locked();
    forget_stale_renders_locked();
  }
  const uint64_t seq = data_.seq;
  lock.unlock();
  if (changed) {
    changed_.notify_all();
    // Called without the lock, so the listener may call back into the engine. Two changing threads
    // can get here in either order, so a listener must not count on rising numbers.
    if (listener_) listener_(seq);
  }
  return outcome;
}

void TicketEngine::save_locked() {
  auto saved = save_state(path_, data_, writer_);
  if (!saved) {
    // The error has its own lock so that last_error can answer while a save holds the ticket lock.
    // A later successful save leaves the old text in place.
    std::lock_guard error_lock(error_mutex_);
    last_error_ = "Could not save: " + saved.error();
  }
}

// The caller must raise data_.seq first. Going from 7 to 8 stamps the ticket with 8, and a feed
// client at 7 receives it; stamped before the raise it would carry 7 and be passed over.
void TicketEngine::stamp(HubTicket& ticket, int64_t now) {
  ticket.updated_ms = now;
  ticket.seq = data_.seq;
}

// Takes the ticket lock, which is not recursive, so this must not be called from inside an
// operation run by change.
uint64_t TicketEngine::current_seq() const {
  std::lock_guard lock(mutex_);
  return data_.seq;
}

Expected<Json> TicketEngine::publish(const Json& event) {
  auto parsed = read_till_event(event);
  if (!parsed) return unexpected("Not a kitchen event: " + parsed.error());
  return publish(*parsed);
}

Expected<Json> TicketEngine::publish(const TillEvent& event) {
  auto outcome = change([&](int64_t now) {
    return std::visit([&](const auto& e) { return apply(e, now); }, event);
  });
  // The outcome has two layers: an empty optional means the engine had stopped and nothing ran,
  // while an error inside it is the event's own refusal.
  if (!outcome) return unexpected(std::string(kEngineStopped));
  if (!*outcome) return unexpected(outcome->error());
  return Json{{"changed", **outcome}, {"seq", current_seq()}};
}

Expected<bool> TicketEngine::apply(const FireEvent& e, int64_t now) {
  if (!valid_id(e.cid)) return unexpected(std::string("ticket id"));
  // Both refusals come before the counter is raised, so a refused event alters no ticket. At the
  // limit of 3000 tickets, events for a ticket already held still go through.
  auto it = data_.tickets.find(e.cid);
  if (it == data_.tickets.end() && data_.tickets.size() >= kMaxTickets)
    return unexpected(std::string("too many tickets on the hub today"));
  ++data_.seq;
  if (it == data_.tickets.end()) {
    HubTicket fresh;
    fresh.cid = e.cid;
    fresh.status = TicketStatus::kOpen;
    fresh.created_ms = now;
    fresh.updated_ms = now;
    it = data_.tickets.emplace(e.cid, std::move(fresh)).first;
  }
  HubTicket& t = it->second;
  // Each fire overwrites the header fields, absent ones included, so the latest event wins.
  // created_ms is set only when the ticket is first made.
  t.ticket_no = core::clip(e.ticket_no, 40);
  t.order_type = core::clip(e.order_type.value_or(""), 30);
  t.table = core::clip_optional_text(e.table, 30);
  t.covers = e.covers;
  t.server = core::clip_optional_text(e.server, 80);
  t.notes = core::clip(e.notes.value_or(""), 500);
  t.allergen_alert = e.allergen_alert;
  t.allergen_note = core::clip_optional_text(e.allergen_note, 300);
  stamp(t, now);

  for (const FireItem& fi : e.items) {
    if (!valid_id(fi.id)) continue;
    auto line = std::find_if(t.items.begin(), t.items.end(),
                             [&](const HubItem& existing) { return existing.id == fi.id; });
    // A line fired again takes only the new quantity and notes. Its status and times stay, so a
    // resent event does not send a line in progress back to queued.
    if (line != t.items.end()) {
      line->qty = core::clip(fi.qty, 20);
      line->notes = core::clip(fi.notes.value_or(""), 300);
      continue;
    }
    if (t.items.size() >= kMaxLinesPerTicket) break;
    HubItem item;
    item.id = fi.id;
    item.station_id = core::clip_optional_text(fi.station_id, 64);
    item.station_name = core::clip(fi.station_name.value_or(""), 60);
    item.name = core::clip(fi.name, 120);
    item.name_alt = core::clip_optional_text(fi.name_alt, 120);
    item.qty = core::clip(fi.qty, 20);
    std::size_t modifiers = std::min<std::size_t>(fi.modifiers.size(), 30);
    item.modifiers.reserve(modifiers);
    for (std::size_t i = 0; i < modifiers; ++i) item.modifiers.push_back(core::clip(fi.modifiers[i], 80));
    item.notes = core::clip(fi.notes.value_or(""), 300);
    item.seat_no = fi.seat_no;
    item.course = core::clip_optional_text(fi.course, 30);
    item.round = e.round;
    item.status = ItemStatus::kQueued;
    item.fired_at = core::clip_optional_text(e.fired_at, 40);
    t.items.push_back(std::move(item));
  }
  return true;
}

Expected<bool> TicketEngine::apply(const VoidEvent& e, int64_t now) {
  auto it = data_.tickets.find(e.cid);
  if (it == data_.tickets.end()) return false;
  HubTicket& t = it->second;
  bool any = false;
  for (const VoidLine& v : e.items) {
    auto line = std::find_if(t.items.begin(), t.items.end(),
                             [&](const HubItem& existing) { return existing.id == v.id; });
    if (line == t.items.end() || line->status == ItemStatus::kCancelled) continue;
    // A remainder means part of the line is still wanted, so it stays live with the smaller
    // quantity. Without one the whole line is cancelled.
    if (auto rest = partial_void_remainder(line->qty, v.qty)) {
      line->qty = std::move(*rest);
    } else {
      line->status = ItemStatus::kCancelled;
      line->cancelled_at = now;
    }
    any = true;
  }
  if (!any) return false;
  if (auto reason = core::clip_optional_text(e.reason, 200)) t.cancel_reason = std::move(reason);
  // Raised once after the loop, so voiding three lines moves the counter by one. If no line
  // changed, the method has already returned and the counter stays put.
  ++data_.seq;
  stamp(t, now);
  return true;
}

Expected<bool> TicketEngine::apply(const CancelEvent& e, int64_t now) {
  auto it = data_.tickets.find(e.cid);
  // A repeated cancel stops here, which keeps the first reason and the first times.
  if (it == data_.tickets.end() || it->second.status == TicketStatus::kCancelled) return false;
  HubTicket& t = it->second;
  t.status = TicketStatus::kCancelled;
  t.cancel_reason = core::clip_optional_text(e.reason, 200);
  for (HubItem& item : t.items) {
    // Lines voided earlier keep their own cancelled_at.
    if (item.status == ItemStatus::kCancelled) continue;
    item.status = ItemStatus::kCancelled;
    item.cancelled_at = now;
  }
  ++data_.seq;
  stamp(t, now);
  return true;
}

Json TicketEngine::bump(const BumpRequest& request, std::string_view actor) {
  std::optional<BumpOutcome> done = change([&](int64_t now) {
    BumpOutcome out;
    if (!known_action(request.action)) {
      out.error = "unknown action";
      return out;
    }
    auto it = data_.tickets.find(request.ticket);
    if (it == data_.tickets.end()) {
      out.error = "unknown ticket";
      return out;
    }
    HubTicket& t = it->second;
    // An empty set means every line of the ticket. The views point into the request, which
    // outlives this call because change runs the operation before returning.
    std::unordered_set<std::string_view> wanted(request.items.begin(), request.items.end());
    const std::string by = core::clip(actor, 64);
    for (HubItem& item : t.items) {
      if (!wanted.empty() && !wanted.contains(item.id)) continue;
      if (!move_line(item, request.action, now)) continue;
      item.by = by;
      ++out.moved;
    }
    if (out.moved > 0) {
      ++data_.seq;
      stamp(t, now);
    }
    out.ticket = t;
    return out;
  });
  if (!done) return Json{{"ok", false}, {"error", kBumpStopped}};
  const BumpOutcome& outcome = *done;
  if (outcome.error) return Json{{"ok", false}, {"error", outcome.error}};
  return Json{{"ok", true},
              {"moved", outcome.moved},
              {"ticket", to_json(outcome.ticket)},
              {"seq", current_seq()}};
}

std::chrono::steady_clock::time_point TicketEngine::deadline(
    std::chrono::milliseconds wait, std::chrono::steady_clock::time_point started) {
  // A negative wait becomes zero and a long one is cut to kMaxWait. Counting from started rather
  // than from now charges time already spent on the request against the wait.
  return started + std::clamp<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0), kMaxWait);
}

RenderedReply TicketEngine::feed(const FeedQuery& query) {
  const auto until = query.deadline;
  const auto& epoch = query.epoch;
  uint64_t since = query.since;
  std::unique_lock lock(mutex_);
  bool reset = false;
  for (;;) {
    // Tested again after each wake-up and before the wait test. A client at 9 facing a counter of
    // 5 cannot belong to this history, so since drops to 0 and the reply lists the tickets afresh.
    if (data_.seq < since || (epoch && *epoch != data_.epoch)) {
      reset = true;
      since = 0;
      break;
    }
    if (since < data_.seq || stopping_ || std::chrono::steady_clock::now() >= until) break;
    changed_.wait_until(lock, until);
  }
  std::vector<const HubTicket*> listed;
  for (const auto& [cid, t] : data_.tickets)
    if (t.seq > since) listed.push_back(&t);
  // Taken in `cid` order; a stable sort keeps that order among equal seqs.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const HubTicket* a, const HubTicket* b) { return a->seq < b->seq; });
  // The counter and the list come from one hold of the lock, so a client can send this seq as its
  // next since without missing a change.
  RenderedReply out(Json{{"epoch", data_.epoch}, {"reset", reset}, {"seq", data_.seq}});
  out.list_key = "tickets";
  out.items.reserve(listed.size());
  for (const HubTicket* t : listed) out.items.push_back(rendered_locked(*t));
  return out;
}

std::shared_ptr<const std::string> TicketEngine::rendered_locked(const HubTicket& ticket) {
  RenderedTicket& entry = rendered_[ticket.cid];
  // A new entry has no text yet, and an old one is out of date once the ticket's seq moves on.
  // Replacing the pointer leaves the earlier text intact for replies that still hold it.
  if (!entry.text || entry.seq != ticket.seq) {
    entry.seq = ticket.seq;
    entry.text = std::make_shared<const std::string>(core::write_json(to_json(ticket)));
  }
  return entry.text;
}

void TicketEngine::forget_stale_renders_locked() {
  // Replies being written may still hold a forgotten text; it goes with them.
  std::erase_if(rendered_, [&](const auto& entry) {
    auto it = data_.tickets.find(entry.first);
    return it == data_.tickets.end() || it->second.seq != entry.second.seq;
  });
}

Json TicketEngine::ticket_list(std::optional<uint64_t> since) {
  std::lock_guard lock(mutex_);
  std::vector<const HubTicket*> listed;
  for (const auto& [cid, t] : data_.tickets)
    if (!since || t.seq > *since) listed.push_back(&t);
  return Json{{"epoch", data_.epoch}, {"seq", data_.seq}, {"reset", false}, {"tickets", tickets_json(listed)}};
}

Json TicketEngine::board(const FeedQuery& query) {
  const auto until = query.deadline;
  const auto& epoch = query.epoch;
  const uint64_t since = query.since;
  std::unique_lock lock(mutex_);
  if (!epoch || *epoch == data_.epoch) {
    // Unlike feed, this waits only while the numbers are equal, so a since above the counter is
    // answered at once. The reply is the whole board each time, which is why it needs no reset
    // flag.
    changed_.wait_until(lock, until, [&] { return data_.seq != since || stopping_.load(); });
  }
  Json entries = Json::array();
  for (const auto& [cid, t] : data_.tickets)
    if (auto entry = board_entry(t)) entries.push_back(std::move(*entry));
  return Json{{"epoch", data_.epoch}, {"seq", data_.seq}, {"tickets", std::move(entries)}};
}

void TicketEngine::stop() {
  {
    // Set under the lock so that no waiter can check the flag and then
    // miss the wake-up below.
    std::lock_guard lock(mutex_);
    // change tests this flag under the same lock, so a change already under way finishes its save
    // before the flag is set, and none can start afterwards.
    stopping_ = true;
  }
  changed_.notify_all();
}

TicketEngine::Status TicketEngine::status() const {
  std::lock_guard lock(mutex_);
  return Status{data_.epoch, data_.seq, data_.tickets.size()};
}

std::optional<std::string> TicketEngine::last_error() const {
  // Takes only the error lock, so it does not wait behind a running save.
  std::lock_guard lock(error_mutex_);
  return last_error_;
}

HubData TicketEngine::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

}  // namespace vokar::hub
