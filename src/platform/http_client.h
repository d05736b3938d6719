// The HTTP client of the web interface, limited to the addresses a page of
// the product may reach through the host:
//   - the development API server on the loopback interface, port 8000
//     (http://127.0.0.1:8000/..., http://localhost:8000/...);
//   - the product's production and staging API servers (https, default port);
//   - any host at all on the kitchen hub's port 47321 (plain http).
// Redirects are not followed (a redirect could leave that scope); the
// answer of a redirect is returned as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.h"
#include "platform/web_content.h"

namespace vokar::platform {

inline constexpr uint16_t kHubPort = 47321;
inline constexpr std::size_t kMaxResponseBytes = 16u << 20;

struct UrlTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
  uint16_t port = 0;   // the scheme's default when the URL names none
};

bool http_scope_allows(const UrlTarget& target, const ApiServers& servers);

// The origin of a back office address as the web interface gives it:
// "https://" and a host with an optional port, or "http://" for a host of
// the loopback interface only (a till's credential never crosses the shop's
// network in the clear); an optional "/" at the end, nothing else (no path,
// user, query or fragment). Host names are lower-cased.
std::optional<UrlTarget> parse_office_origin(std::string_view origin);

struct HttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
};

// Performs the request when its URL is in scope; the failure is a sentence
// for the shop assistant. (linux/http_client_curl.cpp: libcurl;
// windows/http_client_winhttp.cpp: WinHTTP.)
Expected<HttpResponse> http_fetch(const HttpRequest& request, const ApiServers& servers);

// Shared by both transports. The URL as the transport parsed it (nullopt:
// not a URL; port 0: no valid port) must be in scope, the method one of the
// usual seven and every header name and value free of line breaks.
Status check_http_request(const HttpRequest& request, const std::optional<UrlTarget>& target,
                          const ApiServers& servers);
std::string ascii_lower(std::string text);
// A GET of the updater (app/updater.h): the update servers fixed at build
// time and the package address their signed answer names. The web
// interface's scope does not apply to these, but only http and https are
// spoken (redirects included), and every transfer is bounded in time and
// size.
struct Download {
  std::string url;
  std::chrono::milliseconds timeout{10000};  // the whole transfer
  std::chrono::milliseconds connect_timeout{10000};
  // A transfer slower than one byte a second for this long ends early.
  std::chrono::seconds stall_limit{30};
  std::size_t max_bytes = 1u << 20;
  long max_redirects = 0;
  // Called as the body arrives, on the calling thread: bytes so far and the
  // announced length (0 when the server did not say).
  std::function<void(uint64_t received, uint64_t total)> on_progress;
};

struct DownloadError {
  bool too_large = false;  // the body exceeded max_bytes (or announced more)
  std::string text;        // a sentence naming the address and the reason
};

Expected<HttpResponse, DownloadError> http_download(const Download& download);

}  // namespace vokar::platform
