/*
 * Decides whether a window may run a command by comparing permission names built from the
 * command's name. The standard table and the check build these names with the same helpers, so the
 * two spellings cannot drift apart. A window that no capability lists is refused.
 */
#include "bridge/acl.h"

#include <algorithm>

namespace vokar::bridge {
namespace {
// Commands that differ only in "_" and "-" share one permission.
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}
}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission(std::string_view command) { return "deny-" + dashed(command); }

Acl::Acl(std::vector<Capability> capabilities) : capabilities_(std::move(capabilities)) {}

Acl Acl::standard(std::span<const Command> commands) {
  Capability cap{"default", {"main", "customer-display"}, {}};
  for (const Command& c : commands) cap.permissions.push_back(allow_permission(c.name));
  return Acl({std::move(cap)});
}

bool Acl::allows(std::string_view window, std::string_view command) const {
  const std::string allow = allow_permission(command);
  const std::string deny = deny_permission(command);
  bool allowed = false;
  for (const Capability& cap : capabilities_) {
    if (std::find(cap.windows.begin(), cap.windows.end(), window) == cap.windows.end()) continue;
    for (const std::string& p : cap.permissions) {
      // A deny ends the search at once, while an allow is only noted, because a later permission
      // or capability may still deny.
      if (p == deny) return false;
      if (p == allow) allowed = true;
    }
  }
  return allowed;
}

}  // namespace vokar::bridge
