// A hub started by lan_hub_start advertises itself through the system's
// multicast DNS responder. These cases multicast, so they run only inside
// the namespace harness (tests/netns/run-in-netns, registered by CMake),
// which gives them test addresses and an avahi-daemon of their own;
// anywhere else they skip.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_dir.h"
#include "hub/discovery_commands.h"
#include "hub/hub_commands.h"
#include "hub/hub_services.h"
#include "hub/protocol.h"
#include "support/commands.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using core::Json;

bool inside_harness_with_avahi() {
  const char* v = std::getenv("NETNS_AVAHI");
  return v && std::string_view(v) == "1";
}

Json sorted_by_host(Json entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Json& a, const Json& b) { return a["host"] < b["host"]; });
  return entries;
}

TEST(HubNetns, AStartedHubIsAdvertisedAndFoundUntilItStops) {
  if (!inside_harness_with_avahi()) GTEST_SKIP() << "needs tests/netns/run-in-netns";
  vokar::testing::TempDir dir;
  vokar::testing::CommandHarness<core::DataDirService, HubServices> till;
  till.services.data_dir = std::filesystem::path(dir.path());
  till.services.hub = std::make_shared<HubState>();  // the product's options: every private address
  auto call = [&](bridge::Handler handler, const std::string& name, const Json& args) {
    auto reply = till.call(handler, name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return core::parse_json(reply.json).value();
  };

  Json status = call(lan_hub_start, "lan_hub_start",
                     {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                      {"shop", "Netns Deli"},
                      {"branch", "Quay"},
                      {"hub_id", "Kitchen_Main-2"},
                      {"port", 0}});
  ASSERT_EQ(status["running"], true);
  EXPECT_EQ(status["mdns"], true);
  // vtest0 and vtest1 of the harness and the address CMake adds.
  EXPECT_EQ(status["addresses"], Json::array({"10.77.0.1", "10.77.0.2", "10.78.0.5"}));
  const auto port = status["port"].get<uint16_t>();
  const std::string hash = branch_hash("Netns Deli", "Quay");

  Json found = call(lan_hub_discover, "lan_hub_discover", {{"branch_hash", hash}, {"timeout_ms", 3000}});
  Json expected = Json::array();
  for (const char* host : {"10.77.0.1", "10.77.0.2", "10.78.0.5"})
    expected.push_back(Json{{"host", host}, {"port", port}, {"hub", "Kitchen_Main-2"}});
  EXPECT_EQ(sorted_by_host(found), expected);
  EXPECT_EQ(call(lan_hub_discover, "lan_hub_discover", {{"branch_hash", "fedcba9876543210"}, {"timeout_ms", 300}}),
            Json::array());
  till.services.hub->close();
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The harness's avahi-daemon is restarted while the hub advertises: the
// advertisement comes back on the new daemon by itself, and stopping the hub
// afterwards leaves no thread behind.
TEST(HubNetns, TheAdvertisementComesBackAfterTheDaemonRestarts) {
  if (!inside_harness_with_avahi()) GTEST_SKIP() << "needs tests/netns/run-in-netns";
  const char* work = std::getenv("NETNS_WORK");
  ASSERT_TRUE(work);
  vokar::testing::TempDir dir;
  vokar::testing::CommandHarness<core::DataDirService, HubServices> till;
  till.services.data_dir = std::filesystem::path(dir.path());
  till.services.hub = std::make_shared<HubState>();
  auto call = [&](bridge::Handler handler, const std::string& name, const Json& args) {
    auto reply = till.call(handler, name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return core::parse_json(reply.json).value();
  };
  const std::string hash = branch_hash("Netns Deli", "Quay");
  auto found_on = [&](const std::string& host) {
    Json found = call(lan_hub_discover, "lan_hub_discover", {{"branch_hash", hash}, {"timeout_ms", 1500}});
    return std::any_of(found.begin(), found.end(), [&](const Json& e) { return e["host"] == host; });
  };
  const std::size_t threads_before = thread_count();

  Json status = call(lan_hub_start, "lan_hub_start",
                     {{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                      {"shop", "Netns Deli"},
                      {"branch", "Quay"},
                      {"hub_id", "Kitchen_Main-2"},
                      {"port", 0}});
  ASSERT_EQ(status["mdns"], true);
  ASSERT_TRUE(found_on("10.77.0.1"));

  // avahi-daemon -k ends the daemon of this namespace (its pid file lies in
  // the harness's private /run); a new one starts with the same settings.
  ASSERT_EQ(std::system("avahi-daemon -k"), 0);
  for (int i = 0; i < 100 && std::system("avahi-daemon -c 2>/dev/null") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  vokar::testing::Subprocess daemon(
      {"/bin/sh", "-c",
       "exec avahi-daemon -f \"$0\"/avahi.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title 2>&1", work});
  bool up = false;
  while (auto line = daemon.read_line(std::chrono::seconds(30)))
    if (line->find("startup complete") != std::string::npos) {
      up = true;
      break;
    }
  ASSERT_TRUE(up) << "the new avahi-daemon did not start";

  bool back = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !back && std::chrono::steady_clock::now() < until;)
    back = found_on("10.77.0.1");
  EXPECT_TRUE(back) << "the hub is not advertised on the restarted daemon";
  EXPECT_EQ(call(lan_hub_status, "lan_hub_status", Json::object())["mdns"], true);

  call(lan_hub_stop, "lan_hub_stop", Json::object());
  EXPECT_EQ(thread_count(), threads_before);
  till.services.hub->close();
}

}  // namespace
}  // namespace vokar::hub
