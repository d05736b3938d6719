// The permission layer: which window may invoke which command.
//
// The permission table holds, for every command, "allow-" and "deny-"
// followed by its name with "-" for "_" (allow-local-store-query). A
// capability grants permissions to windows by label; the host's one
// capability grants every allow- permission to "main" and
// "customer-display". A command is allowed for a window when a capability
// for that window grants its allow- permission and none grants its deny-.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"

namespace vokar::bridge {

std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

class Acl {
 public:
  explicit Acl(std::vector<Capability> capabilities);

  // The host's capability over `commands`, for "main" and "customer-display".
  static Acl standard(std::span<const Command> commands);

  bool allows(std::string_view window, std::string_view command) const;

 private:
  std::vector<Capability> capabilities_;
};

}  // namespace vokar::bridge
