// The device pages: the kitchen screen (/kitchen/), the order board
// (/board/) and the waiter's floor page (/floor/), served by the running
// hub from the embedded web interface on a port of their own, so that a
// tablet on the shop Wi-Fi opens them from the till with no internet.
//
// Plain HTTP, read-only: GET and HEAD of the files under those three
// folders and the built assets they load, nothing else (404 for every
// other path, including "/" and the till's own screens; 405 for any other
// method). A folder answers with its index.html, never with a listing. The
// secrets travel sealed on the hub's own port; the pages carry none.
//
// Every page answer carries a content security policy that admits scripts,
// styles and images of this origin only and lets the page talk to nothing
// but the hub's port (on whichever address the page was opened from), no
// framing, no forms, no referrer. Connections, header and body limits are
// the hub's own (http_server.h).
//
// One thread, "lan-hub-pages", takes the requests and answers each at once
// (a file is decompressed per request; the largest is a few hundred KiB).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/expected.h"
#include "hub/http_server.h"
#include "platform/web_content.h"

namespace vokar::hub {

inline constexpr uint16_t kDefaultPagesPort = 47322;

// The folders of the built interface that the device pages may serve.
bool device_page_path(std::string_view file_path);

// The Content-Security-Policy of the device pages for a hub on `hub_port`.
std::string device_pages_policy(uint16_t hub_port);

// The answer to one request; pure apart from decompression.
HttpReply device_page_reply(std::span<const platform::EmbeddedFile> files, const HttpRequest& request,
                            uint16_t hub_port);

class DevicePages {
 public:
  // Binds `address`:`port` (0: a free one) and starts serving `files`.
  static Expected<std::unique_ptr<DevicePages>> start(std::span<const platform::EmbeddedFile> files,
                                                      std::string_view address, uint16_t port,
                                                      uint16_t hub_port, ServerLimits limits = {});
  ~DevicePages();
  DevicePages(const DevicePages&) = delete;
  DevicePages& operator=(const DevicePages&) = delete;

  uint16_t port() const { return server_->port(); }
  // Shuts the server down and joins the thread. Idempotent.
  void stop();

 private:
  DevicePages(std::unique_ptr<HttpServer> server, std::span<const platform::EmbeddedFile> files,
              uint16_t hub_port);

  std::unique_ptr<HttpServer> server_;
  std::span<const platform::EmbeddedFile> files_;
  uint16_t hub_port_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vokar::hub
