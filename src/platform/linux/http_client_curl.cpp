// The HTTP client over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "platform/http_client.h"

namespace vokar::platform {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out = value;
  curl_free(value);
  return out;
}

struct Collected {
  std::string body;
  bool too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Collected*>(user);
  size_t bytes = size * count;
  if (c->body.size() + bytes > kMaxResponseBytes) {
    c->too_large = true;
    return 0;  // ends the transfer
  }
  c->body.append(data, bytes);
  return bytes;
}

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

}  // namespace

Expected<HttpResponse> http_fetch(const HttpRequest& request, const ApiServers& servers) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::optional<UrlTarget> target;
  if (url && curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) == CURLUE_OK) {
    target.emplace();
    target->scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME, 0).value_or(""));
    target->host = ascii_lower(url_part(url.get(), CURLUPART_HOST, 0).value_or(""));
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
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return unexpected(std::string("The request could not be prepared."));
    (void)headers.release();
    headers.reset(next);
  }
  // The URL parsed above is the one requested: no second parser to disagree.
  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  long timeout = static_cast<long>(std::clamp<long long>(request.timeout.count(), 1, 120000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout, 10000L));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &collected);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  }
  CURLcode result = curl_easy_perform(c);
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

}  // namespace vokar::platform
