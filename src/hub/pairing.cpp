// Pairing offers and "/v1/pair"; see pairing.h.
#include "hub/pairing.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"
#include "hub/long_poll.h"
#include "hub/records.h"

namespace vokar::hub {

namespace crypto = platform::crypto;

namespace {

// A spent or expired offer still answers "used" or "expired" this long.
constexpr int64_t kKeepSpentMs = kPairOfferLifeMs;

// Overwrites the key bytes only; the entries and their ids stay in the vector. Freeing a vector
// leaves its bytes in memory, so this has to run before credentials are erased or dropped.
void wipe(std::vector<PairCredential>& credentials) {
  for (PairCredential& c : credentials) crypto::wipe(c.key);
}

}  // namespace

PairingTable::~PairingTable() {
  for (Held& held : offers_) wipe(held.credentials);
}

// Both times are milliseconds of the table's clock. An offer with expires_at 300000 is still held
// at 600000 and goes at 600001, used or not. A wrong code counted at 1000 leaves the window at
// 61000 exactly. Only the front of wrong_ is looked at, which is enough because times are appended
// as they come.
void PairingTable::expire_locked(int64_t now) {
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->expires_at + kKeepSpentMs < now) {
      wipe(it->credentials);
      it = offers_.erase(it);
    } else {
      ++it;
    }
  }
  while (!wrong_.empty() && wrong_.front() + kPairWrongWindowMs <= now) wrong_.pop_front();
}

// Gives null when no held offer has the id; used and expired offers are found too, so the caller
// has to check those. The pointer leads into offers_ and is good only while mu_ is held and the
// deque is not changed.
PairingTable::Held* PairingTable::find_locked(std::string_view id) {
  for (Held& held : offers_) {
    for (const PairCredential& c : held.credentials)
      if (c.id == id) return &held;
  }
  return nullptr;
}

bool PairingTable::wrong_locked(int64_t now) {
  wrong_.push_back(now);
  // The window is trimmed by expire_locked, so that has to run first with the same time. With
  // codes counted at 0, 10000, 20000, 30000 and 40000 the fifth closes pairing until 100000, and
  // the list starts empty afterwards.
  if (wrong_.size() >= kPairWrongLimit) {
    closed_until_ = now + kPairClosedMs;
    wrong_.clear();
    core::log_warning("kitchen hub: %zu wrong pairing codes within a minute; pairing closed for a minute",
                      kPairWrongLimit);
    return true;
  }
  return false;
}

// Takes the offer by value, so each refusal wipes the keys it was handed. The checks that need no
// shared state come before the lock. An id held by a used or expired offer still counts as in use
// until that offer is dropped.
Expected<int64_t> PairingTable::add(PairOffer offer) {
  if (offer.credentials.empty() || offer.credentials.size() > kMaxOfferCredentials) {
    wipe(offer.credentials);
    return unexpected(std::string("A pairing offer needs one or two credentials."));
  }
  for (const PairCredential& c : offer.credentials) {
    if (!core::is_device_id(c.id)) {
      wipe(offer.credentials);
      return unexpected(std::string("A pairing id must be 1 to 64 letters, digits, - or _."));
    }
  }
  // Measured on the JSON text, after escaping, and not on the members' own lengths.
  if (core::write_json(offer.answer).size() > kMaxPairAnswerBytes) {
    wipe(offer.credentials);
    return unexpected(std::string("The device's configuration is too long to hand out."));
  }
  const int64_t now = clock_.now_ms();
  std::lock_guard lock(mu_);
  expire_locked(now);
  for (const PairCredential& c : offer.credentials) {
    if (find_locked(c.id)) {
      wipe(offer.credentials);
      return unexpected(std::string("That pairing id is in use already."));
    }
  }
  if (offers_.size() >= kMaxOffers) {
    // The oldest spent or expired offer makes way; live ones never do.
    auto spent = std::find_if(offers_.begin(), offers_.end(),
                              [&](const Held& h) { return h.used || h.expires_at < now; });
    if (spent == offers_.end()) {
      wipe(offer.credentials);
      return unexpected(std::string("Too many pairing codes are open; close one first."));
    }
    // Erasing frees the credentials without clearing them, so the wipe comes first.
    wipe(spent->credentials);
    offers_.erase(spent);
  }
  Held held;
  // The move hands over the vector's buffer, so no second copy of the keys is left behind in
  // `offer`.
  held.credentials = std::move(offer.credentials);
  held.answer = std::move(offer.answer);
  // A life of 0 becomes 1000 ms and one of 600000 becomes 300000 ms, counted from the time read
  // before the lock was taken.
  held.expires_at = now + std::clamp(offer.life_ms, kPairOfferMinLifeMs, kPairOfferLifeMs);
  const int64_t expires_at = held.expires_at;
  offers_.push_back(std::move(held));
  return expires_at;
}

// Either credential's id takes back the whole offer, so the other one stops working with it. True
// also for a used or expired offer that is still held.
bool PairingTable::withdraw(std::string_view id) {
  std::lock_guard lock(mu_);
  for (auto it = offers_.begin(); it != offers_.end(); ++it) {
    for (const PairCredential& c : it->credentials) {
      if (c.id == id) {
        wipe(it->credentials);
        offers_.erase(it);
        // The erase has ended the life of `c` and `it`, so the loops must not go on.
        return true;
      }
    }
  }
  return false;
}

HttpReply PairingTable::handle(const HttpRequest& request, ReplayCache& replay) {
  if (request.body_state == BodyState::kTooLarge || request.body.size() > kBodyLimit)
    return error_reply(413, "too_large");
  if (request.body_state == BodyState::kReadError) return error_reply(400, "bad_request");
  auto envelope = parse_envelope(request.body);
  if (!envelope || !core::is_device_id(envelope->d)) return error_reply(400, "bad_request");
  auto nonce_bytes = core::base64_decode(envelope->n);
  if (!nonce_bytes || nonce_bytes->size() != Nonce{}.size()) return error_reply(400, "bad_request");
  Nonce nonce{};
  std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());

  // One reading of the clock serves the expiry, the closing, the clock window and the replay
  // check, so they cannot disagree within a request.
  const int64_t now = clock_.now_ms();
  Key key{};
  {
    std::lock_guard lock(mu_);
    expire_locked(now);
    // Comes before the lookup: while pairing is closed a right id is refused as well, and wrong
    // ones are not counted.
    if (closed_until_ > now) return error_reply(429, "pair_closed");
    Held* held = find_locked(envelope->d);
    if (!held) {
      // The fifth wrong code is itself still answered "pair_wrong"; "pair_closed" starts with the
      // next request.
      wrong_locked(now);
      return error_reply(401, "pair_wrong");
    }
    // A used offer still opens requests, so that a replayed one is told
    // apart from a second device with the same code.
    if (!held->used && held->expires_at < now) return error_reply(410, "pair_expired");
    // The key is copied out because `held` may not be used once the lock is released: another
    // thread may withdraw the offer meanwhile.
    for (const PairCredential& c : held->credentials)
      if (c.id == envelope->d) key = c.key;
  }
  // Wipes the local key on every way out below, early refusals included.
  struct Wipe {
    Key& key;
    ~Wipe() { crypto::wipe(key); }
  } wipe_key{key};

  // The hub's clock window: 120 s behind, 10 s ahead.
  if (envelope->ts < now - kClockPastMs || envelope->ts > now + kClockFutureMs) {
    // The usual error body is replaced by one that also carries the hub's time, which lets the
    // device see how far its clock is off.
    HttpReply reply = error_reply(401, "clock");
    reply.body = core::write_json(core::Json{{"error", "clock"}, {"hub_time", now}});
    return reply;
  }
  auto plaintext = open_message(key, *envelope, kRequestLabel, kPairPath);
  if (!plaintext) return error_reply(401, "auth");
  // Asked only after the message opened, so a request sealed under another key never reaches the
  // replay cache.
  switch (replay.check(envelope->d, nonce, now)) {
    case ReplayCheck::kFresh: break;
    case ReplayCheck::kReplay: return error_reply(409, "replay");
    case ReplayCheck::kFull: return error_reply(503, "busy");
  }
  // The text only has to be JSON; no member of it is read. A request that fails here leaves the
  // offer unused.
  if (!core::parse_json(*plaintext)) return error_reply(400, "bad_request");

  core::Json answer;
  {
    std::lock_guard lock(mu_);
    // Looked up afresh, since the lock was released while the message was opened. Checking and
    // setting `used` under one lock lets only one of two devices arriving together pair; the other
    // gets "pair_used", as does one whose offer was withdrawn in between.
    Held* held = find_locked(envelope->d);
    if (!held || held->used) return error_reply(410, "pair_used");
    held->used = true;
    answer = held->answer;
  }
  OpenedRequest opened;
  opened.device = envelope->d;
  opened.nonce = nonce;
  opened.n = envelope->n;
  opened.key = key;
  opened.own_key = true;
  auto sealed = seal_reply(RenderedReply(std::move(answer)), opened, kPairPath, clock_);
  // A second copy of the key, which the guard above does not cover.
  crypto::wipe(opened.key);
  if (!sealed) return error_reply(503, "busy");
  core::log_info("kitchen hub: a device paired (%s)", envelope->d.c_str());
  return HttpReply(200, write_envelope(*sealed));
}

}  // namespace vokar::hub
