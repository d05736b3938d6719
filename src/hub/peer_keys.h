// The floor devices' own keys.
//
// A kitchen screen holds the branch key, so any key derived from it for a
// device id is one the screen can derive too. A floor device (a waiter's
// phone or tablet, which acts in a user's name through "/v1/rpc") is
// therefore given a random 32-byte key of its own when it is paired: the
// till hands it to the hub in the device's Peer record (`key_b64`), and
// the hub opens that device's requests and seals its replies under that
// key only. A key derived from the branch key for such a device id never
// opens anything.
//
// Devices paired before keys of their own existed have none. While the
// till allows it (lan_hub_set_peers' `derived_floor_keys`, true unless
// given false) their relayed calls still go through under the derived
// key; once it is turned off, a relayed call that did not open under the
// caller's own key is refused "not_paired". Kitchen screens, order boards
// and other tills keep the branch-derived keys for their routes.
//
// The table has a lock of its own, never held together with another hub
// lock (replace() serialises whole replacements with a second one, taken
// before the relay lock). Keys are wiped when they leave it; they are never logged or
// written to the state file.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/records.h"
#include "platform/crypto.h"

namespace vokar::hub {

using OwnKeyTable = std::map<std::string, platform::crypto::Key, std::less<>>;

// lan_hub_set_peers' first step: a peer whose `key_b64` is given but is
// not standard Base64 (white space around it allowed) of exactly 32 bytes
// is left out, so that a device meant to have its own key is never
// served under a derived one.
std::vector<Peer> peers_with_usable_keys(std::vector<Peer> peers);

// The own keys of `peers` (already through peers_with_usable_keys) by
// device; a later peer with the same device decides, as for the peer
// table, so a later one without a key takes the key away. Peers whose
// device breaks the device-id rule are left out.
OwnKeyTable own_keys(const std::vector<Peer>& peers);

class PeerKeys {
 public:
  PeerKeys() = default;
  PeerKeys(const PeerKeys&) = delete;
  PeerKeys& operator=(const PeerKeys&) = delete;
  ~PeerKeys();

  // lan_hub_set_peers: the new keys go in (the old ones kept) and the
  // overlap is set, then `replace_peers` puts the new peer table in place,
  // then every key not in `keys` goes. So no device is served under a
  // derived key while the peer table already or still counts it as one
  // with its own. Replacements run one at a time (a lock of their own,
  // taken before the relay lock that `replace_peers` takes); gives what
  // `replace_peers` gave.
  std::size_t replace(OwnKeyTable keys, bool derived_allowed,
                      const std::function<std::size_t()>& replace_peers);

  std::optional<platform::crypto::Key> find(std::string_view device) const;
  // Whether a relayed call may still come under a key derived from the
  // branch key (the overlap for devices paired before own keys).
  bool derived_allowed() const;
  std::size_t size() const;

 private:
  std::mutex replacing_mu_;
  mutable std::mutex mu_;
  OwnKeyTable keys_;
  bool derived_allowed_ = true;
};

}  // namespace vokar::hub
