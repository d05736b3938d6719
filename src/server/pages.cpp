/*
 * Loads the built web pages into memory once and answers page requests from there. load fills a
 * map from request path to content type and body, taking every file's size from one shared budget,
 * and fails as a whole if a file it wants cannot be read. serve looks up the request path in that
 * map without touching the disk, and returns nullopt for paths outside the pages so that the
 * caller can try other routes.
 */
#include "server/pages.h"

#include <array>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace vokar::server {
namespace fs = std::filesystem;

namespace {

// Every file together stays under this: the built interface is a few MiB.
constexpr std::uintmax_t kMaxBytes = 64u << 20;

// The page's only sources are this origin: its own scripts, styles and the
// API. Nothing inline, no framing.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// Matches the end of the name, case included. A name with another ending, such as app.js.map, has
// no type, and load leaves that file out.
std::optional<std::string> content_type(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return std::string(type);
  }
  return std::nullopt;
}

// Refuses hidden files and any character outside the list, slashes and percent signs among them,
// so a stored name reads the same in a request path.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 200) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Lowers budget by the file's size, so the limit holds for all files together and not for each
// one.
Expected<std::string> read_whole(const fs::path& path, std::uintmax_t& budget) {
  std::error_code ec;
  // is_regular_file follows links, so the link itself has to be tested separately.
  if (fs::is_symlink(path, ec) || !fs::is_regular_file(path, ec))
    return unexpected("the page file " + path.string() + " is not a plain file");
  const auto size = fs::file_size(path, ec);
  if (ec || size > budget) return unexpected("the page files in " + path.parent_path().string() + " are too large");
  budget -= size;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  // A failed open shows here as a failed stream. An empty file only marks the output stream as
  // failed, so it is returned as an empty body.
  if (!in && !in.eof()) return unexpected("the page file " + path.string() + " cannot be read");
  return out.str();
}

}  // namespace

Expected<OfficePages> OfficePages::load(const fs::path& dir) {
  OfficePages pages;
  std::uintmax_t budget = kMaxBytes;
  auto index = read_whole(dir / "office" / "index.html", budget);
  if (!index) return unexpected("no back office pages in " + dir.string() + ": " + index.error());
  pages.files_["/office/"] = File{"text/html; charset=utf-8", std::move(*index)};
  // The pairing page of kitchen screens and order boards, in builds that have it.
  std::error_code missing;
  // When this page is absent, loading goes on, and its address ends in a 404 from serve.
  if (fs::exists(dir / "devices" / "pair" / "index.html", missing)) {
    auto pair = read_whole(dir / "devices" / "pair" / "index.html", budget);
    if (!pair) return unexpected(pair.error());
    pages.files_["/devices/pair/"] = File{"text/html; charset=utf-8", std::move(*pair)};
  }
  std::error_code ec;
  // An error while stepping also ends the loop, so ec is looked at again afterwards; without that,
  // a half-read folder would pass as complete.
  for (fs::directory_iterator it(dir / "assets", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto type = content_type(name);
    if (!plain_name(name) || !type) continue;
    auto body = read_whole(it->path(), budget);
    if (!body) return unexpected(body.error());
    pages.files_["/assets/" + name] = File{*type, std::move(*body)};
  }
  if (ec) return unexpected("the folder " + (dir / "assets").string() + " cannot be read: " + ec.message());
  return pages;
}

std::optional<Reply> OfficePages::serve(const Request& req) const {
  std::string_view path = req.target;
  // Without a "?" find gives npos, and substr then keeps the whole target.
  path = path.substr(0, path.find('?'));
  const bool page = path == "/" || path == "/office" || path == "/office/" || path == "/devices/pair" ||
                    path == "/devices/pair/" || path.starts_with("/assets/");
  if (!page) return std::nullopt;
  if (req.method != "GET" && req.method != "HEAD") {
    return Reply{405, R"({"error":"method_not_allowed","message":"This page only takes GET."})", {{"Allow", "GET, HEAD"}}};
  }
  // The start of the site, and the page's folder without its slash.
  if (path == "/" || path == "/office") return Reply{308, "", {{"Location", "/office/"}}};
  if (path == "/devices/pair") return Reply{308, "", {{"Location", "/devices/pair/"}}};
  // The path is compared as sent, with no decoding or folder steps, so "/assets/../x" matches no
  // key.
  auto found = files_.find(path);
  if (found == files_.end()) return Reply{404, R"({"error":"not_found","message":"There is no such page."})", {}};
  // Assets may be cached for a year without asking again, so a changed file needs a new name to
  // reach browsers that hold the old one. The pages that name them are not stored.
  const bool asset = path.starts_with("/assets/");
  Reply reply{200, req.method == "HEAD" ? std::string() : found->second.body,
              {{"Content-Type", found->second.type},
               {"Cache-Control", asset ? "public, max-age=31536000, immutable" : "no-store"}}};
  if (!asset) reply.headers.emplace_back("Content-Security-Policy", kPolicy);
  return reply;
}

// The folder is fixed at compile time.
std::string default_pages_dir() {
#ifdef VOKAR_SERVER_PAGES_DIR
  return VOKAR_SERVER_PAGES_DIR;
#else
  return {};
#endif
}

}  // namespace vokar::server
