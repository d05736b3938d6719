// The floor devices' own keys.
#include "hub/peer_keys.h"

#include <algorithm>

#include "core/base64.h"
#include "core/text.h"

namespace vokar::hub {

namespace crypto = platform::crypto;

namespace {

// Gives nothing both for text that is not Base64 and for a wrong length. The decoded bytes are
// wiped in either case, a wrong length included.
std::optional<crypto::Key> decode_own_key(std::string_view key_b64) {
  auto bytes = core::base64_decode(key_b64, core::Base64Trim::kWhiteSpace);
  if (!bytes) return std::nullopt;
  std::optional<crypto::Key> key;
  if (bytes->size() == crypto::Key{}.size()) {
    key.emplace();
    std::copy(bytes->begin(), bytes->end(), key->begin());
  }
  crypto::wipe(*bytes);
  return key;
}

void wipe_all(OwnKeyTable& keys) {
  for (auto& [device, key] : keys) crypto::wipe(key);
  keys.clear();
}

}  // namespace

// Peers without any key stay in the list; only a key that is given and cannot be decoded removes
// its peer.
std::vector<Peer> peers_with_usable_keys(std::vector<Peer> peers) {
  std::erase_if(peers, [](const Peer& p) { return p.key_b64 && !decode_own_key(*p.key_b64); });
  return peers;
}

OwnKeyTable own_keys(const std::vector<Peer>& peers) {
  OwnKeyTable out;
  for (const Peer& p : peers) {
    if (!core::is_device_id(p.device)) continue;
    // For one device listed with key A, then without a key, then with key B, the table holds A,
    // then nothing, then B.
    std::optional<crypto::Key> key = p.key_b64 ? decode_own_key(*p.key_b64) : std::nullopt;
    if (key) {
      out.insert_or_assign(p.device, *key);
      crypto::wipe(*key);
    } else if (auto it = out.find(p.device); it != out.end()) {
      crypto::wipe(it->second);
      out.erase(it);
    }
  }
  return out;
}

PeerKeys::~PeerKeys() {
  std::lock_guard lock(mu_);
  wipe_all(keys_);
}

std::size_t PeerKeys::replace(OwnKeyTable keys, bool derived_allowed,
                              const std::function<std::size_t()>& replace_peers) {
  std::lock_guard replacing(replacing_mu_);
  {
    std::lock_guard lock(mu_);
    // Copied and not moved, because `keys` is needed whole for the final swap. Until then the
    // table holds old and new devices together, a device in both already under its new key.
    for (const auto& [device, key] : keys) keys_.insert_or_assign(device, key);
    derived_allowed_ = derived_allowed;
  }
  // Called with mu_ released, so lookups go on meanwhile. It must not call replace() itself, which
  // would wait for replacing_mu_ forever.
  std::size_t count = replace_peers();
  std::lock_guard lock(mu_);
  wipe_all(keys_);
  keys_ = std::move(keys);
  return count;
}

// Gives a copy, so that the lock need not be held while the key is used; wiping that copy is up to
// the caller.
std::optional<crypto::Key> PeerKeys::find(std::string_view device) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(device);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

bool PeerKeys::derived_allowed() const {
  std::lock_guard lock(mu_);
  return derived_allowed_;
}

std::size_t PeerKeys::size() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

}  // namespace vokar::hub
