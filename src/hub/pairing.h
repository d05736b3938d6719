// Pairing a device with the till's hub: "/v1/pair".
//
// The till shows a pairing offer as a QR code (the device page's address
// with a 128-bit secret in its fragment) and as a code of 16 characters to
// type. The till's web interface stretches each into a credential: a
// pairing id (the envelope's `d`) and a pairing key (web/src/hub/device/pairing.ts;
// the typed code through Argon2id), and hands the credentials with the
// device's kind and name to the hub (lan_hub_pair_offer). The hub never
// sees the code or the secret.
//
// The device derives the same credential and posts a sealed "/v1/pair"
// under the pairing key: opening it proves knowledge of the secret without
// sending it. The answer, sealed under the same key, carries the device's
// hub configuration (its key included). An offer lives 5 minutes and pairs
// once: both its credentials are spent by the first pairing.
//
// Refusals (error replies, never sealed):
//   401 "pair_wrong"    no offer has that id (a wrong code)
//   410 "pair_used"     the offer has paired a device already
//   410 "pair_expired"  the offer is older than 5 minutes
//   429 "pair_closed"   five wrong codes within a minute close pairing for
//                       a minute (an online guesser gets 5 tries a minute)
//   400 "bad_request", 401 "clock", 401 "auth", 409 "replay", 503 "busy"
//                       as for every sealed route (envelope.h)
//
// Offers are held in memory with a bound (kMaxOffers live or spent); the
// table has a lock of its own, never held with another hub lock. Keys are
// wiped when they leave it and never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/expected.h"
#include "core/json.h"
#include "hub/envelope.h"
#include "hub/http_server.h"

namespace vokar::hub {

inline constexpr std::string_view kPairPath = "/v1/pair";
inline constexpr int64_t kPairOfferLifeMs = 300'000;
inline constexpr int64_t kPairOfferMinLifeMs = 1'000;
inline constexpr int64_t kPairWrongWindowMs = 60'000;
inline constexpr std::size_t kPairWrongLimit = 5;
inline constexpr int64_t kPairClosedMs = 60'000;
inline constexpr std::size_t kMaxOffers = 64;
inline constexpr std::size_t kMaxOfferCredentials = 2;
inline constexpr std::size_t kMaxPairAnswerBytes = 16'384;

struct PairCredential {
  std::string id;  // the device-id rule
  Key key{};
};

struct PairOffer {
  std::vector<PairCredential> credentials;
  // How long the offer lives: kPairOfferLifeMs, or less when the till asks
  // (never below kPairOfferMinLifeMs).
  int64_t life_ms = kPairOfferLifeMs;
  // The answer's members: the device's configuration.
  core::Json answer = core::Json::object();
};

// What one offer became, for the hub panel.
struct PairOutcome {
  std::string first_id;
  bool paired = false;
  int64_t expires_at = 0;
};

class PairingTable {
 public:
  explicit PairingTable(const core::Clock& clock) : clock_(clock) {}
  ~PairingTable();
  PairingTable(const PairingTable&) = delete;
  PairingTable& operator=(const PairingTable&) = delete;

  // Adds an offer; gives its expiry. Refused when an id is already in use,
  // an id breaks the device-id rule, there are no credentials or too many,
  // or the answer is too long.
  Expected<int64_t> add(PairOffer offer);
  // Withdraws the offer that `id` belongs to (the till closed its dialog);
  // false when there is none.
  bool withdraw(std::string_view id);

  // "/v1/pair": the whole request, opened, checked, answered.
  HttpReply handle(const HttpRequest& request, ReplayCache& replay);

 private:
  struct Held {
    std::vector<PairCredential> credentials;
    core::Json answer;
    int64_t expires_at = 0;
    bool used = false;
  };
  // Drops spent and expired offers past their keeping time. Under mu_.
  void expire_locked(int64_t now);
  Held* find_locked(std::string_view id);
  // Counts a wrong code; true when pairing is closed now.
  bool wrong_locked(int64_t now);

  const core::Clock& clock_;
  std::mutex mu_;
  std::deque<Held> offers_;
  std::deque<int64_t> wrong_;  // times of recent wrong codes
  int64_t closed_until_ = 0;
};

}  // namespace vokar::hub
