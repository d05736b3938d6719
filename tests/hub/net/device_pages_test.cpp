// The device pages over real loopback connections, served from the web
// interface built into this test: which paths are served and which are
// not, the headers of each answer, and the hub's limits.
#include "hub/device_pages.h"

#include <string>

#include <gtest/gtest.h>

#include "support/http_client.h"

namespace vokar::hub {
namespace {

using testing::Client;
using testing::Response;

constexpr uint16_t kHubPort = 47321;

std::unique_ptr<DevicePages> start_pages(ServerLimits limits = {}) {
  auto pages = DevicePages::start(platform::embedded_web_files(), "127.0.0.1", 0, kHubPort, limits);
  EXPECT_TRUE(pages.has_value()) << (pages ? "" : pages.error());
  return pages ? std::move(*pages) : nullptr;
}

Response get(uint16_t port, std::string_view method, std::string_view target) {
  Client client(port);
  return client.exchange(testing::request(method, target), method == "HEAD");
}

// The first script the kitchen page loads, as the built page names it.
std::string kitchen_script(const std::string& page) {
  auto at = page.find("src=\"/assets/");
  if (at == std::string::npos) return {};
  at += 5;
  return page.substr(at, page.find('"', at) - at);
}

TEST(DevicePages, ServeThePagesAndTheirFilesOnly) {
  auto pages = start_pages();
  ASSERT_TRUE(pages);
  const uint16_t port = pages->port();

  Response kitchen = get(port, "GET", "/kitchen/?shop=s1&branch=b1&station=grill");
  ASSERT_EQ(kitchen.status, 200);
  EXPECT_EQ(kitchen.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_NE(kitchen.body.find("id=\"kitchen\""), std::string::npos);
  const std::string script = kitchen_script(kitchen.body);
  ASSERT_FALSE(script.empty()) << kitchen.body;
  Response js = get(port, "GET", script);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers["content-type"].rfind("text/javascript", 0), 0u) << js.headers["content-type"];
  EXPECT_EQ(get(port, "GET", "/board/").status, 200);
  EXPECT_EQ(get(port, "GET", "/kitchen/index.html").status, 200);

  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  const Case refused[] = {
      {"GET", "/", 404},                                  // the till's own screen
      {"GET", "/index.html", 404},
      {"GET", "/pos/customer-display/", 404},             // the customer display
      {"GET", "/assets/", 404},                           // a folder: no listing
      {"GET", "/kitchen/../index.html", 404},             // climbing out
      {"GET", "/kitchen/%2e%2e/index.html", 404},
      {"GET", "/assets/nothing-here.js", 404},
      {"GET", "/v1/ping", 404},                           // the hub's routes live on the hub's port
      {"POST", "/kitchen/", 405},
      {"PUT", "/kitchen/", 405},
      {"OPTIONS", "/kitchen/", 405},
  };
  for (const Case& c : refused) {
    Response r = get(port, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(r.headers["content-security-policy"], device_pages_policy(kHubPort)) << c.target;
  }
  EXPECT_EQ(get(port, "POST", "/kitchen/").headers["allow"], "GET, HEAD");

  Response head = get(port, "HEAD", "/kitchen/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(kitchen.body.size()));
  EXPECT_TRUE(head.body.empty());
}

TEST(DevicePages, EveryPageCarriesAStrictPolicy) {
  auto pages = start_pages();
  ASSERT_TRUE(pages);
  Response r = get(pages->port(), "GET", "/board/");
  ASSERT_EQ(r.status, 200);
  const std::string policy = r.headers["content-security-policy"];
  EXPECT_EQ(policy, device_pages_policy(kHubPort));
  for (const char* part : {"default-src 'none'", "script-src 'self'", "connect-src 'self' http://*:47321",
                           "frame-ancestors 'none'", "form-action 'none'", "base-uri 'none'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
  EXPECT_EQ(policy.find("https:"), std::string::npos);
  EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(r.headers["referrer-policy"], "no-referrer");
  EXPECT_EQ(r.headers["cache-control"], "no-cache");
}

TEST(DevicePages, KeepTheHubsLimits) {
  ServerLimits limits;
  limits.read_buffer = 4096;
  auto pages = start_pages(limits);
  ASSERT_TRUE(pages);
  // A header longer than the read buffer is refused, not read on.
  Client client(pages->port());
  Response r = client.exchange("GET /kitchen/ HTTP/1.1\r\nHost: hub\r\nX-Long: " + std::string(8192, 'a') +
                               "\r\n\r\n");
  EXPECT_EQ(r.status, 400);
  // A body posted to a page is not read past the cap: the declared length
  // alone is refused.
  Client big(pages->port());
  Response too_large = big.exchange(
      "POST /kitchen/ HTTP/1.1\r\nHost: hub\r\nContent-Length: 999999999\r\n\r\n");
  EXPECT_NE(too_large.status, 200);
}

TEST(DevicePages, PathsUnderThePageFolders) {
  EXPECT_TRUE(device_page_path("kitchen/index.html"));
  EXPECT_TRUE(device_page_path("board/index.html"));
  EXPECT_TRUE(device_page_path("floor/index.html"));
  EXPECT_TRUE(device_page_path("assets/kitchen-1a2b.js"));
  EXPECT_FALSE(device_page_path("index.html"));
  EXPECT_FALSE(device_page_path("kitchen/"));
  EXPECT_FALSE(device_page_path("kitchenette/index.html"));
  EXPECT_FALSE(device_page_path("pos/customer-display/index.html"));
}

}  // namespace
}  // namespace vokar::hub
