/*
 * Finds embedded web files by request path, unpacks them with Brotli and picks their media type;
 * it also resolves relative paths below a folder on disk. Both lookups pass the path through the
 * same normalising step first, so they agree on which paths are refused. The rest builds the
 * content security policy from the API hosts and tests whether a URI lies under one of two base
 * addresses. Nothing here keeps state between calls.
 */
#include "platform/web_content.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace vokar::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes and normalises a request path; nullopt for anything that
// could name a file outside the bundle.
std::optional<std::string> normalise(std::string_view path) {
  // Cut before decoding, so an encoded %3F or %23 stays part of the file name.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Both hex digits must be present: "a%4" is refused, not taken literally.
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Splitting works on the decoded text, so "%2e%2e%2fx" is seen as "../x" and refused. Decoding
  // happens once: "%252e" becomes the plain name "%2e". The parts are views into decoded, which
  // must stay unchanged until they are joined.
  std::vector<std::string_view> parts;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty and "." parts vanish, so "//a/./b/" becomes "a/b" and "/" becomes the empty string.
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find('\\') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return std::nullopt;
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

const EmbeddedFile* exact(std::span<const EmbeddedFile> files, std::string_view path) {
  // A binary search: files must be sorted by path in string_view order, or entries that exist
  // would be missed.
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

// Tries the path itself, then an index page in a folder of that name, then a page with ".html"
// added: "/docs" looks for "docs", "docs/index.html" and "docs.html". The result points into files
// and is null when nothing matches.
const EmbeddedFile* find_web_file(std::span<const EmbeddedFile> files, std::string_view request_path) {
  auto path = normalise(request_path);
  if (!path) return nullptr;
  if (path->empty()) return exact(files, "index.html");
  if (const EmbeddedFile* f = exact(files, *path)) return f;
  if (const EmbeddedFile* f = exact(files, *path + "/index.html")) return f;
  // Only the last part is tested for a dot, so "v1.2/about" can still find "v1.2/about.html" while
  // a missing "app.js" fails at once.
  auto last = path->rfind('/');
  std::string_view name = std::string_view(*path).substr(last == std::string::npos ? 0 : last + 1);
  if (name.find('.') == std::string_view::npos) return exact(files, *path + ".html");
  return nullptr;
}

std::optional<std::filesystem::path> file_under(const std::filesystem::path& folder,
                                                std::string_view relative) {
  namespace fs = std::filesystem;
  // Checked before normalising, which would drop a leading slash and turn an absolute path into a
  // relative one.
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\') return std::nullopt;
  auto path = normalise(relative);
  if (!path || path->empty()) return std::nullopt;
  std::error_code ec;
  // Resolves links in the folder, which must exist, so that both sides of the comparison below are
  // in resolved form.
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // Links in the part that exists are followed, so one leading out of the folder shows up in the
  // comparison. The target itself need not exist; callers have to handle that when opening it.
  const fs::path target = fs::weakly_canonical(base / *path, ec);
  if (ec) return std::nullopt;
  // Component by component: "/pages-other" is not under "/pages".
  auto [in_base, in_target] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  // The first test fails a target that does not begin with the whole base, the second one that is
  // the folder itself.
  if (in_base != base.end() || in_target == target.end()) return std::nullopt;
  return target;
}

Expected<std::string> decompress_web_file(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written. Longer content
  // makes the decoder fail; shorter content is caught by the size comparison.
  std::size_t decoded = file.raw_size;
  auto* target = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(file.size, file.data, &decoded, target) != BROTLI_DECODER_RESULT_SUCCESS)
    return unexpected("the embedded file " + std::string(file.path) + " is damaged");
  if (decoded != file.raw_size)
    return unexpected("the embedded file " + std::string(file.path) + " has the wrong size");
  return out;
}

std::string_view media_type(std::string_view path) {
  // The dot in each extension keeps ".js" from matching "x.mjs", so the order is free. Matching is
  // case-sensitive. The array size must equal the number of rows: a spare empty row would match
  // every path and give an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".avif", "image/avif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes)
    if (ends_with(path, extension)) return type;
  return "application/octet-stream";
}

#ifndef VOKAR_API_PRODUCTION_HOST
// A build may define either host itself; these values apply only when it does not.
#define VOKAR_API_PRODUCTION_HOST "api.vokarstand.app"
#endif
#ifndef VOKAR_API_STAGING_HOST
#define VOKAR_API_STAGING_HOST "api-staging.vokarstand.app"
#endif

ApiServers configured_api_servers() { return {VOKAR_API_PRODUCTION_HOST, VOKAR_API_STAGING_HOST}; }

std::string content_security_policy(const ApiServers& servers) {
  // Each non-empty host adds an https and a wss source, so both requests and web sockets can reach
  // it; an empty host adds nothing.
  std::string connect = "connect-src 'self' http://127.0.0.1:8000 ws://127.0.0.1:8000 "
                        "http://localhost:8000 ws://localhost:8000";
  for (const std::string& host : {servers.production, servers.staging})
    if (!host.empty()) connect += " https://" + host + " wss://" + host;
  // Fetch kinds without a directive of their own fall back to default-src. Inline code is allowed
  // for styles but not for scripts.
  return "default-src 'self'; " + connect +
         "; img-src 'self' data: blob: https: http://127.0.0.1:9000 http://localhost:9000"
         "; style-src 'self' 'unsafe-inline'; script-src 'self'; font-src 'self' data:";
}

bool trusted_page(std::string_view uri, std::string_view origin, std::string_view dev_server) {
  auto under = [&](std::string_view base) {
    return !base.empty() && uri.size() > base.size() && uri.substr(0, base.size()) == base &&
           uri[base.size()] == '/';
  };
  return under(origin) || under(dev_server);
}

}  // namespace vokar::platform
