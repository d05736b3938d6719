// The till RPC relay and the caller tables behind "/v1/rpc".
//
// Devices on the branch network ask the till that runs the hub to carry out
// a named function. The hub only relays: it checks who is calling (paired
// peers, or a floor pass signed with the branch's pass key), queues each new
// call once, hands queued calls to the till's web interface when it asks,
// and keeps the answers so that every repetition of a call id gets the same
// result (as long as they are kept: an hour, within bounds of count and
// size). A queued caller is authorised again when the peers change and when
// the till takes the call. Nothing here gives `fn`, `args` or the
// permissions any meaning.
//
// All tables sit under one lock (the relay lock) with one condition variable
// that every waiting "/v1/rpc" and "/v1/watch" request sleeps on. Expiry is
// lazy, at every call and take, so no timer thread exists.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"
#include "platform/crypto.h"

namespace vokar::hub {

inline constexpr std::size_t kRelayQueueLimit = 200;
inline constexpr std::size_t kRelayResultLimit = 5000;
// The stored answers are also bounded by their size: at most 16 MiB in all
// and 2 MiB for the calls of one device, the oldest going first. The
// newest answer is always kept, whatever its size.
inline constexpr std::size_t kRelayAnswerBytes = 16u << 20;
inline constexpr std::size_t kRelayDeviceAnswerBytes = 2u << 20;
// What one stored answer costs besides its text and id (its table entries).
inline constexpr std::size_t kStoredAnswerOverhead = 160;
// The queue is bounded by the size of the calls' arguments too (as compact
// JSON text): 4 MiB in all and 1 MiB for the calls of one device; a new call
// beyond either is refused "busy".
inline constexpr std::size_t kRelayQueueBytes = 4u << 20;
inline constexpr std::size_t kRelayDeviceQueueBytes = 1u << 20;
inline constexpr std::size_t kQueuedCallOverhead = 256;
inline constexpr int64_t kTakenLifeMs = 60'000;
inline constexpr int64_t kResultLifeMs = 3'600'000;
inline constexpr std::chrono::milliseconds kRelayAnswerWait{12'000};
inline constexpr std::size_t kFloorPassMaxBytes = 1024;

// Who makes a relayed call, once authorised.
struct CallerIdentity {
  std::string device;
  int64_t user = 0;
  std::vector<std::string> perms;
  std::string tag;   // at most 8 characters
  std::string name;  // at most 80 characters
};

// One queued call; written as the fixed-shape record
// {id, device, tag, user, name, perms, fn, args, at}. `actor` and `pass`
// are what the caller was authorised with: the caller is checked again
// when the peers change and when the till takes the call. They are not
// written.
struct RpcCall {
  std::string id;
  CallerIdentity caller;
  std::string fn;
  core::Json args = core::Json::array();
  int64_t at = 0;
  std::optional<int64_t> actor;
  core::Json pass;
  std::size_t bytes = 0;  // as counted against the queue's bounds
};
core::OrderedJson rpc_call_json(const RpcCall& call);

// A paired device as held by the hub (already cleaned by lan_hub_set_peers).
struct PairedPeer {
  std::string device;
  std::optional<int64_t> user;
  std::vector<std::string> perms;
  std::string tag;
  std::string name;
};
using PeerTable = std::map<std::string, PairedPeer, std::less<>>;

struct FloorMember {
  int64_t user = 0;
  std::string name;
  std::vector<std::string> perms;
};

// The branch's floor authorisation as held by the hub: only present when the
// till gave a pass key of exactly 32 bytes.
struct FloorAuthorisation {
  platform::crypto::Key pass_key{};
  std::map<int64_t, FloorMember> members;
  int64_t at = 0;  // a pass must have been issued after this
  std::set<std::string, std::less<>> revoked;
};

inline constexpr std::size_t kPeerTagChars = 8;
inline constexpr std::size_t kPeerNameChars = 80;
inline constexpr std::size_t kMaxPerms = 400;
inline constexpr std::size_t kMaxFloorMembers = 2000;
inline constexpr std::size_t kMaxRevoked = 5000;

// lan_hub_set_peers' cleaning of the Peer records it was given: a device
// that breaks the device-id rule is left out, `tag` clipped to 8 characters
// and `name` to 80, only the first 400 `perms` kept, and a later peer with
// the same device replaces an earlier one. `Peer` is any record with the
// members device, user (optional integer), perms, tag and name.
template <class Peer>
PeerTable clean_peers(const std::vector<Peer>& peers);

// The same for the FloorAuth record: kept only when `pass_key` is standard
// Base64 of exactly 32 bytes; the first 2000 members (a later one replacing
// an earlier one with the same user, names clipped to 80, first 400 perms)
// and the first 5000 revoked devices; `at` unchanged.
template <class FloorAuth>
std::optional<FloorAuthorisation> clean_floor(const FloorAuth& floor);

// The members of a "/v1/rpc" plaintext, checked.
struct RpcRequest {
  std::string id;
  std::string fn;
  core::Json args = core::Json::array();
  std::optional<int64_t> actor;
  core::Json pass;  // null when absent
};

// Reads and checks `id`, `fn`, `args` and `actor`; the error is the refusal
// code "bad_request".
Expected<RpcRequest> read_rpc_request(const core::Json& body);

// The caller a valid floor pass vouches for, or nullopt when any check of
// the pass fails (a bad pass never refuses by itself).
std::optional<CallerIdentity> check_floor_pass(const FloorAuthorisation& floor,
                                               std::string_view device,
                                               std::optional<int64_t> actor, const core::Json& pass,
                                               int64_t now_ms);

// Decides who is calling: the revoked list, then a floor pass, then the
// peers. The error is the refusal code "not_paired" or "wrong_user".
Expected<CallerIdentity> authorise_caller(const PeerTable& peers,
                                          const std::optional<FloorAuthorisation>& floor,
                                          std::string_view device, std::optional<int64_t> actor,
                                          const core::Json& pass, int64_t now_ms);

class RelayTables {
 public:
  // `answer_wait` is how long a call waits for its answer (12 s; tests
  // shorten it). The listener runs, with no lock held, whenever a new call
  // is queued; the hub emits "lan-hub:rpc" from it.
  explicit RelayTables(const core::Clock& clock,
                       std::chrono::milliseconds answer_wait = kRelayAnswerWait);
  RelayTables(const RelayTables&) = delete;
  RelayTables& operator=(const RelayTables&) = delete;

  void set_call_listener(std::function<void()> listener);

  // "/v1/rpc" after its members were read: expire, authorise, relay. The
  // reply object: the stored answer, {"ok":false,"pending":true}, or
  // {"ok":false,"error":code}.
  core::Json call(std::string_view device, const RpcRequest& request);

  // lan_hub_rpc_take: every queued call, oldest first, now marked taken.
  // Each caller is authorised again first: a call whose device is no longer
  // authorised is answered with the refusal ("not_paired", "wrong_user")
  // instead of being handed out, and the others carry the caller as the
  // peers and floor authorisation now describe it.
  std::vector<RpcCall> take();
  // lan_hub_rpc_reply: stores `result` as the answer to `id`. Only an object
  // or null (an empty object) can be relayed back to a caller.
  Status reply(std::string_view id, core::Json result);

  // lan_hub_touch: raises the revision and wakes every watcher.
  uint64_t touch();
  // "/v1/watch": waits until the revision differs from `since`, the
  // deadline passes or the hub stops; returns the revision.
  uint64_t watch(uint64_t since, std::chrono::steady_clock::time_point deadline);

  // lan_hub_set_peers: replaces both tables at once and checks the callers
  // of the queued calls against them, as take() does; returns the peer
  // count.
  std::size_t replace_peers(PeerTable peers, std::optional<FloorAuthorisation> floor);

  // Ends every wait at once and keeps new ones from starting.
  void stop();

  // For lan_hub_status.
  std::size_t peer_count() const;
  std::size_t queued_count() const;
  uint64_t revision() const;
  // Requests now waiting for an answer.
  std::size_t waiting_count() const;
  // The stored answers: how many, and their size as counted against the
  // bounds, in all and for one device.
  std::size_t answer_count() const;
  std::size_t answer_bytes() const;
  std::size_t device_answer_bytes(std::string_view device) const;

 private:
  // An answer is kept as its compact JSON text, which is what its size is
  // counted by.
  struct StoredAnswer {
    std::shared_ptr<const std::string> text;
    std::string device;  // whose call it answers; "" for an id the till never took
    int64_t stored_ms = 0;
    uint64_t order = 0;  // when it was stored, in the order of storing
    std::size_t bytes = 0;
  };
  struct DeviceAnswers {
    std::size_t bytes = 0;
    std::set<uint64_t> orders;  // of its stored answers, oldest first
  };
  struct TakenCall {
    int64_t taken_ms = 0;
    std::string device;
  };

  // Relay lock held.
  void expire_locked(int64_t now_ms);
  bool queued_locked(std::string_view id) const;
  void store_answer_locked(std::string_view id, const core::Json& answer, std::string device,
                           int64_t now_ms);
  void erase_answer_locked(std::string_view id);
  // Authorises the caller of every queued call again; true when any call
  // was refused (and so answered).
  bool recheck_queue_locked(int64_t now_ms);
  // A call leaving the queue (taken or refused) no longer counts against it.
  void unqueued_locked(const RpcCall& call);

  const core::Clock& clock_;
  const std::chrono::milliseconds answer_wait_;
  std::function<void()> call_listener_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::deque<RpcCall> queue_;
  std::size_t queued_bytes_ = 0;
  std::map<std::string, std::size_t, std::less<>> device_queued_bytes_;
  std::map<std::string, TakenCall, std::less<>> taken_;
  std::map<std::string, StoredAnswer, std::less<>> results_;
  std::map<uint64_t, std::string> results_by_age_;  // order -> id
  std::map<std::string, DeviceAnswers, std::less<>> device_answers_;
  std::size_t answer_bytes_ = 0;
  uint64_t next_order_ = 0;
  PeerTable peers_;
  std::optional<FloorAuthorisation> floor_;
  uint64_t revision_ = 0;
  std::size_t waiting_ = 0;
};

namespace detail {
std::vector<std::string> first_perms(const std::vector<std::string>& perms);
bool is_peer_device(std::string_view device);
std::string clip_chars(std::string_view text, std::size_t n);
std::optional<platform::crypto::Key> floor_pass_key(std::string_view key_b64);
}  // namespace detail

template <class Peer>
PeerTable clean_peers(const std::vector<Peer>& peers) {
  PeerTable out;
  for (const Peer& p : peers) {
    if (!detail::is_peer_device(p.device)) continue;
    out.insert_or_assign(p.device, PairedPeer{p.device, p.user, detail::first_perms(p.perms),
                                              detail::clip_chars(p.tag, kPeerTagChars),
                                              detail::clip_chars(p.name, kPeerNameChars)});
  }
  return out;
}

template <class FloorAuth>
std::optional<FloorAuthorisation> clean_floor(const FloorAuth& floor) {
  auto key = detail::floor_pass_key(floor.pass_key);
  if (!key) return std::nullopt;
  FloorAuthorisation out;
  out.pass_key = *key;
  out.at = floor.at;
  std::size_t taken = 0;
  for (const auto& m : floor.members) {
    if (taken++ == kMaxFloorMembers) break;
    out.members.insert_or_assign(
        m.user, FloorMember{m.user, detail::clip_chars(m.name, kPeerNameChars), detail::first_perms(m.perms)});
  }
  taken = 0;
  for (const auto& device : floor.revoked) {
    if (taken++ == kMaxRevoked) break;
    out.revoked.insert(device);
  }
  return out;
}

}  // namespace vokar::hub
