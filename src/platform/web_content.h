// The embedded web interface and the rules under which the shell serves it.
//
// Every file of the built interface is stored Brotli-compressed in the
// executable (a table generated at build time, see tools/embed_web.cpp) and
// served on the application-private origin, decompressed per request. This
// header knows nothing about web views: lookup, decompression, media types
// and the content security policy are plain functions the shells share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace vokar::platform {

struct EmbeddedFile {
  std::string_view path;  // relative, "/" separated: "index.html", "assets/main-1a2b.js"
  const unsigned char* data;
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes after decompression
};

// The table compiled into the executable, sorted by path.
std::span<const EmbeddedFile> embedded_web_files();

// Finds the file a request path names. The path may start with "/" and carry
// a query or fragment (ignored); "" and a folder ("pos/customer-display",
// "pos/customer-display/") resolve to the folder's "index.html", and a page
// path without extension also to "<path>.html". Paths that climb out of the
// bundle ("..") or are not valid percent-encoding find nothing.
const EmbeddedFile* find_web_file(std::span<const EmbeddedFile> files, std::string_view request_path);

// The file inside `folder` that a relative request path names (test pages
// served from a folder), or nullopt when the path is rooted ("/etc/passwd"),
// climbs ("..") or, its links followed, leads out of the folder.
std::optional<std::filesystem::path> file_under(const std::filesystem::path& folder,
                                                std::string_view relative);

// The file's bytes; fails when the stored data is not valid Brotli or does
// not have the recorded size.
Expected<std::string> decompress_web_file(const EmbeddedFile& file);

// The Content-Type to serve a path with (text types in UTF-8).
std::string_view media_type(std::string_view path);

// The API servers of the product, fixed at build time.
struct ApiServers {
  std::string production;  // host name, "api.example.com"
  std::string staging;
  // The back office this till is enrolled with, set at run time by the web
  // interface (app/shell_commands.h, http_fetch): an origin such as
  // "https://office.example.com" or "http://127.0.0.1:8100"; empty: none.
  std::string office = {};
};

ApiServers configured_api_servers();

// The Content-Security-Policy header value for served pages.
std::string content_security_policy(const ApiServers& servers);

// Whether the page at `uri` is one of the interface's own: under the private
// origin (`origin`, "vokar://app") or, in development builds, under the
// development server (`dev_server`, empty when there is none). Only such
// pages speak for a window over the bridge, and only they are navigated to.
bool trusted_page(std::string_view uri, std::string_view origin, std::string_view dev_server);

}  // namespace vokar::platform
