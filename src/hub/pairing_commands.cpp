// The pairing commands; see pairing_commands.h.
#include "hub/pairing_commands.h"

#include <algorithm>
#include <utility>

#include "core/base64.h"
#include "core/text.h"
#include "hub/envelope.h"
#include "hub/hub_services.h"
#include "hub/hub_state.h"
#include "hub/pairing.h"

namespace vokar::hub {

using core::Json;

namespace {

// The texts below are cut to these limits with core::clip, not refused, before they go into the
// answer.
constexpr std::size_t kMaxName = 80;
constexpr std::size_t kMaxStation = 64;
constexpr std::size_t kMaxTag = 8;
// The largest staff member id a page can hold exactly (2^53 - 1).
constexpr uint64_t kMaxUser = 9'007'199'254'740'991;

// Null when the context has no hub services or these hold no hub; both commands then answer
// kHubNotRunning.
HubState* hub_state(bridge::CommandContext& ctx) {
  auto* services = ctx.services<HubServices>();
  return services ? services->hub.get() : nullptr;
}

// Takes one key from the page's JSON. White space around the Base64 is allowed, but the decoded
// length must match Key exactly, which also makes the copy below fit.
Expected<Key> read_key(const Json& value) {
  if (!value.is_string()) return unexpected(std::string("A pairing key must be Base64 text."));
  auto bytes = core::base64_decode(value.get<std::string>(), core::Base64Trim::kWhiteSpace);
  if (!bytes || bytes->size() != Key{}.size())
    return unexpected(std::string("A pairing key must be Base64 of 32 bytes."));
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // The decoded bytes are a second copy of the key beside `key`, so they are cleared before they
  // are freed.
  platform::crypto::wipe(*bytes);
  return key;
}

// Stops at the first item that does not fit. The number of credentials and the form of their ids
// are left to PairingTable::add, so an empty list passes here and is refused there.
Expected<std::vector<PairCredential>> read_credentials(const Json& value) {
  if (!value.is_array()) return unexpected(std::string("The pairing credentials must be a list."));
  std::vector<PairCredential> out;
  for (const Json& item : value) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("key_b64"))
      return unexpected(std::string("Each pairing credential needs an id and a key_b64."));
    auto key = read_key(item["key_b64"]);
    if (!key) return unexpected(key.error());
    out.push_back({item["id"].get<std::string>(), *key});
  }
  return out;
}

std::string key_text(const Key& key) { return core::base64_encode(std::span<const uint8_t>(key)); }

}  // namespace

// Builds the whole answer the device will receive and stores it with the offer, so the device gets
// the addresses, port and keys as they were at this call. A later change of the hub's settings
// does not reach an offer already made.
bridge::Reply lan_hub_pair_offer(bridge::CommandContext& ctx, bridge::Args& args) {
  auto kind = args.string("kind");
  auto name = args.string("name");
  auto station = args.optional_string("station");
  auto shop = args.string("shop");
  auto branch = args.string("branch");
  auto tag = args.optional_string("tag");
  auto credentials_value = args.value("credentials");
  auto device_id = args.optional_string("device_id");
  auto device_key_b64 = args.optional_string("device_key_b64");
  // Shorter than five minutes when the till asks (at least a second).
  auto life_ms = args.optional_u64("life_ms");
  // The staff member a waiter's device or a second till acts for.
  auto user = args.optional_u64("user");
  // Asked once, after all arguments have been read, and before any of their values is used.
  if (!args.ok()) return args.refusal();
  if (kind != "kitchen" && kind != "board" && kind != "floor" && kind != "till")
    return bridge::fail_text("A device to pair is a kitchen screen, an order board, a waiter's device or a till.");
  // 9007199254740991 passes and 9007199254740992 does not. The limit also keeps the later cast to
  // int64_t from overflowing.
  if (user && *user > kMaxUser) return bridge::fail_text("A staff member is named by a whole number the till knows.");
  HubState* state = hub_state(ctx);
  if (!state) return bridge::fail_text(kHubNotRunning);
  auto hub = state->running();
  if (!hub) return bridge::fail_text(hub.error());
  auto credentials = read_credentials(credentials_value);
  if (!credentials) return bridge::fail_text(credentials.error());

  // Read once, so the addresses and the port come from the same snapshot.
  const core::OrderedJson status = state->status();
  Json config = Json::object();
  config["hub_device_id"] = hub->shared->identity().hub_id;
  config["branch_hash"] = hub->shared->identity().branch_hash;
  config["addresses"] = status["addresses"].get<std::vector<std::string>>();
  config["port"] = status["port"].get<uint16_t>();
  config["tag"] = core::clip(tag.value_or(""), kMaxTag);
  const Key& branch_key = hub->shared->identity().branch_key;
  // Which key goes out depends on the kind: a board gets only the board root key, a waiter's
  // device its own key, and a kitchen screen the branch key. A till gets its own key when
  // device_key_b64 is given and the branch key otherwise. For a kitchen screen or a board a given
  // device_key_b64 is ignored.
  if (kind == "board") {
    config["board_key"] = key_text(board_root_key(branch_key));
  } else if (kind == "floor" || (kind == "till" && device_key_b64)) {
    // The waiter's device (and a second till given one) gets its own key,
    // which the till made and put in the peer table (lan_hub_set_peers)
    // before offering it.
    if (!device_id || !core::is_device_id(*device_id) || !device_key_b64)
      return bridge::fail_text("A waiter's device needs its device id and its own key.");
    // Decoded and encoded again instead of passed on as text: this checks the length and drops any
    // white space around it.
    auto own = read_key(Json(*device_key_b64));
    if (!own) return bridge::fail_text(own.error());
    config["device_id"] = *device_id;
    config["device_key"] = key_text(*own);
    platform::crypto::wipe(*own);
  } else {
    // Reached by kitchen screens and by tills without a key of their own.
    config["key"] = key_text(branch_key);
  }

  // The branch for own keys has checked the id already; this covers the other kinds, where it is
  // optional and only fills the answer's `device` member.
  if (device_id && !core::is_device_id(*device_id))
    return bridge::fail_text("A device id is 1 to 64 letters, digits, - or _.");

  PairOffer offer;
  offer.credentials = std::move(*credentials);
  // The minimum is taken before the cast: a value of 2^63 or more would turn negative and
  // PairingTable::add would then raise it to one second, where now it becomes five minutes. The
  // lower limit is applied there too, so 0 gives one second.
  if (life_ms) offer.life_ms = static_cast<int64_t>(std::min<uint64_t>(*life_ms, kPairOfferLifeMs));
  // The optional members are written as null when not given, so the answer has the same set of
  // members for every kind; only `config` differs. Its length as JSON text is what
  // PairingTable::add limits.
  offer.answer = Json{{"kind", kind},
                      {"name", core::clip(name, kMaxName)},
                      {"station", station ? Json(core::clip(*station, kMaxStation)) : Json(nullptr)},
                      {"shop", shop},
                      {"branch", branch},
                      {"device", device_id ? Json(*device_id) : Json(nullptr)},
                      {"user", user ? Json(static_cast<int64_t>(*user)) : Json(nullptr)},
                      {"config", std::move(config)}};
  // On a refusal the table wipes the credentials it was given, so only the error text is left to
  // pass on.
  auto expires = hub->shared->pairing().add(std::move(offer));
  if (!expires) return bridge::fail_text(expires.error());
  return bridge::ok_json(Json{{"expires_at", *expires}});
}

// An id that no offer has is not an error: the reply is then a plain false.
bridge::Reply lan_hub_pair_withdraw(bridge::CommandContext& ctx, bridge::Args& args) {
  auto id = args.string("id");
  if (!args.ok()) return args.refusal();
  HubState* state = hub_state(ctx);
  if (!state) return bridge::fail_text(kHubNotRunning);
  auto hub = state->running();
  if (!hub) return bridge::fail_text(hub.error());
  return bridge::ok_json(Json(hub->shared->pairing().withdraw(id)));
}

}  // namespace vokar::hub
