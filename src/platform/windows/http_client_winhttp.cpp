// The HTTP client over WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/text.h"
#include "platform/http_client.h"
#include "platform/windows/win_text.h"

namespace vokar::platform {
namespace {

// Sends one blocking HTTP request through WinHTTP and returns the status, the headers and a body
// of bounded size. Both entry points split the URL with parse_url, open a session, a connection
// and a request in that order, send, wait for the response, read its headers and then loop over
// the body. http_fetch puts the request through check_http_request before it opens anything;
// http_download is a plain GET with an overall deadline and progress reports. No state outlives a
// call: the handles sit in unique_ptrs, so early returns close them too, the request first and the
// session last.
struct InternetDeleter {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetDeleter>;

// The URL's scheme, host and port as WinHTTP reads it, with the path and
// query that the request goes to.
struct ParsedUrl {
  UrlTarget target;
  // Kept as WinHTTP reported it and passed to WinHttpConnect, while target.host is the lower-case,
  // bracketed form used for the check.
  std::wstring host;
  std::wstring path;
  bool secure = false;
};

std::optional<ParsedUrl> parse_url(const std::string& url) {
  std::wstring wide = win::to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl for a pointer into the input instead
  // of a copy. The parts therefore point into `wide`, which must stay unchanged until they have
  // been assigned below.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
    return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  ParsedUrl out;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  out.target.scheme = out.secure ? "https" : "http";
  out.target.host = ascii_lower(win::to_utf8(out.host));
  // The port is a separate component, so a colon here means an IPv6 literal: "::1" becomes
  // "[::1]".
  if (out.target.host.find(':') != std::string::npos) out.target.host = "[" + out.target.host + "]";
  // WinHTTP fills in the scheme's default port, 80 or 443, when the URL names none.
  out.target.port = parts.nPort;
  return out;
}

// Callers pass GetLastError() as an argument, so the code is read before the string work here can
// change it.
std::string failure(const std::string& url, DWORD code) {
  return "The request to " + url + " failed: " + win::error_text(code) + ".";
}

// "Name: value" lines after the status line, names in lower case.
std::vector<std::pair<std::string, std::string>> parse_headers(const std::string& raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  // The first line break ends the status line. Without one there are no headers and the loop is
  // skipped.
  std::size_t start = raw.find("\r\n");
  while (start != std::string::npos) {
    start += 2;
    std::size_t end = raw.find("\r\n", start);
    std::string_view line(raw.data() + start, (end == std::string::npos ? raw.size() : end) - start);
    if (auto colon = line.find(':'); colon != std::string_view::npos)
      headers.emplace_back(ascii_lower(std::string(core::trim(line.substr(0, colon)))),
                           std::string(core::trim(line.substr(colon + 1))));
    start = end;
  }
  return headers;
}

// The status and headers of a received response.
bool read_status_and_headers(HINTERNET req, HttpResponse& response) {
  DWORD status = 0;
  DWORD size = sizeof status;
  // The number flag makes WinHTTP write a DWORD instead of text. On failure the caller reads
  // GetLastError(), so nothing may come between.
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return false;
  response.status = static_cast<long>(status);
  size = 0;
  // This call is meant to fail: with no buffer it only reports the needed size, in bytes, through
  // `size`.
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      // On success `size` no longer counts the terminating null, so the resize cuts it off the
      // text.
      raw.resize(size / sizeof(wchar_t));
      response.headers = parse_headers(win::to_utf8(raw));
    }
  }
  return true;
}

}  // namespace

Expected<HttpResponse> http_fetch(const HttpRequest& request, const ApiServers& servers) {
  auto url = parse_url(request.url);
  std::optional<UrlTarget> target;
  if (url) target = url->target;
  // An unparsable URL arrives here as an empty target. The code below dereferences `url` without
  // another test and so depends on this check refusing such a request.
  if (auto checked = check_http_request(request, target, servers); !checked) return unexpected(checked.error());

  Internet session(WinHttpOpen(L"VokarStand", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return unexpected(std::string("The request could not be prepared."));
  // Zero would mean no time limit to WinHTTP, hence the lower bound of 1 ms. A timeout of 300000
  // ms is cut to 120000.
  int timeout = static_cast<int>(std::clamp<long long>(request.timeout.count(), 1, 120000));
  // The limits are for name resolution, connecting, sending and receiving, in that order. Each
  // applies to its own step, so the whole request can take longer than `timeout`.
  WinHttpSetTimeouts(session.get(), timeout, std::min(timeout, 10000), timeout, timeout);
  Internet connection(WinHttpConnect(session.get(), url->host.c_str(), url->target.port, 0));
  if (!connection) return unexpected(failure(request.url, GetLastError()));
  std::wstring method = win::to_wide(request.method);
  Internet req(WinHttpOpenRequest(connection.get(), method.c_str(), url->path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return unexpected(failure(request.url, GetLastError()));
  // A redirect could leave the scope: its answer is returned as it is.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += win::to_wide(name + ": " + value + "\r\n");
  // A named object gives the reference below something that lives until the request has been sent.
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  // WinHTTP takes lengths as DWORD; a larger body would be cut short by the casts below.
  if (body.size() > 0xFFFFFFFFu) return unexpected(std::string("The request could not be prepared."));
  // A header length of -1 tells WinHTTP to measure the zero-terminated text. The body goes out
  // with this call, so its length is also the total length.
  if (!WinHttpSendRequest(req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(req.get(), nullptr))
    return unexpected(failure(request.url, GetLastError()));

  HttpResponse response;
  if (!read_status_and_headers(req.get(), response)) return unexpected(failure(request.url, GetLastError()));
  // An answer to HEAD has headers but no body, even if it states a content length.
  if (request.method == "HEAD") return response;
  for (;;) {
    char chunk[16384];
    DWORD got = 0;
    if (!WinHttpReadData(req.get(), chunk, sizeof chunk, &got)) return unexpected(failure(request.url, GetLastError()));
    if (got == 0) break;
    // Tested before appending, so the body never grows past the bound; one of exactly
    // kMaxResponseBytes is accepted.
    if (response.body.size() + got > kMaxResponseBytes)
      return unexpected("The answer from " + request.url + " is larger than the point of sale accepts.");
    response.body.append(chunk, got);
  }
  return response;
}

Expected<HttpResponse, DownloadError> http_download(const Download& download) {
  // `too_large` lets the caller tell an oversized answer from every other failure, which leaves it
  // false.
  auto fail = [&](std::string text, bool too_large = false) {
    return unexpected(DownloadError{too_large, std::move(text)});
  };
  auto url = parse_url(download.url);
  if (!url) return fail("The address " + download.url + " is not a web address.");

  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = Clock::now() + std::max(download.timeout, std::chrono::milliseconds(1));
  // Clamps to 1 or more because WinHTTP reads 0 as no limit, and to the largest int because its
  // timeouts are ints.
  auto ms = [](auto d) {
    return static_cast<int>(std::clamp<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count(),
                                                  1, 0x7FFFFFFF));
  };
  // WinHTTP limits each step, not the transfer: a step may take at most what
  // is left of the whole and never longer than the stall limit.
  const int stall = ms(std::chrono::duration_cast<std::chrono::milliseconds>(download.stall_limit));
  const int whole = ms(download.timeout);
  Internet session(WinHttpOpen(L"VokarStand", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("The request could not be prepared.");
  // With a timeout of 60 s, a connect limit of 10 s and a stall limit of 15 s, this sets 60000,
  // 10000, 15000 and 15000.
  WinHttpSetTimeouts(session.get(), whole, std::min(whole, ms(download.connect_timeout)), std::min(whole, stall),
                     std::min(whole, stall));
  Internet connection(WinHttpConnect(session.get(), url->host.c_str(), url->target.port, 0));
  if (!connection) return fail(failure(download.url, GetLastError()));
  Internet req(WinHttpOpenRequest(connection.get(), L"GET", url->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, url->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return fail(failure(download.url, GetLastError()));
  // With redirects off, a 3xx answer comes back to the caller like any other status.
  if (download.max_redirects <= 0) {
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  } else {
    // WinHTTP speaks http and https only and never follows https to http.
    DWORD redirects = static_cast<DWORD>(download.max_redirects);
    WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  }
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.get(), nullptr))
    return fail(failure(download.url, GetLastError()));
  HttpResponse response;
  if (!read_status_and_headers(req.get(), response)) return fail(failure(download.url, GetLastError()));
  const std::string too_large = "The answer from " + download.url + " is larger than the point of sale accepts.";
  // Stays 0 when no length is announced or it is not a number, so on_progress gets 0 for an
  // unknown total.
  uint64_t announced = 0;
  for (const auto& [name, value] : response.headers) {
    if (name != "content-length") continue;
    announced = std::strtoull(value.c_str(), nullptr, 10);
    // A length announced beyond the bound ends the transfer before the body.
    if (announced > download.max_bytes) return fail(too_large, true);
  }
  for (;;) {
    // Checked between reads only; the receive timeout bounds a read that has already begun.
    if (Clock::now() >= deadline) return fail("The request to " + download.url + " failed: it took too long.");
    char chunk[16384];
    DWORD got = 0;
    if (!WinHttpReadData(req.get(), chunk, sizeof chunk, &got)) return fail(failure(download.url, GetLastError()));
    if (got == 0) break;
    // The announced length may be missing or wrong, so the bytes that really arrive are counted as
    // well.
    if (response.body.size() + got > download.max_bytes) return fail(too_large, true);
    response.body.append(chunk, got);
    if (download.on_progress) download.on_progress(response.body.size(), announced);
  }
  return response;
}

}  // namespace vokar::platform
