// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "platform/http_client.h"

namespace vokar::platform {
namespace {

// These deleters let unique_ptr release libcurl's handles and lists on every return path, early
// errors included.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Copies one part out of the parsed URL and frees libcurl's own string. A part that is absent or
// cannot be read gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

// What the callbacks gather during one transfer. libcurl holds a plain pointer to it, and
// on_progress points at the caller's function, so both must stay in place until curl_easy_perform
// returns.
struct Collected {
  std::size_t max_bytes = kMaxResponseBytes;
  std::string body;
  bool too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;
  const std::function<void(uint64_t, uint64_t)>* on_progress = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t bytes = size * count;
  // A body of exactly max_bytes still passes. The flag is needed because libcurl reports the
  // refused chunk as a mere write error, which the callers could not tell from other failures.
  if (c->body.size() + bytes > c->max_bytes) {
    c->too_large = true;
    return 0;  // ends the transfer
  }
  c->body.append(data, bytes);
  return bytes;
}

// Splits at the first colon, so a value such as 10:20 stays whole, and repeated names stay
// separate entries in the order received. Lines without a colon, such as the blank one that ends
// the headers, are skipped but still counted as taken, since a smaller count would abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    c->headers.clear();  // a new response (after 100 Continue)
    return bytes;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    c->headers.emplace_back(ascii_lower(std::string(core::trim(line.substr(0, colon)))),
                            std::string(core::trim(line.substr(colon + 1))));
  }
  return bytes;
}

// libcurl also calls this before data flows, hence the test for now > 0. A total of 0 passed on
// means that the length is not known; returning 0 lets the transfer continue.
int on_transfer_info(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* c = static_cast<Collected*>(user);
  if (c->on_progress && *c->on_progress && now > 0)
    (*c->on_progress)(static_cast<uint64_t>(now), static_cast<uint64_t>(total > 0 ? total : 0));
  return 0;
}

// Global set-up must happen once before other libcurl use, and the once_flag keeps this true when
// several threads start requests together.
void init_curl() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The settings every transfer shares: the URL as parsed (no second parser
// to disagree), http and https only, no signals, loopback never proxied,
// time limits, and the bounded body and header collection.
void common_options(CURL* c, CURLU* url, Collected& collected, long timeout_ms, long connect_ms) {
  // The handle borrows the parsed URL. Both callers declare url before easy, so that it is
  // destroyed after the handle that uses it.
  curl_easy_setopt(c, CURLOPT_CURLU, url);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Connecting gets no more time than the whole transfer: with 3000 ms in all and 10000 ms for
  // connecting, the limit is 3000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, connect_ms));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collected);
}

}  // namespace

// Checks the parsed address first, then sends one request and collects the answer. A status such
// as 404 is a normal response here; an error means that the request was refused, could not be
// prepared, failed in transfer or brought too large a body.
Expected<HttpResponse> http_fetch(const HttpRequest& request, const ApiServers& servers) {
  init_curl();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::optional<UrlTarget> target;
  // If the address does not parse, target stays empty and check_http_request is told so.
  if (url && curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK) {
    target.emplace();
    target->scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME, 0).value_or(""));
    target->host = ascii_lower(url_part(url.get(), CURLUPART_HOST, 0).value_or(""));
    // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so https without
    // a port gives 443. A value outside 1 to 65535 becomes 0.
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    int port_number = port ? std::atoi(port->c_str()) : 0;
    target->port = port_number > 0 && port_number <= 65535 ? static_cast<uint16_t>(port_number) : 0;
  }
  if (auto checked = check_http_request(request, target, servers); !checked) return unexpected(checked.error());

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return unexpected(std::string("The request could not be prepared."));
  CURL* c = easy.get();
  Collected collected;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // Appending returns the head of the list, which is the same pointer as before unless the list
    // was empty. The old pointer is therefore released, not freed, before next is stored; on
    // failure the old list is intact and its owner frees it.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return unexpected(std::string("The request could not be prepared."));
    (void)headers.release();
    headers.reset(next);
  }
  // libcurl reads 0 as no limit, so the least value is 1 ms; 300000 would be cut to 120000, two
  // minutes.
  long timeout = static_cast<long>(std::clamp<long long>(request.timeout.count(), 1, 120000));
  common_options(c, url.get(), collected, timeout, 10000L);
  // A redirect comes back as the response itself, because its target has not been through
  // check_http_request.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    // NOBODY makes libcurl expect no body; merely naming the method HEAD would leave it waiting
    // for one.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The explicit size lets the body contain NUL bytes. POSTFIELDS does not copy, so request.body
    // must live until the transfer ends, and it switches the method to POST, which is why GET is
    // named again below.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  }
  CURLcode result = curl_easy_perform(c);
  // Tested before result, since the abort from on_body also shows up there as a failure.
  if (collected.too_large)
    return unexpected("The answer from " + request.url + " is larger than the point of sale accepts.");
  if (result != CURLE_OK)
    return unexpected("The request to " + request.url + " failed: " + curl_easy_strerror(result) + ".");
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(collected.headers);
  response.body = std::move(collected.body);
  return response;
}

// Unlike http_fetch, takes no server list and can follow redirects. Its error says separately
// whether the size limit was the cause.
Expected<HttpResponse, DownloadError> http_download(const Download& download) {
  init_curl();
  auto fail = [&](std::string text, bool too_large = false) {
    return unexpected(DownloadError{too_large, std::move(text)});
  };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, download.url.c_str(), 0) != CURLUE_OK)
    return fail("The address " + download.url + " is not a valid web address.");
  std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME, 0).value_or(""));
  if (scheme != "http" && scheme != "https")
    return fail("The address " + download.url + " is not a web address.");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("The request could not be prepared.");
  CURL* c = easy.get();
  Collected collected;
  collected.max_bytes = download.max_bytes;
  collected.on_progress = &download.on_progress;
  // Raised to at least 1 ms for the same reason as in http_fetch, but with no upper cap.
  long timeout = static_cast<long>(std::max<long long>(download.timeout.count(), 1));
  common_options(c, url.get(), collected, timeout,
                 static_cast<long>(std::max<long long>(download.connect_timeout.count(), 1)));
  // With max_redirects at 0 a redirect is returned as the response; with 3, a fourth redirect
  // makes the transfer fail.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, download.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, download.max_redirects);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A length announced beyond the bound ends the transfer before the body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download.max_bytes));
  // Less than one byte per second over stall_limit ends the transfer, so a dead connection need
  // not use up the whole timeout.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(download.stall_limit.count()));
  if (download.on_progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &collected);
    // libcurl leaves the progress callback uncalled unless NOPROGRESS is switched off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode result = curl_easy_perform(c);
  // The limit can be hit in two ways: on_body counts too many bytes, or libcurl itself stops at
  // the announced length.
  if (collected.too_large || result == CURLE_FILESIZE_EXCEEDED)
    return fail("The answer from " + download.url + " is larger than the point of sale accepts.", true);
  if (result != CURLE_OK)
    return fail("The request to " + download.url + " failed: " + curl_easy_strerror(result) + ".");
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.headers = std::move(collected.headers);
  response.body = std::move(collected.body);
  return response;
}

}  // namespace vokar::platform
