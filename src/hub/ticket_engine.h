// The ticket engine: the hub's one HubData under the ticket lock, and every
// operation on it — the till's fire / void / cancel events, the four kitchen
// bumps, the feed and board long polls and the ticket list.
//
// Every changing operation runs in one frame under the ticket lock: drop the
// tickets whose last change is more than 24 hours old, apply the change
// (raising the change counter by exactly one), write the state file, then,
// with the lock released, wake every waiter and call the change listener.
// A failed save does not fail the operation: its text becomes the last
// error and the change stays in memory for the next save.
//
// Waiting reads (feed, board) sleep on the ticket condition variable with
// the lock released until the query's deadline on the monotonic clock (the
// routes never give one more than 20 seconds ahead, long_poll.h), and end
// early when the engine stops. Results are generic JSON (members in byte
// order) built from copies taken under the lock.
//
// Thread safety: every public member may be called from any thread, except
// set_change_listener, which belongs to setting up before the engine is
// shared.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"
#include "hub/long_poll.h"
#include "hub/records.h"

namespace vokar::hub {

inline constexpr std::size_t kMaxTickets = 3000;
inline constexpr std::size_t kMaxLinesPerTicket = 300;
inline constexpr std::size_t kMaxIdBytes = 64;

// Changes refused once the engine has stopped (its hub was stopped or
// replaced): the publish error and the bump failure result's `error`.
inline constexpr std::string_view kEngineStopped = "The kitchen hub is not running.";
inline constexpr std::string_view kBumpStopped = "hub stopped";

class TicketEngine {
 public:
  // Receives the change counter after a change; runs on the changing
  // thread, after the ticket lock is released.
  using ChangeListener = std::function<void(uint64_t seq)>;

  struct Status {
    std::string epoch;
    uint64_t seq = 0;
    std::size_t tickets = 0;
  };

  // `state` as loaded (load_state); every change is saved to `state_path`.
  TicketEngine(HubData state, std::filesystem::path state_path, const core::Clock& clock);
  TicketEngine(const TicketEngine&) = delete;
  TicketEngine& operator=(const TicketEngine&) = delete;

  void set_change_listener(ChangeListener listener);

  // Applies a TillEvent given as JSON: {"changed": bool, "seq": count}, or
  // "Not a kitchen event: <reason>", "ticket id",
  // "too many tickets on the hub today".
  Expected<core::Json> publish(const core::Json& event);
  // The same for an event already read.
  Expected<core::Json> publish(const TillEvent& event);

  // Moves lines of one ticket: {"moved", "ok": true, "seq", "ticket"} or
  // {"error": "unknown action" | "unknown ticket", "ok": false}. `actor` is
  // "till" for the local command, else the requesting device's id.
  core::Json bump(const BumpRequest& request, std::string_view actor);

  // {"epoch", "reset", "seq", "tickets"}: the tickets changed after `since`
  // in change order; every ticket, with reset true, when `since` lies above
  // the counter or `epoch` names another ticket history. Waits until the
  // deadline while there is nothing to tell. The second form takes the wait
  // (cut to 20 s) counted from `started`.
  // Each ticket's text is rendered once per change and shared by every
  // reply that sends it; the engine's lock is not held while replies are
  // written out.
  RenderedReply feed(const FeedQuery& query);
  RenderedReply feed(uint64_t since, const std::optional<std::string>& epoch,
                  std::chrono::milliseconds wait,
                  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
    return feed(FeedQuery{since, epoch, deadline(wait, started)});
  }

  // The feed without waiting and without reset: every ticket whose `seq` is
  // above `since` (every ticket when absent), in change order.
  core::Json ticket_list(std::optional<uint64_t> since);

  // {"epoch", "seq", "tickets"}: the open tickets an order board shows,
  // in `cid` order. While the counter equals `since` (and `epoch` is absent
  // or this history's) waits until the deadline for a change first.
  core::Json board(const FeedQuery& query);
  core::Json board(uint64_t since, const std::optional<std::string>& epoch,
                   std::chrono::milliseconds wait,
                   std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now()) {
    return board(FeedQuery{since, epoch, deadline(wait, started)});
  }

  // Ends every wait now and every later one at once, and refuses every
  // later change (publish: kEngineStopped; bump: kBumpStopped), so that
  // nothing is saved after the stop.
  void stop();
  bool stopping() const { return stopping_.load(); }

  Status status() const;
  // "Could not save: <reason>" of the last failed save; none until one fails.
  std::optional<std::string> last_error() const;
  // A copy of the whole state (tests, diagnostics).
  HubData snapshot() const;

 private:
  struct BumpOutcome;
  // A ticket's JSON text as of its `seq` (within one engine a ticket's
  // content changes only with its `seq`).
  struct RenderedTicket {
    uint64_t seq = 0;
    std::shared_ptr<const std::string> text;
  };

  template <class Op>
  auto change(Op&& op) -> std::optional<decltype(op(int64_t{}))>;
  Expected<bool> apply(const FireEvent& event, int64_t now);
  Expected<bool> apply(const VoidEvent& event, int64_t now);
  Expected<bool> apply(const CancelEvent& event, int64_t now);
  void stamp(HubTicket& ticket, int64_t now);
  void save_locked();
  std::shared_ptr<const std::string> rendered_locked(const HubTicket& ticket);
  void forget_stale_renders_locked();
  uint64_t current_seq() const;
  static std::chrono::steady_clock::time_point deadline(std::chrono::milliseconds wait,
                                                        std::chrono::steady_clock::time_point started);

  const core::Clock& clock_;
  const std::filesystem::path path_;
  ChangeListener listener_;

  mutable std::mutex mutex_;  // the ticket lock
  std::condition_variable changed_;
  HubData data_;
  HubDataWriter writer_;  // keeps unchanged tickets' writing between saves
  std::unordered_map<std::string, RenderedTicket> rendered_;  // by `cid`, under the ticket lock
  std::atomic<bool> stopping_{false};

  mutable std::mutex error_mutex_;  // the last-error lock, taken inside the ticket lock
  std::optional<std::string> last_error_;
};

}  // namespace vokar::hub
