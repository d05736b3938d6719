// Sealed envelopes: the AES-256-GCM wrapper of every hub request and reply.
//
// All devices of a branch share one 32-byte branch key; each message is
// sealed under a key derived from it for the sending device (HKDF-SHA256,
// salt = protocol tag), except that a paired floor device has a random key
// of its own instead (peer_keys.h), which no holder of the branch key can
// derive. "/v1/board" uses a second derivation through the
// board root key, so a device holding only that key can read the board and
// nothing else. The associated data binds tag|label|path|device|ts, so a
// request cannot be replayed, moved to another route or passed off as a
// reply.
//
// This module opens requests and seals replies (the hub's side) and, for
// tests and tools, the mirror operations of a client. It does no I/O and
// never logs keys or plaintexts. The only state is the ReplayCache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"
#include "hub/long_poll.h"
#include "hub/peer_keys.h"
#include "hub/records.h"
#include "platform/crypto.h"

namespace vokar::hub {

using platform::crypto::Key;
using platform::crypto::Nonce;

// How far a request's send time may lie from the hub clock: two minutes
// behind, but only ten seconds ahead, so that an envelope cannot be dated
// ahead and held back to be delivered later.
inline constexpr int64_t kClockPastMs = 120'000;
inline constexpr int64_t kClockFutureMs = 10'000;
// No start time: every send time within the window above is taken.
inline constexpr int64_t kNoStartMs = std::numeric_limits<int64_t>::min();
inline constexpr std::string_view kRequestLabel = "req";
inline constexpr std::string_view kReplyLabel = "res";
inline constexpr std::string_view kBoardPath = "/v1/board";

// Why a request did not open, in the order the checks run.
enum class OpenFailure { kBadRequest, kClock, kAuth, kReplay, kBusy };

// The wire code: "bad_request", "clock", "auth", "replay", "busy".
std::string_view failure_code(OpenFailure failure);

// The branch key from its `key_b64` text (white space around it removed):
// "The LAN key is not base64." or "The LAN key must be 32 bytes.".
Expected<Key> decode_branch_key(std::string_view key_b64);

// HKDF-SHA256 with the protocol tag as salt, 32 bytes out.
Key derive_key(const Key& input, std::string_view info);
Key device_key(const Key& branch_key, std::string_view device);
Key board_root_key(const Key& branch_key);
Key board_device_key(const Key& board_root, std::string_view device);
// The key a message on `path` from `device` is sealed under: the board
// device key for "/v1/board", the device key otherwise.
Key route_key(const Key& branch_key, std::string_view path, std::string_view device);

// "tag|label|path|device|ts", ts in plain decimal.
std::string associated_data(std::string_view label, std::string_view path,
                            std::string_view device, int64_t ts);

// Reads an Envelope record (members in any order, others ignored, a
// repeated member refused). The error names the problem.
Expected<Envelope> parse_envelope(std::string_view text);

// Seals `plaintext` under `key` with the given nonce and send time. The
// building block of both sides; callers draw the nonce themselves. Fails
// only when the system's cipher does.
Expected<Envelope> seal_message(const Key& key, const Nonce& nonce, std::string_view label,
                      std::string_view path, std::string_view device, int64_t ts,
                      std::string_view plaintext);
// Opens an envelope sealed with `label` on `path`; nullopt when `n` or `c`
// do not decode or authentication fails. No clock or replay checks.
std::optional<std::string> open_message(const Key& key, const Envelope& envelope,
                                        std::string_view label, std::string_view path);

// (device id, nonce) pairs accepted recently. A pair is kept only as long
// as the clock window could take its envelope again: until its send time
// falls more than kClockPastMs behind the hub clock (at most 130,000 ms
// after it was taken, for one sent 10,000 ms ahead). Expired pairs leave
// lazily, soonest first, at each check, so no timer is needed. Its lock is
// never held together with another hub lock.
//
// The table is bounded in bytes: kByteLimit, at kEntryBytes for each pair
// (the most one takes, with a 64-character device id: its node, bucket and
// place in the expiry heap, each container at twice its size), which makes
// kCapacity pairs. That is about 930 sealed requests a second held
// for the whole 130 s, nearly three times what bench/soak sends (40 kitchen
// screens polling, one poll in ten at once, bumping every 2 s, and 10
// waiters' devices calling every second: about 320 a second), which is
// itself far above a branch's real traffic. The hub sets no rate of its own
// (48 requests in flight, 1,024 connections): only a flood meets the bound,
// and then a new pair is refused (kFull, answered "busy") until the soonest
// pairs expire, never more than 130 s later.
enum class ReplayCheck { kFresh, kReplay, kFull };

class ReplayCache {
 public:
  // How long a pair checked without its send time is kept: longer than any
  // send time the clock window takes needs.
  static constexpr int64_t kLifeMs = 241'000;
  static constexpr std::size_t kEntryBytes = 208;
  static constexpr std::size_t kByteLimit = 24u << 20;
  static constexpr std::size_t kCapacity = kByteLimit / kEntryBytes;

  ReplayCache() = default;
  ReplayCache(const ReplayCache&) = delete;
  ReplayCache& operator=(const ReplayCache&) = delete;

  // Records the pair, to be kept while `now_ms` is at most `keep_until_ms`,
  // unless it is live already (kReplay) or the table is full (kFull);
  // either way nothing changes.
  ReplayCheck check(std::string_view device, const Nonce& nonce, int64_t now_ms, int64_t keep_until_ms);
  // The same, kept kLifeMs from `now_ms`.
  ReplayCheck check(std::string_view device, const Nonce& nonce, int64_t now_ms) {
    return check(device, nonce, now_ms, now_ms + kLifeMs);
  }
  std::size_t size() const;

 private:
  struct Expiry {
    int64_t at_ms;
    const std::string* key;  // the key of a node in live_ (node keys never move)
    // The heap's top is the soonest.
    bool operator<(const Expiry& other) const { return at_ms > other.at_ms; }
  };
  mutable std::mutex mu_;
  std::unordered_set<std::string> live_;
  std::vector<Expiry> expiries_;  // a heap, one for each pair in live_
};

// Keys of the devices whose requests opened lately, so that a request
// from a known device skips the two HMAC rounds of its key's derivation.
// A key is kept only after a request authenticated under it; at the cap
// every kept key is wiped and the cache starts again. Its lock is never
// held together with another hub lock.
class DeviceKeys {
 public:
  static constexpr std::size_t kCapacity = 512;

  DeviceKeys() = default;
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;
  ~DeviceKeys();

  std::optional<Key> find(bool board, std::string_view device) const;
  void keep(bool board, std::string_view device, const Key& key);
  std::size_t size() const;

 private:
  void wipe_locked();
  mutable std::mutex mu_;
  std::unordered_map<std::string, Key> keys_;  // 'b' or 'd', then the device id
};

// A request that passed every check of its envelope.
struct OpenedRequest {
  std::string device;
  Nonce nonce{};
  std::string n;       // the request's `n` text, echoed as `re`
  Key key{};           // seals the reply
  // Opened under the device's own key (a paired floor device's, from the
  // peer table), not under one derived from the branch key.
  bool own_key = false;
  std::string plaintext;
};

// Steps 1-7 of opening a request on `path`: envelope shape, device id,
// nonce, clock window (inclusive at 120,000 ms behind and 10,000 ms ahead),
// authentication, replay. A send time before `started_ms`, the hub's start,
// also fails the clock check: what a hub accepted before it started (in an
// earlier run of the host) is in no replay table, so nothing sealed before
// the start is taken. The pair is kept in `replay` until the send time
// falls out of the window. The plaintext is authenticated but not yet parsed.
// With `own`, a device that has a key of its own there is opened under that
// key and no other (not on "/v1/board", whose key is the board's).
// Otherwise, with `keys`, the derived key is looked up there first and kept
// there once it opened the request.
Expected<OpenedRequest, OpenFailure> open_envelope(std::string_view body, std::string_view path,
                                                   const Key& branch_key, ReplayCache& replay,
                                                   const core::Clock& clock,
                                                   DeviceKeys* keys = nullptr,
                                                   const PeerKeys* own = nullptr,
                                                   int64_t started_ms = kNoStartMs);
// Step 8: the plaintext as JSON, or kBadRequest. Its nonce is already used.
Expected<core::Json, OpenFailure> parse_plaintext(const OpenedRequest& request);

// The reply envelope: `re` (the request's `n`) and `hub_time` added to the
// reply object, serialised compactly, sealed under the request's key with a
// fresh nonce and a fresh clock reading as `ts`. Fails only when the secure
// random generator or the cipher does.
Expected<Envelope> seal_reply(RenderedReply reply, const OpenedRequest& request,
                              std::string_view path, const core::Clock& clock);

}  // namespace vokar::hub
