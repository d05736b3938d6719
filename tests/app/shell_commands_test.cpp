// The shell's facilities that need no window, through their commands:
// settings stores, start at login, the scoped HTTP client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/services.h"
#include "app/shell_commands.h"
#include "platform/autostart.h"
#include "platform/file_text.h"
#include "platform/http_client.h"
#include "platform/kv_store.h"
#include "support/commands.h"
#include "support/subprocess.h"
#include "support/syscall_trace.h"

namespace vokar::app {
namespace {

using core::Json;

using Host = testing::CommandHarness<AppServices>;

TEST(SettingsStores, SetGetDeleteEntriesClear) {
  testing::TempDir dir;
  Host host;
  host.services.data_dir = dir.path();
  const Json s = "till.json";
  EXPECT_EQ(host.call(kv_get, "kv_get", {{"store", s}, {"key", "printer"}}), bridge::ok_null());
  EXPECT_EQ(host.call(kv_set, "kv_set", {{"store", s}, {"key", "printer"}, {"value", {{"width", 80}}}}),
            bridge::ok_null());
  EXPECT_EQ(host.call(kv_set, "kv_set", {{"store", s}, {"key", "a"}, {"value", nullptr}}), bridge::ok_null());
  EXPECT_EQ(host.call(kv_get, "kv_get", {{"store", s}, {"key", "printer"}}), bridge::ok_raw(R"({"width":80})"));
  EXPECT_EQ(host.call(kv_entries, "kv_entries", {{"store", s}}), bridge::ok_raw(R"({"a":null,"printer":{"width":80}})"));
  EXPECT_EQ(host.call(kv_delete, "kv_delete", {{"store", s}, {"key", "a"}}), bridge::ok_raw("true"));
  EXPECT_EQ(host.call(kv_delete, "kv_delete", {{"store", s}, {"key", "a"}}), bridge::ok_raw("false"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/till.json"));
  EXPECT_EQ(host.call(kv_clear, "kv_clear", {{"store", s}}), bridge::ok_null());
  EXPECT_EQ(host.call(kv_entries, "kv_entries", {{"store", s}}), bridge::ok_raw("{}"));
  EXPECT_EQ(host.call(kv_set, "kv_set", {{"store", s}, {"key", "x"}}),
            bridge::fail_text("command kv_set missing required key value"));
}

TEST(SettingsStores, NamesCannotReachTheHostsOwnFiles) {
  testing::TempDir dir;
  Host host;
  host.services.data_dir = dir.path();
  for (const char* name : {".window-state.json", "../x.json", "store", "a/b.json", "lan-hub", "x.sqlite3", ""}) {
    auto reply = host.call(kv_set, "kv_set", {{"store", name}, {"key", "k"}, {"value", 1}});
    EXPECT_FALSE(reply.ok) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // A damaged store is reported, not overwritten.
  std::ofstream(dir.path() + "/bad.json") << "{not json";
  EXPECT_EQ(host.call(kv_set, "kv_set", {{"store", "bad.json"}, {"key", "k"}, {"value", 1}}),
            bridge::fail_text("The settings store bad.json is damaged."));
  EXPECT_EQ(platform::read_file_text(dir.path() + "/bad.json"), "{not json");

  Host without_dir;
  EXPECT_EQ(without_dir.call(kv_get, "kv_get", {{"store", "a.json"}, {"key", "k"}}),
            bridge::fail_text("The data folder of the point of sale is not available."));
}

// The real host replaces a settings store and the start-at-login entry
// durably: once the command has answered, a power cut cannot take the new
// content back or leave an empty file.
TEST(DurableFiles, TheHostReplacesSettingsStoresAndTheLoginEntryDurably) {
  testing::TempDir dir;
  const std::filesystem::path data = dir.path() + "/data";
  const std::filesystem::path config = dir.path() + "/config";
  testing::SyscallTrace trace(dir.path() + "/trace.log");
  testing::Subprocess host(trace.command({std::string(VOKAR_BINARY_DIR) + "/vokarstand", "--headless"}),
                           trace.environment({{"VOKARSTAND_DATA_DIR", data.string()},
                                              {"XDG_CONFIG_HOME", config.string()}}));
  host.write(R"({"id":1,"cmd":"kv_set","args":{"store":"till.json","key":"printer","value":80}})"
             "\n"
             R"({"id":2,"cmd":"autostart_enable"})"
             "\n");
  host.close_stdin();
  std::vector<std::string> answers;
  while (auto line = host.read_line()) answers.push_back(*line);
  EXPECT_EQ(host.wait(), 0);
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"id":1,"ok":null})", R"({"id":2,"ok":null})"}));
  EXPECT_TRUE(trace.replaced_durably(data / "till.json")) << trace.text();
  EXPECT_TRUE(trace.replaced_durably(config / "autostart" / "VokarStand.desktop")) << trace.text();
}

TEST(StartAtLogin, EntryIsWrittenReportedAndHonoursADisabledEntry) {
  testing::TempDir dir;
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", dir.path());
  Host host;
  auto entry = std::filesystem::path(dir.path()) / "autostart" / "VokarStand.desktop";
  EXPECT_EQ(host.call(autostart_is_enabled, "autostart_is_enabled", Json::object()), bridge::ok_raw("false"));
  EXPECT_EQ(host.call(autostart_enable, "autostart_enable", Json::object()), bridge::ok_null());
  EXPECT_EQ(host.call(autostart_is_enabled, "autostart_is_enabled", Json::object()), bridge::ok_raw("true"));
  std::string text = platform::read_file_text(entry).value_or("");
  EXPECT_NE(text.find("Name=VokarStand\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=/"), std::string::npos) << text;

  // The desktop's own switch for the entry.
  std::ofstream(entry, std::ios::app) << "X-GNOME-Autostart-enabled=false\n";
  EXPECT_EQ(host.call(autostart_is_enabled, "autostart_is_enabled", Json::object()), bridge::ok_raw("false"));
  EXPECT_EQ(host.call(autostart_disable, "autostart_disable", Json::object()), bridge::ok_null());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(host.call(autostart_disable, "autostart_disable", Json::object()), bridge::ok_null());

  EXPECT_FALSE(platform::autostart_entry_enabled("[Desktop Entry]\nHidden=true\n"));
  EXPECT_TRUE(platform::autostart_entry_enabled("[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n"));
  EXPECT_EQ(platform::desktop_exec_quote("/opt/vokar/vokarstand"), "/opt/vokar/vokarstand");
  EXPECT_EQ(platform::desktop_exec_quote("/opt/my pos/$x\"100%"), R"("/opt/my pos/\\$x\\"100%%")");
}

TEST(HttpScope, OnlyTheProductsAddresses) {
  platform::ApiServers servers{"api.example.com", "staging.example.com"};
  struct Case {
    platform::UrlTarget target;
    bool allowed;
  };
  const Case cases[] = {
      {{"http", "127.0.0.1", 8000}, true},
      {{"http", "localhost", 8000}, true},
      {{"https", "127.0.0.1", 8000}, false},
      {{"http", "127.0.0.2", 8000}, false},
      {{"http", "10.1.2.3", 8000}, false},
      {{"https", "api.example.com", 443}, true},
      {{"https", "staging.example.com", 443}, true},
      {{"http", "api.example.com", 80}, false},
      {{"https", "api.example.com", 8443}, false},
      {{"https", "evil.example.com", 443}, false},
      {{"http", "192.168.1.20", 47321}, true},
      {{"http", "kitchen.local", 47321}, true},
      {{"https", "192.168.1.20", 47321}, false},
      {{"http", "192.168.1.20", 47322}, false},
      {{"ftp", "localhost", 8000}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::http_scope_allows(c.target, servers), c.allowed)
        << c.target.scheme << "://" << c.target.host << ":" << c.target.port;
  EXPECT_FALSE(platform::http_scope_allows({"https", "", 443}, {"", ""}));
}

TEST(HttpScope, OutOfScopeAddressesAreRefusedBeforeAnyConnection) {
  Host host;
  for (const char* url : {"http://127.0.0.1:9/", "http://user@127.0.0.1:8001/", "file:///etc/passwd",
                          "https://api.vokarstand.app.evil.test/", "http://127.0.0.1:47321@example.test/",
                          "gopher://127.0.0.1:47321/"}) {
    auto reply = host.call(http_fetch, "http_fetch", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_NE(reply.json.find("is not"), std::string::npos) << url << " " << reply.json;
  }
}

// A one-shot HTTP server on the loopback interface: on the hub port, or on
// a port of the system's choosing (port 0).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string answer, uint16_t port = platform::kHubPort) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 4) == 0;
    socklen_t size = sizeof addr;
    if (bound_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) port_ = ntohs(addr.sin_port);
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool bound() const { return bound_; }
  uint16_t port() const { return port_; }
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char chunk[4096];
    for (;;) {
      pollfd c{client, POLLIN, 0};
      if (poll(&c, 1, 5000) <= 0) break;
      ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) break;
      request_.append(chunk, static_cast<size_t>(n));
      auto end = request_.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      auto length_at = request_.find("Content-Length: ");
      size_t length = length_at == std::string::npos ? 0 : std::stoul(request_.substr(length_at + 16));
      if (request_.size() >= end + 4 + length) break;
    }
    if (write(client, answer_.data(), answer_.size()) < 0) {
    }
    close(client);
  }
  std::string answer_;
  int fd_ = -1;
  bool bound_ = false;
  uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(HttpFetch, TalksToAHubPortAndReturnsTheAnswer) {
  LoopbackServer server("HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Kind: a\r\nX-Kind: b\r\n\r\nhello");
  if (!server.bound()) GTEST_SKIP() << "port 47321 of the loopback interface is in use";
  Host host;
  auto reply = host.call(http_fetch, "http_fetch",
                         {{"url", "http://127.0.0.1:47321/v1/ping?x=1"},
                          {"method", "POST"},
                          {"headers", {{"Content-Type", "application/json"}}},
                          {"body", "{\"a\":1}"},
                          {"timeout_ms", 5000}});
  ASSERT_TRUE(reply.ok) << reply.json;
  auto result = core::parse_json(reply.json).value();
  EXPECT_EQ(result["status"], 201);
  EXPECT_EQ(result["body"], "hello");
  EXPECT_EQ(result["headers"]["x-kind"], "a, b");
  std::string request = server.request();
  EXPECT_EQ(request.rfind("POST /v1/ping?x=1 HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\n\r\n{\"a\":1}"), std::string::npos);
}

TEST(HttpFetch, RedirectsAreReturnedNotFollowed) {
  LoopbackServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n");
  if (!server.bound()) GTEST_SKIP() << "port 47321 of the loopback interface is in use";
  Host host;
  auto reply = host.call(http_fetch, "http_fetch", {{"url", "http://localhost:47321/"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(core::parse_json(reply.json).value()["status"], 302);
}

TEST(HttpScope, TheBackOfficeOriginIsHttpsOrALoopbackAddress) {
  struct Case {
    const char* origin;
    std::optional<platform::UrlTarget> target;
  };
  const Case cases[] = {
      {"https://office.example.com", platform::UrlTarget{"https", "office.example.com", 443}},
      {"https://Office.Example.com:8443/", platform::UrlTarget{"https", "office.example.com", 8443}},
      {"http://127.0.0.1:8100", platform::UrlTarget{"http", "127.0.0.1", 8100}},
      {"http://localhost:8100/", platform::UrlTarget{"http", "localhost", 8100}},
      {"http://[::1]:8100", platform::UrlTarget{"http", "[::1]", 8100}},
      {"https://[2001:db8::1]", platform::UrlTarget{"https", "[2001:db8::1]", 443}},
      // Plain HTTP would carry the till's credential over the shop's network.
      {"http://192.168.1.20:8000", std::nullopt},
      {"http://office.example.com", std::nullopt},
      {"http://127.0.0.1.evil.test", std::nullopt},
      {"http://127.0.0.256", std::nullopt},
      {"https://user@office.example.com", std::nullopt},
      {"https://office.example.com/api", std::nullopt},
      {"https://office.example.com?x", std::nullopt},
      {"https://office.example.com:0", std::nullopt},
      {"https://office.example.com:65536", std::nullopt},
      {"https://", std::nullopt},
      {"ftp://office.example.com", std::nullopt},
      {"office.example.com", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = platform::parse_office_origin(c.origin);
    ASSERT_EQ(parsed.has_value(), c.target.has_value()) << c.origin;
    if (!parsed) continue;
    EXPECT_EQ(parsed->scheme, c.target->scheme) << c.origin;
    EXPECT_EQ(parsed->host, c.target->host) << c.origin;
    EXPECT_EQ(parsed->port, c.target->port) << c.origin;
  }
  platform::ApiServers servers{"", "", "https://office.example.com:8443"};
  EXPECT_TRUE(platform::http_scope_allows({"https", "office.example.com", 8443}, servers));
  EXPECT_FALSE(platform::http_scope_allows({"https", "office.example.com", 443}, servers));
  EXPECT_FALSE(platform::http_scope_allows({"http", "office.example.com", 8443}, servers));
  servers.office = "http://10.0.0.5:8000";
  EXPECT_FALSE(platform::http_scope_allows({"http", "10.0.0.5", 8000}, servers));
}

TEST(HttpFetch, TheBackOfficeTheTillIsEnrolledWithIsReachable) {
  LoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}", 0);
  ASSERT_TRUE(server.bound());
  testing::TempDir dir;
  Host host;
  host.services.data_dir = dir.path();
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  const Json fetch{{"url", origin + "/api/v1/health"}, {"timeout_ms", 5000}};
  // Not before the web interface names it.
  auto refused = host.call(http_fetch, "http_fetch", fetch);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("is not one the point of sale may reach"), std::string::npos) << refused.json;
  ASSERT_EQ(host.call(kv_set, "kv_set", {{"store", kOfficeStore}, {"key", kOfficeServerKey}, {"value", origin}}),
            bridge::ok_null());
  auto reply = host.call(http_fetch, "http_fetch", fetch);
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(core::parse_json(reply.json).value()["body"], "{\"ok\":true}");
  EXPECT_EQ(server.request().rfind("GET /api/v1/health HTTP/1.1\r\n", 0), 0u);
  // Another port of the same host stays out of reach.
  EXPECT_FALSE(host.call(http_fetch, "http_fetch", {{"url", "http://127.0.0.1:9/"}}).ok);
}

TEST(HttpFetch, HeadersWithLineBreaksAndUnknownMethodsAreRefused) {
  Host host;
  EXPECT_FALSE(host.call(http_fetch, "http_fetch",
                         {{"url", "http://127.0.0.1:47321/"}, {"headers", {{"X", "a\r\nHost: evil"}}}})
                   .ok);
  EXPECT_EQ(host.call(http_fetch, "http_fetch", {{"url", "http://127.0.0.1:47321/"}, {"method", "TRACE"}}),
            bridge::fail_text("The request method TRACE is not supported."));
}

}  // namespace
}  // namespace vokar::app
