// The device pages on their own port; see device_pages.h.
#include "hub/device_pages.h"

#include <array>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/thread_name.h"

namespace vokar::hub {

namespace {

// The pages and the built files they load (scripts, styles, fonts).
constexpr std::array<std::string_view, 4> kPageFolders = {"kitchen/", "board/", "floor/", "assets/"};

// Assigns the whole header list, so a caller that needs another header, as the 405 answer does
// with Allow, must append it afterwards.
HttpReply text_reply(unsigned status, std::string_view text, const std::string& policy) {
  HttpReply reply(status, std::string(text));
  reply.content_type = "text/plain; charset=utf-8";
  reply.headers = {{"Content-Security-Policy", policy}, {"X-Content-Type-Options", "nosniff"}};
  return reply;
}

}  // namespace

bool device_page_path(std::string_view file_path) {
  for (std::string_view folder : kPageFolders) {
    // The size test is strict, so the bare name "kitchen/" is refused while "kitchen/index.html"
    // passes. The slash that ends each folder name keeps "kitchenette/a.js" out.
    if (file_path.size() > folder.size() && file_path.substr(0, folder.size()) == folder) return true;
  }
  return false;
}

std::string device_pages_policy(uint16_t hub_port) {
  const std::string hub = "http://*:" + std::to_string(hub_port);
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self' data:; connect-src 'self' " +
         hub + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

HttpReply device_page_reply(std::span<const platform::EmbeddedFile> files, const HttpRequest& request,
                            uint16_t hub_port) {
  const std::string policy = device_pages_policy(hub_port);
  if (request.method != "GET" && request.method != "HEAD") {
    HttpReply reply = text_reply(405, "Only GET and HEAD are served here.", policy);
    reply.headers.emplace_back("Allow", "GET, HEAD");
    return reply;
  }
  const platform::EmbeddedFile* file = platform::find_web_file(files, request.target);
  // Judges the path of the file found, not the request's target, so the folder rule applies to
  // what would really be sent.
  if (!file || !device_page_path(file->path)) return text_reply(404, "Not found", policy);
  auto bytes = platform::decompress_web_file(*file);
  if (!bytes) {
    core::log_error("device page %.*s: %s", static_cast<int>(file->path.size()), file->path.data(),
                    bytes.error().c_str());
    return text_reply(500, "This page could not be read.", policy);
  }
  HttpReply reply(200, std::move(*bytes));
  reply.content_type = std::string(platform::media_type(file->path));
  // "no-cache" lets a browser keep a copy but makes it ask again before each reuse.
  reply.headers = {{"Content-Security-Policy", policy},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Referrer-Policy", "no-referrer"},
                   {"Cache-Control", "no-cache"}};
  return reply;
}

// `files` is a view, so the file table must outlive this object; `server` must not be null, as
// stop() uses it unchecked.
DevicePages::DevicePages(std::unique_ptr<HttpServer> server, std::span<const platform::EmbeddedFile> files,
                         uint16_t hub_port)
    : server_(std::move(server)), files_(files), hub_port_(hub_port) {}

Expected<std::unique_ptr<DevicePages>> DevicePages::start(std::span<const platform::EmbeddedFile> files,
                                                          std::string_view address, uint16_t port,
                                                          uint16_t hub_port, ServerLimits limits) {
  auto server = HttpServer::start(address, port, limits);
  if (!server) return unexpected(server.error());
  std::unique_ptr<DevicePages> out(new DevicePages(std::move(*server), files, hub_port));
  try {
    // The object stays at this heap address when `out` is moved to the caller, and its destructor
    // joins the thread, so the raw pointer remains valid throughout the loop.
    DevicePages* self = out.get();
    out->thread_ = core::named_thread("lan-hub-pages", [self] {
      // The 500 ms wait bounds how long a stop goes unnoticed.
      while (!self->stopping_.load()) {
        if (auto pending = self->server_->next_request(std::chrono::milliseconds(500))) {
          pending->answer(device_page_reply(self->files_, pending->request(), self->hub_port_));
        }
      }
    });
  } catch (const std::system_error& e) {
    return unexpected(std::string(e.what()));  // ~DevicePages shuts the server down
  }
  return out;
}

DevicePages::~DevicePages() { stop(); }

void DevicePages::stop() {
  // The flag must be set before the join, or the loop would never end. A second call finds the
  // thread no longer joinable and skips the join. Never call this from the pages thread, which
  // cannot join itself.
  stopping_.store(true);
  server_->shutdown();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vokar::hub
