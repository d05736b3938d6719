/*
 * Makes waiters' device keys and hands them out again in the clear. A new key leaves here only in
 * sealed form; the two readers, one for a single device's configuration and one for a branch's
 * list, unseal it through the same helper and return it as base64.
 */
#include "server/waiter_devices.h"

#include <sodium.h>

#include "server/key_seal.h"

namespace vokar::server {

using core::Json;

namespace {

// Sealing and unsealing both take their purpose from here, so the two agree; device "d1" gives
// "waiter-key|d1".
std::string waiter_key_purpose(const std::string& device_id) { return "waiter-key|" + device_id; }

std::string opened(const std::string& sealed, const std::string& device_id) {
  auto key = unseal(sealed, waiter_key_purpose(device_id));
  if (!key) refuse(500, "internal", "A waiter's device key does not open with this server's key.");
  std::string text = key_base64(*key);
  sodium_memzero(key->data(), key->size());
  return text;
}

}  // namespace

WaiterKey new_waiter_key(const std::string& device_id) {
  if (sodium_init() < 0) refuse(500, "internal", "The random source is not available.");
  std::string key = random_key();
  auto sealed = seal(key, waiter_key_purpose(device_id));
  // Wiped before the result is checked, so the raw key is cleared on the refusal path too.
  sodium_memzero(key.data(), key.size());
  if (!sealed) refuse(503, "unavailable", "The device's key could not be sealed.");
  // 1 to 2^31 - 1: a hub user number, unique enough within a branch; it
  // names no one by itself.
  return {*sealed, 1 + static_cast<long long>(randombytes_uniform(0x7fffffffU - 1))};
}

void add_waiter_config(Json& config, const std::string& device_id, const std::string& sealed, long long user) {
  config["device_id"] = device_id;
  config["device_key"] = opened(sealed, device_id);
  config["device_user"] = user;
}

Json branch_waiters(Ctx& ctx, const std::string& branch) {
  auto r = ctx.sql(
      "SELECT id, name, hub_user, device_key_sealed FROM branch_devices "
      "WHERE branch_id = $1 AND kind = 'waiter' AND revoked_at IS NULL ORDER BY created_at",
      {branch});
  Json list = Json::array();
  for (int i = 0; i < r.size(); ++i) {
    const std::string id = r.text(i, 0);
    // A single key that does not open refuses the whole list, not just its own entry.
    list.push_back(Json{{"device", id}, {"name", r.text(i, 1)}, {"user", r.integer(i, 2)}, {"key", opened(r.text(i, 3), id)}});
  }
  return list;
}

}  // namespace vokar::server
