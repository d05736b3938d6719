// Helpers shared by the hub network tests: the protocol vectors and a
// client's side of the envelopes.
#pragma once

#include <atomic>
#include <string>

#include "core/base64.h"
#include "core/json.h"
#include "support/lan_vectors.h"
#include "hub/envelope.h"
#include "platform/crypto.h"

namespace vokar::hub::testing {

// The hub clock's reading in the suites that hold it still.
inline constexpr int64_t kNow = 1'765'700'000'000;

using vokar::testing::lan_vectors;

inline Key test_branch_key() {
  return decode_branch_key(lan_vectors()["branch_key_b64"].get<std::string>()).value();
}

inline Nonce fresh_nonce() {
  // Distinct per call without relying on randomness in assertions.
  static std::atomic<uint64_t> counter{1};
  Nonce n{};
  uint64_t v = counter.fetch_add(1);
  for (std::size_t i = 0; i < 8; ++i) n[i] = static_cast<uint8_t>(v >> (8 * i));
  n[11] = 0x5a;
  return n;
}

// The body a client posts: `plaintext` sealed as a request on `path`.
inline std::string sealed_request(const Key& branch_key, std::string_view path,
                                  std::string_view device, int64_t ts, std::string_view plaintext,
                                  Nonce nonce = fresh_nonce()) {
  Envelope e = seal_message(route_key(branch_key, path, device), nonce, kRequestLabel, path, device,
                            ts, plaintext).value();
  return core::write_json(to_json(e));
}

// A reply body opened the way a client does; null when it does not open.
inline core::Json open_reply(const Key& branch_key, std::string_view path, std::string_view device,
                             std::string_view body) {
  auto e = parse_envelope(body);
  if (!e) return nullptr;
  auto plain = open_message(route_key(branch_key, path, device), *e, kReplyLabel, path);
  if (!plain) return nullptr;
  auto v = core::parse_json(*plain);
  return v ? *v : core::Json(nullptr);
}

}  // namespace vokar::hub::testing
