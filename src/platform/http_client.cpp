/*
 * Decides which addresses and requests the web interface's HTTP client accepts, before any
 * transfer starts. The request check takes the target as the transport parsed it, matches it
 * against the scope, then looks at the method and headers. The scope in turn parses the configured
 * office address with the same strict reader that limits plain http to loopback hosts. Nothing
 * here keeps state, and host comparisons rely on lower-cased names.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <string>

namespace vokar::platform {

std::string ascii_lower(std::string text) {
  // Changes A to Z only, whatever the locale: 'A' is 65 and becomes 97, while bytes of a UTF-8
  // sequence stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

namespace {

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    i = end + 1;
  }
  return parts == 4;
}

}  // namespace

std::optional<UrlTarget> parse_office_origin(std::string_view origin) {
  UrlTarget t;
  std::string_view rest;
  if (origin.starts_with("https://")) {
    t.scheme = "https";
    t.port = 443;
    rest = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    t.scheme = "http";
    t.port = 80;
    rest = origin.substr(7);
  } else {
    return std::nullopt;
  }
  // Drops one slash only. What remains of a path, query or user name then fails the port digits or
  // the character check below.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  std::size_t colon = rest.rfind(':');
  // A colon with a bracket after it belongs to an IPv6 address: "[::1]" keeps the default port,
  // while "[::1]:8443" splits at its last colon.
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int port = std::stoi(std::string(digits));
    if (port < 1 || port > 65535) return std::nullopt;
    t.port = static_cast<uint16_t>(port);
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  const bool bracketed = host.front() == '[';
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || (bracketed && (c == ':' || c == '[' || c == ']'));
    if (!ok) return std::nullopt;
  }
  if (bracketed && host.back() != ']') return std::nullopt;
  t.host = ascii_lower(std::string(host));
  // Tested on the lower-cased host, since the loopback names are compared exactly; "LOCALHOST"
  // therefore passes.
  if (t.scheme == "http" && !loopback_host(t.host)) return std::nullopt;
  return t;
}

bool http_scope_allows(const UrlTarget& t, const ApiServers& servers) {
  if (!servers.office.empty()) {
    auto office = parse_office_origin(servers.office);
    // Scheme, host and port must all agree, so an office on port 8443 does not open port 443 of
    // the same host. An office address that does not parse adds nothing, and the fixed rules below
    // still apply.
    if (office && t.scheme == office->scheme && t.host == office->host && t.port == office->port) return true;
  }
  if (t.scheme == "http" && t.port == kHubPort && !t.host.empty()) return true;
  if (t.scheme == "http" && t.port == 8000 && (t.host == "127.0.0.1" || t.host == "localhost")) return true;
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
  // The comparison is case-sensitive: "get" is refused.
  if (std::none_of(std::begin(kMethods), std::end(kMethods),
                   [&](const char* m) { return request.method == m; }))
    return unexpected("The request method " + request.method + " is not supported.");
  for (const auto& [name, value] : request.headers) {
    // A line break inside a name or value would end the header early and start another one in the
    // request.
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      return unexpected("The request header " + name + " is not valid.");
  }
  return {};
}

}  // namespace vokar::platform
