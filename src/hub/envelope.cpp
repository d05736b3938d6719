// Sealed envelopes and the replay table.
#include "hub/envelope.h"

#include <algorithm>

#include "core/base64.h"
#include "core/text.h"
#include "hub/protocol.h"

namespace vokar::hub {

namespace crypto = platform::crypto;

std::string_view failure_code(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kBadRequest: return "bad_request";
    case OpenFailure::kClock: return "clock";
    case OpenFailure::kAuth: return "auth";
    case OpenFailure::kReplay: return "replay";
    case OpenFailure::kBusy: return "busy";
  }
  // Reached only by a value that matches no enumerator; each listed one returns inside the switch.
  return "bad_request";
}

Expected<Key> decode_branch_key(std::string_view key_b64) {
  auto bytes = core::base64_decode(key_b64, core::Base64Trim::kWhiteSpace);
  if (!bytes) return unexpected(std::string("The LAN key is not base64."));
  // The copy below writes as many bytes as were decoded into a fixed array, so the length has to
  // match first.
  if (bytes->size() != Key{}.size()) return unexpected(std::string("The LAN key must be 32 bytes."));
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Clears the heap copy of the key before the vector gives its memory back; the returned array is
  // a separate copy.
  crypto::wipe(*bytes);
  return key;
}

Key derive_key(const Key& input, std::string_view info) {
  // The same input with another `info` gives an unrelated key, so one branch key can serve many
  // devices and the board.
  return crypto::hkdf_sha256(crypto::as_bytes(kProtocolTag), input, crypto::as_bytes(info));
}

Key device_key(const Key& branch_key, std::string_view device) {
  return derive_key(branch_key, device);
}

Key board_root_key(const Key& branch_key) { return derive_key(branch_key, kBoardLabel); }

Key board_device_key(const Key& board_root, std::string_view device) {
  return derive_key(board_root, device);
}

Key route_key(const Key& branch_key, std::string_view path, std::string_view device) {
  // The match is exact: a path that differs from kBoardPath by even one character gets the plain
  // device key.
  if (path == kBoardPath) return board_device_key(board_root_key(branch_key), device);
  return device_key(branch_key, device);
}

std::string associated_data(std::string_view label, std::string_view path,
                            std::string_view device, int64_t ts) {
  std::string aad;
  // The 24 covers the four separators and the longest int64_t in decimal, 20 characters with its
  // minus sign, so the appends below need no second allocation.
  aad.reserve(kProtocolTag.size() + label.size() + path.size() + device.size() + 24);
  // Sealing and opening both build this text here. A change to the order or the separators makes
  // every envelope sealed the old way fail to authenticate.
  aad.append(kProtocolTag).append("|").append(label).append("|").append(path);
  aad.append("|").append(device).append("|").append(std::to_string(ts));
  return aad;
}

Expected<Envelope> parse_envelope(std::string_view text) {
  auto value = core::parse_json(text);
  if (!value) return unexpected(value.error());
  return read_envelope(*value);
}

namespace {

std::optional<Nonce> decode_nonce(std::string_view text) {
  auto bytes = core::base64_decode(text);
  if (!bytes || bytes->size() != Nonce{}.size()) return std::nullopt;
  Nonce nonce{};
  std::copy(bytes->begin(), bytes->end(), nonce.begin());
  return nonce;
}

std::string to_text(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Authenticates and decrypts `c` under an already decoded nonce.
std::optional<std::string> open_sealed(const Key& key, const Nonce& nonce, const Envelope& e,
                                       std::string_view label, std::string_view path) {
  auto sealed = core::base64_decode(e.c);
  // The tag is part of the decoded bytes, so fewer than kTagBytes cannot be a sealed message.
  // Exactly kTagBytes passes: that is an empty plaintext.
  if (!sealed || sealed->size() < crypto::kTagBytes) return std::nullopt;
  // Device and send time come from the envelope itself, while label and path come from the caller.
  // Changing `d` or `ts` on the way therefore breaks the tag, although both travel in the clear.
  std::string aad = associated_data(label, path, e.d, e.ts);
  auto plain = crypto::aes256gcm_open(key, nonce, crypto::as_bytes(aad), *sealed);
  if (!plain) return std::nullopt;
  return to_text(*plain);
}

}  // namespace

Expected<Envelope> seal_message(const Key& key, const Nonce& nonce, std::string_view label,
                                std::string_view path, std::string_view device, int64_t ts,
                                std::string_view plaintext) {
  std::string aad = associated_data(label, path, device, ts);
  // AES-GCM loses its protection when a nonce repeats under one key, and nothing here checks for
  // that.
  auto sealed = crypto::aes256gcm_seal(key, nonce, crypto::as_bytes(aad), crypto::as_bytes(plaintext));
  // Even an empty plaintext seals to its tag; nothing at all is a failure.
  if (sealed.empty()) return unexpected(std::string("encryption failed"));
  return Envelope{std::string(device), ts, core::base64_encode(nonce), core::base64_encode(sealed)};
}

std::optional<std::string> open_message(const Key& key, const Envelope& envelope,
                                        std::string_view label, std::string_view path) {
  auto nonce = decode_nonce(envelope.n);
  if (!nonce) return std::nullopt;
  return open_sealed(key, *nonce, envelope, label, path);
}

// ---- ReplayCache ----------------------------------------------------------

ReplayCheck ReplayCache::check(std::string_view device, const Nonce& nonce, int64_t now_ms,
                               int64_t keep_until_ms) {
  // The device id never holds raw bytes and the nonce has a fixed length,
  // so "device + nonce" names each pair unambiguously.
  std::string key(device);
  // The length is passed because a nonce may contain zero bytes, which would end a C string early.
  key.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());

  // Held from the expiry sweep to the insertion, so two threads bringing the same pair cannot both
  // be told kFresh.
  std::lock_guard lock(mu_);
  while (!expiries_.empty() && expiries_.front().at_ms < now_ms) {
    // Erased through its iterator: the key names the node being freed.
    live_.erase(live_.find(*expiries_.front().key));
    // The heap orders by at_ms alone, so the pointer to the key just freed is not followed here.
    std::pop_heap(expiries_.begin(), expiries_.end());
    expiries_.pop_back();
  }
  // Tested before the capacity, so a repeated pair is reported as a replay even when the table is
  // full.
  if (live_.contains(key)) return ReplayCheck::kReplay;
  // kCapacity comes to 25,165,824 / 208 = 120,989 pairs. Expired ones have already left, so they
  // do not count against it.
  if (live_.size() >= kCapacity) return ReplayCheck::kFull;
  const std::string& kept = *live_.insert(std::move(key)).first;
  expiries_.push_back(Expiry{keep_until_ms, &kept});
  std::push_heap(expiries_.begin(), expiries_.end());
  return ReplayCheck::kFresh;
}

std::size_t ReplayCache::size() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

// ---- DeviceKeys -------------------------------------------------------------

namespace {

std::string device_slot(bool board, std::string_view device) {
  // A device has different keys for the board and for the other routes. The prefix keeps them
  // apart: device "k1" uses the slots "bk1" and "dk1".
  std::string slot(1, board ? 'b' : 'd');
  slot.append(device);
  return slot;
}

}  // namespace

DeviceKeys::~DeviceKeys() {
  std::lock_guard lock(mu_);
  wipe_locked();
}

std::optional<Key> DeviceKeys::find(bool board, std::string_view device) const {
  std::string slot = device_slot(board, device);
  std::lock_guard lock(mu_);
  auto it = keys_.find(slot);
  if (it == keys_.end()) return std::nullopt;
  // Returns a copy, so a wipe on another thread cannot clear the key while the caller uses it.
  return it->second;
}

void DeviceKeys::keep(bool board, std::string_view device, const Key& key) {
  std::string slot = device_slot(board, device);
  std::lock_guard lock(mu_);
  // Replacing a key already kept does not wipe the cache. A 513th distinct slot clears the other
  // 512 and is then the only one left.
  if (keys_.size() >= kCapacity && !keys_.contains(slot)) wipe_locked();
  keys_.insert_or_assign(std::move(slot), key);
}

std::size_t DeviceKeys::size() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

// The caller must hold mu_. Keys are overwritten first, because clear() frees their memory without
// erasing it.
void DeviceKeys::wipe_locked() {
  for (auto& [slot, key] : keys_) crypto::wipe(key);
  keys_.clear();
}

// ---- Opening and sealing ---------------------------------------------------

Expected<OpenedRequest, OpenFailure> open_envelope(std::string_view body, std::string_view path,
                                                   const Key& branch_key, ReplayCache& replay,
                                                   const core::Clock& clock, DeviceKeys* keys,
                                                   const PeerKeys* own, int64_t started_ms) {
  auto envelope = parse_envelope(body);
  if (!envelope) return unexpected(OpenFailure::kBadRequest);
  const Envelope& e = *envelope;
  if (!core::is_device_id(e.d)) return unexpected(OpenFailure::kBadRequest);
  auto nonce = decode_nonce(e.n);
  if (!nonce) return unexpected(OpenFailure::kBadRequest);

  // One reading serves both the window and the replay table. With now = 1,000,000, send times from
  // 880,000 to 1,010,000 pass, unless started_ms is later. A pair sent at 880,000 expires at
  // 1,000,000 and is still held at that moment, since check() drops only what lies strictly before
  // now.
  int64_t now = clock.now_ms();
  // Compared without forming now - ts, which could overflow for a hostile ts.
  if (e.ts < now - kClockPastMs || e.ts > now + kClockFutureMs || e.ts < started_ms) {
    return unexpected(OpenFailure::kClock);
  }

  OpenedRequest opened;
  const bool board = path == kBoardPath;
  // A device with a key of its own is never tried under a derived one.
  std::optional<Key> own_key = own && !board ? own->find(e.d) : std::nullopt;
  std::optional<Key> kept;
  if (own_key) {
    opened.key = *own_key;
    opened.own_key = true;
  } else {
    kept = keys ? keys->find(board, e.d) : std::nullopt;
    opened.key = kept ? *kept : route_key(branch_key, path, e.d);
  }
  auto plain = open_sealed(opened.key, *nonce, e, kRequestLabel, path);
  if (!plain) return unexpected(OpenFailure::kAuth);
  // Waiting for authentication keeps requests with made-up device ids from filling the cache and
  // forcing wipes. A device's own key stays out, or its slot would go on supplying that key as the
  // derived one after the device left the peer table.
  if (keys && !kept && !own_key) keys->keep(board, e.d, opened.key);

  // Once ts is over kClockPastMs behind the clock the check above refuses
  // the envelope, so its pair need not be kept any longer.
  switch (replay.check(e.d, *nonce, now, e.ts + kClockPastMs)) {
    // The pair is recorded only after authentication, so a forged envelope can neither use up a
    // genuine nonce nor take space in the table.
    case ReplayCheck::kFresh: break;
    case ReplayCheck::kReplay: return unexpected(OpenFailure::kReplay);
    case ReplayCheck::kFull: return unexpected(OpenFailure::kBusy);
  }
  opened.device = e.d;
  opened.nonce = *nonce;
  opened.n = e.n;
  opened.plaintext = std::move(*plain);
  return opened;
}

Expected<core::Json, OpenFailure> parse_plaintext(const OpenedRequest& request) {
  auto value = core::parse_json(request.plaintext);
  if (!value) return unexpected(OpenFailure::kBadRequest);
  return std::move(*value);
}

Expected<Envelope> seal_reply(RenderedReply reply, const OpenedRequest& request, std::string_view path,
                              const core::Clock& clock) {
  // The two members below need an object to go into; a reply of another kind is replaced by a
  // default one.
  if (!reply.members.is_object()) reply = RenderedReply();
  reply.members["re"] = request.n;
  reply.members["hub_time"] = clock.now_ms();
  std::string plaintext = write_reply(reply);
  Nonce nonce{};
  // Requests and replies share this key, so sealing without a fresh nonce would risk a repeat. The
  // reply fails instead.
  if (!crypto::random_bytes_pooled(nonce)) return unexpected(std::string("no secure random bytes"));
  // Read again after serialising, so `ts` may be slightly later than `hub_time`.
  int64_t ts = clock.now_ms();
  return seal_message(request.key, nonce, kReplyLabel, path, request.device, ts, plaintext);
}

}  // namespace vokar::hub
