// The hub commands through their handlers, as the bridge calls them, on a
// hub bound to 127.0.0.1 that is never advertised (no addresses given):
// start / restart / stop, the failures of a stopped hub and of a port held
// elsewhere, long polls answered by a stop, and the peer and floor tables.
#include "hub/hub_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/data_dir.h"
#include "core/thread_name.h"
#include "hub/hub_services.h"
#include "hub/protocol.h"
#include "support/commands.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace vokar::hub {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::Client;
using testing::Response;

// Start of the manual clock, in milliseconds. Time stands still until a test advances it, so
// started_at can be compared exactly, as with kNow + 2000 after two advances of 1000.
constexpr int64_t kNow = 1'765'700'000'000;

// Keeps every event; waits for one.
class RecordingSink final : public bridge::EventSink {
 public:
  // The lock is released before the notify, so a woken waiter does not run straight into a mutex
  // that is still held.
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), std::move(payload_json));
    }
    cv_.notify_all();
  }
  // Searches the whole history, so an event emitted before the wait began also counts, and an old
  // event with the same payload satisfies a later wait at once. Tests that wait twice need
  // different payloads. Returns false after 15 s.
  bool wait_for(const std::string& event, const std::string& payload) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 15s, [&] {
      return std::find(events_.begin(), events_.end(), std::pair(event, payload)) != events_.end();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  // Guards events_, which one thread may append to while another waits on it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A listening socket on 127.0.0.1 that holds a port.
class PortHolder {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and no fixed port can
  // clash with another process.
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("port holder");
    }
    // getsockname has overwritten addr by now with the port really bound, in network byte order.
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket gives the port back, so a holder has to outlive the start that is meant to
  // fail on it.
  ~PortHolder() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Each test gets its own directory, manual clock, event record and hub. The hub is created in
// SetUp but listens only once a test calls start(). Most tests go through call(), ok() or
// failure() for commands, and through send() and receive() for the encrypted requests of a device
// on the network.
class HubCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    HubOptions options;
    options.bind_address = "127.0.0.1";
    // With no addresses there is nothing to advertise, which is why the status shows an empty
    // address list and mdns false even while the hub runs.
    options.addresses = [] { return std::vector<std::string>{}; };
    // The hub keeps a pointer to the fixture's clock, so the clock has to outlive it.
    options.clock = &clock_;
    // A relayed call that comes back as pending within the client's 15 s was therefore ended by a
    // stop and not by this limit.
    options.rpc_wait = 60s;  // longer than any client here waits
    host_.services.hub = std::make_shared<HubState>(options);
    host_.services.data_dir = std::filesystem::path(dir_.path());
    host_.send_events_to(events_);
    // Must be the key that start_args() hands to the hub, since send() seals requests with it and
    // receive() opens the replies with it.
    branch_ = testing::test_branch_key();
  }
  // Runs after a failed ASSERT too, so a hub left running is still shut down. A test may have
  // closed the hub itself, so close() has to bear a second call.
  void TearDown() override { host_.services.hub->close(); }

  bridge::Reply call(bridge::Handler handler, const std::string& name, const Json& args = Json::object()) {
    return host_.call(handler, name, args);
  }
  // A refused command fails the test without ending it, and the reply is parsed all the same, so
  // later checks may fail as a consequence of the first.
  Json ok(bridge::Handler handler, const std::string& name, const Json& args = Json::object()) {
    auto reply = call(handler, name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.json;
    return core::parse_json(reply.json).value();
  }
  // An error that is a JSON string comes back without its quotes, ready to compare with plain
  // text; any other error comes back as its raw JSON.
  std::string failure(bridge::Handler handler, const std::string& name, const Json& args = Json::object()) {
    auto reply = call(handler, name, args);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.json;
    auto v = core::parse_json(reply.json).value();
    return v.is_string() ? v.get<std::string>() : reply.json;
  }
  // Port 0 asks for any free port. It is a Json value so that a test can pass a number read back
  // from a status.
  Json start_args(Json port = 0) {
    return Json{{"key_b64", testing::lan_vectors()["branch_key_b64"]},
                {"shop", "Vokar Deli"},
                {"branch", "Harbour"},
                {"hub_id", "kitchen-1"},
                {"port", std::move(port)}};
  }
  Json start(Json args) { return ok(lan_hub_start, "lan_hub_start", args); }

  // Returns while the request is still open, so a test can have several long polls waiting at
  // once. The envelope is stamped from the manual clock, the same one the hub reads, so wall time
  // plays no part.
  std::unique_ptr<Client> send(uint16_t port, std::string_view path, std::string_view device,
                               const Json& plaintext) {
    auto c = std::make_unique<Client>(port, 15);  // gives up before any 20 s wait ends
    EXPECT_TRUE(c->send(testing::post(path, testing::sealed_request(branch_, path, device, clock_.now_ms(),
                                                                    core::write_json(plaintext)))));
    return c;
  }
  // Blocks until the hub answers. Path and device must be those given to send(), because the reply
  // is opened with them.
  Json receive(Client& c, std::string_view path, std::string_view device) {
    Response r = c.read_response();
    EXPECT_EQ(r.status, 200) << path << " " << r.body;
    return testing::open_reply(branch_, path, device, r.body);
  }
  // Take this while the hub runs: the shared pointer then keeps the object readable after a stop,
  // when running() no longer offers it.
  std::shared_ptr<SharedHub> shared() { return host_.services.hub->running().value().shared; }

  vokar::testing::TempDir dir_;
  core::ManualClock clock_{kNow};
  RecordingSink events_;
  // Declared after clock_ and events_ and so destroyed before them, as the hub it holds refers to
  // both.
  vokar::testing::CommandHarness<core::DataDirService, HubServices> host_;
  Key branch_{};
};

TEST_F(HubCommands, AStoppedHubRefusesEveryCommandOnIt) {
  EXPECT_EQ(call(lan_hub_stop, "lan_hub_stop"), bridge::ok_null());
  EXPECT_EQ(call(lan_hub_status, "lan_hub_status").json,
            R"({"running":false,"port":0,"addresses":[],"hub_id":"","branch_hash":"","started_at":null,)"
            R"("epoch":"","seq":0,"tickets":0,"mdns":false,"requests":0,"refused":0,"clients":[],)"
            R"("error":null,"peers":0,"rpc_waiting":0,"pages_port":0})");
  struct Case {
    bridge::Handler handler;
    std::string name;
    Json args;
  };
  const std::vector<Case> cases = {
      {lan_hub_state, "lan_hub_state", {{"since", nullptr}}},
      {lan_hub_publish, "lan_hub_publish", {{"event", {{"type", "cancel"}, {"cid", "a"}}}}},
      {lan_hub_bump, "lan_hub_bump", {{"ticket", "a"}, {"items", Json::array()}, {"action", "start"}}},
      {lan_hub_touch, "lan_hub_touch", Json::object()},
      {lan_hub_set_peers, "lan_hub_set_peers", {{"peers", Json::array()}, {"floor", nullptr}}},
      {lan_hub_rpc_take, "lan_hub_rpc_take", Json::object()},
      {lan_hub_rpc_reply, "lan_hub_rpc_reply", {{"id", "call-0001"}, {"result", nullptr}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.handler, c.name, c.args), "The kitchen hub is not running.") << c.name;
  }
  // The event is read before the hub is looked for.
  EXPECT_EQ(failure(lan_hub_publish, "lan_hub_publish", {{"event", {{"type", "refund"}}}}),
            "Not a kitchen event: unknown variant `refund`, expected one of `fire`, `void`, `cancel`");
  // After shut-down nothing starts again.
  host_.services.hub->close();
  EXPECT_EQ(failure(lan_hub_start, "lan_hub_start", start_args()), kHubClosed);
}

TEST_F(HubCommands, StartArgumentsAreCheckedAndSettled) {
  const std::string key = testing::lan_vectors()["branch_key_b64"];
  // 31 bytes and 32 bytes both encode to 44 base64 characters, so the text length cannot tell them
  // apart; only the decoded length can.
  const std::string key31 = core::base64_encode(std::vector<uint8_t>(31, 7));
  struct Case {
    std::string name;
    Json patch;
    std::string error;
  };
  const std::vector<Case> refused = {
      {"not base64", {{"key_b64", "not base64!"}}, "The LAN key is not base64."},
      {"31 bytes", {{"key_b64", key31}}, "The LAN key must be 32 bytes."},
      {"shop of 65 bytes", {{"shop", std::string(65, 's')}}, "Shop and branch are required."},
      {"empty branch", {{"branch", ""}}, "Shop and branch are required."},
  };
  for (const auto& c : refused) {
    Json args = start_args();
    // Replaces just the patched member and leaves the others valid, so each error belongs to one
    // bad argument.
    args.update(c.patch);
    EXPECT_EQ(failure(lan_hub_start, "lan_hub_start", args), c.error) << c.name;
  }
  EXPECT_EQ(failure(lan_hub_start, "lan_hub_start", Json{{"key_b64", key}}),
            "command lan_hub_start missing required key shop");

  // White space around the key, shop and branch changes nothing: the same
  // hub keeps running. A hub id with a full stop becomes "hub".
  Json args = start_args();
  args["hub_id"] = "kitchen.1";
  Json first = start(args);
  EXPECT_EQ(first["hub_id"], "hub");
  EXPECT_EQ(first["branch_hash"], branch_hash("Vokar Deli", "Harbour"));
  // Without this step a restart would get the same started_at as the first start and the
  // comparison below would prove nothing.
  clock_.advance(1000);
  args["shop"] = "  Vokar Deli\t";
  args["branch"] = "\nHarbour ";
  args["key_b64"] = " " + key + "\n";
  Json again = start(args);
  EXPECT_EQ(again["branch_hash"], first["branch_hash"]);
  EXPECT_EQ(again["started_at"], first["started_at"]);
  // A shop of spaces passes and hashes as an empty text.
  args["shop"] = "   ";
  EXPECT_EQ(start(args)["branch_hash"], branch_hash("", "Harbour"));
}

TEST_F(HubCommands, SameArgumentsKeepTheHubAnotherPortRestartsIt) {
  Json first = start(start_args());
  ASSERT_EQ(first["running"], true);
  auto port = first["port"].get<uint16_t>();
  EXPECT_NE(port, 0);
  // HubStatus keeps its declared member order.
  std::vector<std::string> keys;
  const auto ordered = core::OrderedJson::parse(call(lan_hub_status, "lan_hub_status").json);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "addresses", "hub_id", "branch_hash",
                                            "started_at", "epoch", "seq", "tickets", "mdns", "requests",
                                            "refused", "clients", "error", "peers", "rpc_waiting",
                                            "pages_port"}));
  ASSERT_EQ(ok(lan_hub_publish, "lan_hub_publish",
               {{"event", {{"type", "fire"}, {"cid", "order-1"}, {"ticket_no", "1"}, {"items", Json::array()}}}})
                ["changed"],
            true);

  clock_.advance(1000);
  Json same = start(start_args());
  EXPECT_EQ(same["started_at"], first["started_at"]);
  EXPECT_EQ(same["port"], port);
  EXPECT_EQ(same["seq"], 1);

  // The same port number asked for by name is another argument: a restart,
  // which keeps the tickets through the state file.
  clock_.advance(1000);
  Json restarted = start(start_args(port));
  EXPECT_EQ(restarted["port"], port);
  EXPECT_EQ(restarted["started_at"], kNow + 2000);
  EXPECT_EQ(restarted["epoch"], first["epoch"]);
  EXPECT_EQ(restarted["seq"], 1);
  EXPECT_EQ(restarted["tickets"], 1);
  EXPECT_EQ(Client(port).exchange(testing::request("GET", "/v1/ping")).status, 200);

  // A command that took the hub just before a restart cannot change the
  // replaced hub's tickets, nor write the state file the new hub now owns.
  HubRefs old = host_.services.hub->running().value();
  const auto state_file = std::filesystem::path(dir_.path()) / "lan-hub" / "state.json";
  const auto written = std::filesystem::last_write_time(state_file);
  clock_.advance(1000);
  ASSERT_EQ(start(start_args(0))["started_at"], kNow + 3000);
  auto refused = old.engine->publish(Json{{"type", "cancel"}, {"cid", "order-1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The kitchen hub is not running.");
  EXPECT_EQ(old.engine->bump(BumpRequest{"order-1", {}, "start"}, "till"),
            (Json{{"error", "hub stopped"}, {"ok", false}}));
  EXPECT_EQ(std::filesystem::last_write_time(state_file), written);
  EXPECT_EQ(ok(lan_hub_state, "lan_hub_state", {{"since", nullptr}})["tickets"][0]["status"], "open");
  port = ok(lan_hub_status, "lan_hub_status")["port"].get<uint16_t>();

  EXPECT_EQ(call(lan_hub_stop, "lan_hub_stop"), bridge::ok_null());
  EXPECT_EQ(ok(lan_hub_status, "lan_hub_status")["running"], false);
  Client late(port);
  EXPECT_FALSE(late.connected() && late.exchange(testing::request("GET", "/v1/ping")).status != 0);
}

TEST_F(HubCommands, APortHeldElsewhereFailsAndLeavesTheHubStopped) {
  PortHolder holder;
  // A hub is already running when the failing start arrives, so the test shows that a failed
  // restart does not fall back to the old hub.
  ASSERT_EQ(start(start_args())["running"], true);
  EXPECT_EQ(failure(lan_hub_start, "lan_hub_start", start_args(holder.port())),
            "Could not listen on port " + std::to_string(holder.port()) + ": " +
                std::system_category().message(EADDRINUSE));
  // Written out and parsed again so that both sides have the same JSON type.
  EXPECT_EQ(ok(lan_hub_status, "lan_hub_status"), core::parse_json(core::write_json(stopped_hub_status())).value());
  EXPECT_EQ(failure(lan_hub_touch, "lan_hub_touch"), "The kitchen hub is not running.");
}

TEST_F(HubCommands, StopAnswersEveryWaitingLongPollAtOnce) {
  const auto port = start(start_args())["port"].get<uint16_t>();
  // Without a paired device w1 for user 7 the relayed call below would be refused at once and not
  // wait.
  ASSERT_EQ(ok(lan_hub_set_peers, "lan_hub_set_peers",
               {{"peers", Json::array({{{"device", "w1"}, {"user", 7}}})}, {"floor", nullptr}}),
            1);
  const std::string epoch = ok(lan_hub_status, "lan_hub_status")["epoch"];
  // Nothing was published, so since 0 is up to date and the poll has to wait. It asks for 20 s but
  // its client gives up after 15, so an answer can only come from the stop.
  auto feed = send(port, "/v1/feed", "kds1", {{"since", 0}, {"epoch", epoch}, {"wait", 20}});
  auto board = send(port, "/v1/board", "board1", {{"since", 0}, {"wait", 20}});
  auto watch = send(port, "/v1/watch", "kds2", {{"since", 0}, {"wait", 20}});
  auto rpc = send(port, "/v1/rpc", "w1", {{"id", "call-0001"}, {"fn", "pay"}, {"actor", 7}});
  auto hub = shared();
  // Stopping before all four requests are held would test fewer waits than intended.
  ASSERT_TRUE(hub->wait_for_in_flight([](uint64_t n) { return n == 4; }, 15s));
  // The event shows that the relayed call has reached the queue for the till.
  ASSERT_TRUE(events_.wait_for("lan-hub:rpc", "null"));

  EXPECT_EQ(call(lan_hub_stop, "lan_hub_stop"), bridge::ok_null());
  // The answers are the ones for no news: no tickets, seq and rev still 0, and the call still
  // pending.
  EXPECT_EQ(receive(*feed, "/v1/feed", "kds1")["tickets"], Json::array());
  EXPECT_EQ(receive(*board, "/v1/board", "board1")["seq"], 0);
  EXPECT_EQ(receive(*watch, "/v1/watch", "kds2")["rev"], 0);
  EXPECT_EQ(receive(*rpc, "/v1/rpc", "w1")["pending"], true);
  EXPECT_EQ(hub->in_flight(), 0u);
}

TEST_F(HubCommands, SetPeersWithA31ByteFloorKeyKeepsThePeersAndDropsTheFloor) {
  const auto port = start(start_args())["port"].get<uint16_t>();
  // Only the key length varies. The list revokes w1 in both cases, so whether w1 gets through
  // tells whether the floor was taken.
  auto floor = [](std::size_t key_bytes) {
    return Json{{"pass_key", core::base64_encode(std::vector<uint8_t>(key_bytes, 9))},
                {"members", Json::array()},
                {"at", 0},
                {"revoked", Json::array({"w1"})}};
  };
  // The second entry has a space in its device name and is left out, hence 2 peers from 3 entries.
  const Json peers = Json::array({{{"device", "w1"}, {"user", 7}, {"name", "Ann"}},
                                  {{"device", "bad device"}, {"user", 8}},
                                  {{"device", "w2"}, {"user", 9}}});
  auto rpc = [&](const std::string& id) {
    auto c = send(port, "/v1/rpc", "w1", {{"id", id}, {"fn", "pay"}, {"actor", 7}});
    return receive(*c, "/v1/rpc", "w1");
  };

  // With a floor, its revoked list refuses the peer.
  EXPECT_EQ(ok(lan_hub_set_peers, "lan_hub_set_peers", {{"peers", peers}, {"floor", floor(32)}}), 2);
  EXPECT_EQ(rpc("call-0001")["error"], "not_paired");

  // A 31-byte pass key: the peers stay, there is no floor, the call relays.
  EXPECT_EQ(ok(lan_hub_set_peers, "lan_hub_set_peers", {{"peers", peers}, {"floor", floor(31)}}), 2);
  EXPECT_EQ(ok(lan_hub_status, "lan_hub_status")["peers"], 2);
  // rpc() blocks this thread until the call is answered, so the till's part needs a thread of its
  // own. It waits for the event first, as taking too early would find an empty list.
  std::thread till = core::named_thread("test-till", [&] {
    if (!events_.wait_for("lan-hub:rpc", "null")) return;
    Json calls = ok(lan_hub_rpc_take, "lan_hub_rpc_take");
    // A failed ASSERT leaves only this lambda; the main thread then waits until its client gives
    // up.
    ASSERT_EQ(calls.size(), 1u);
    // The request carries no name, so this one comes from the peer table.
    EXPECT_EQ(calls[0]["name"], "Ann");
    EXPECT_EQ(call(lan_hub_rpc_reply, "lan_hub_rpc_reply", {{"id", calls[0]["id"]}, {"result", {{"paid", true}}}}),
              bridge::ok_null());
  });
  Json answer = rpc("call-0002");
  till.join();
  EXPECT_EQ(answer["paid"], true);
  // A call is handed out once and is gone from the list after that.
  EXPECT_EQ(ok(lan_hub_rpc_take, "lan_hub_rpc_take"), Json::array());
}

TEST_F(HubCommands, CommandsOnARunningHub) {
  start(start_args());
  Json fire = {{"type", "fire"},
               {"cid", "order-1"},
               {"ticket_no", "12"},
               {"items", Json::array({{{"id", "l1"}, {"name", "Soup"}, {"qty", "2"}}})}};
  EXPECT_EQ(ok(lan_hub_publish, "lan_hub_publish", {{"event", fire}}), (Json{{"changed", true}, {"seq", 1}}));
  // The payload is the new sequence number as text.
  EXPECT_TRUE(events_.wait_for("lan-hub:changed", "1"));
  EXPECT_EQ(failure(lan_hub_publish, "lan_hub_publish", {{"event", {{"type", "fire"}, {"cid", ""}, {"ticket_no", "1"}, {"items", Json::array()}}}}),
            "ticket id");

  // An empty item list stands for the whole ticket: its single line moves, so moved is 1.
  Json bumped = ok(lan_hub_bump, "lan_hub_bump", {{"ticket", "order-1"}, {"items", Json::array()}, {"action", "ready"}});
  EXPECT_EQ(bumped["moved"], 1);
  EXPECT_EQ(bumped["ticket"]["items"][0]["by"], "till");
  EXPECT_TRUE(events_.wait_for("lan-hub:changed", "2"));
  // An unknown action is a successful command whose answer says ok false, so it is checked with
  // ok() and not failure(). It leaves seq at 2.
  EXPECT_EQ(ok(lan_hub_bump, "lan_hub_bump", {{"ticket", "order-1"}, {"items", Json::array()}, {"action", "fly"}}),
            (Json{{"error", "unknown action"}, {"ok", false}}));

  Json state = ok(lan_hub_state, "lan_hub_state", {{"since", nullptr}});
  EXPECT_EQ(state["reset"], false);
  EXPECT_EQ(state["seq"], 2);
  EXPECT_EQ(state["tickets"].size(), 1u);
  // since equal to the current seq means nothing is newer, so no ticket is sent.
  EXPECT_EQ(ok(lan_hub_state, "lan_hub_state", {{"since", 2}})["tickets"], Json::array());

  // Touches run on a count of their own: it goes 1, 2 while seq stays at 2.
  EXPECT_EQ(ok(lan_hub_touch, "lan_hub_touch"), 1);
  EXPECT_EQ(ok(lan_hub_touch, "lan_hub_touch"), 2);
  EXPECT_EQ(ok(lan_hub_rpc_take, "lan_hub_rpc_take"), Json::array());
  EXPECT_EQ(failure(lan_hub_rpc_reply, "lan_hub_rpc_reply", {{"id", "call-0001"}, {"result", 5}}),
            "The answer to a relayed call must be a JSON object or null.");
  // Null is accepted even though no call with this id is waiting.
  EXPECT_EQ(call(lan_hub_rpc_reply, "lan_hub_rpc_reply", {{"id", "call-0001"}, {"result", nullptr}}),
            bridge::ok_null());

  Json status = ok(lan_hub_status, "lan_hub_status");
  EXPECT_EQ(status["tickets"], 1);
  EXPECT_EQ(status["seq"], 2);
  EXPECT_EQ(status["error"], nullptr);
  EXPECT_EQ(status["mdns"], false);
  EXPECT_EQ(status["addresses"], Json::array());
}

}  // namespace
}  // namespace vokar::hub
