/*
 * Decides whether a web interface request may go out, without sending it. check_http_request takes
 * the address as the transport parsed it, asks http_scope_allows about scheme, host and port, then
 * looks at the method and headers. The first failed test ends the check with its own sentence as
 * the error.
 */
#include "platform/http_client.h"

#include <algorithm>

namespace vokar::platform {

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool http_scope_allows(const UrlTarget& t, const ApiServers& servers) {
  if (t.scheme == "http" && t.port == kHubPort && !t.host.empty()) return true;
  if (t.scheme == "http" && t.port == 8000 && (t.host == "127.0.0.1" || t.host == "localhost")) return true;
  // Hosts are compared exactly, so the target's must already be in lower case; just the configured
  // names are lowered here. An empty server name matches nothing.
  if (t.scheme == "https" && t.port == 443 && !t.host.empty())
    return (!servers.production.empty() && t.host == ascii_lower(servers.production)) ||
           (!servers.staging.empty() && t.host == ascii_lower(servers.staging));
  return false;
}

Status check_http_request(const HttpRequest& request, const std::optional<UrlTarget>& target,
                          const ApiServers& servers) {
  if (!target) return unexpected("The address " + request.url + " is not a valid web address.");
  if (target->port == 0 || !http_scope_allows(*target, servers))
    return unexpected("The address " + request.url + " is not one the point of sale may reach.");
  static const char* const kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
  if (std::none_of(std::begin(kMethods), std::end(kMethods),
                   [&](const char* m) { return request.method == m; }))
    return unexpected("The request method " + request.method + " is not supported.");
  // A line break in a name or value would let it start another header line.
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      return unexpected("The request header " + name + " is not valid.");
  }
  return {};
}

}  // namespace vokar::platform
