// The database going away under the server, and HTTPS.
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// A cluster of this test's own, so that it can be crashed.
class OwnCluster {
 public:
  OwnCluster() : dir_(dir_holder_.path() + "/pg") {
    // The cluster runs as another user (postgres), who must reach its folder.
    std::filesystem::permissions(dir_holder_.path(), std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_exec |
                                                          std::filesystem::perms::others_exec);
    url_ = start();
  }
  ~OwnCluster() {
    try {
      shell(script() + " stop " + dir_);
    } catch (const std::exception&) {
    }
  }
  const std::string& url() const { return url_; }
  void crash() { shell(script() + " stop " + dir_ + " --crash"); }
  std::string start() {
    std::string out = shell(script() + " start " + dir_ + " --fast");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  static std::string script() { return std::string(VOKAR_SOURCE_DIR) + "/scripts/pg-cluster"; }
  vokar::testing::TempDir dir_holder_;
  std::string dir_;
  std::string url_;
};

TEST(Faults, PostgresqlRestartedMeansAnswers503ThenWorkGoesOnWithNothingLostOrDoubled) {
  OwnCluster cluster;
  ServerProcess server(cluster.url());
  Tenant t = make_tenant(cluster.url(), server.port(), "Restart");
  ASSERT_EQ(t.till.post("/api/v1/sync/push", push_body(1, 50)).status, 200);

  cluster.crash();
  for (Answer a : {t.till.post("/api/v1/sync/push", push_body(51, 50)), t.owner.get("/api/v1/orders")}) {
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body["error"], "unavailable");
  }
  EXPECT_EQ(t.till.get("/api/v1/health").status, 503);

  cluster.start();
  // Everything pushed again: the first 50 are known, the rest go in once.
  Answer again = t.till.post("/api/v1/sync/push", push_body(1, 100));
  ASSERT_EQ(again.status, 200) << core::write_json(again.body);
  EXPECT_EQ(again.body["acks"].size(), 100u);
  EXPECT_EQ(t.till.get("/api/v1/health").status, 200);
  auto db = connect_or_fail(cluster.url());
  auto rows = db->run("SELECT count(*), count(DISTINCT client_uuid) FROM orders");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->text(0, 0), "100");
  EXPECT_EQ(rows->text(0, 1), "100");
}

TEST(Tls, HttpsWithACertificateAndSecureSessionCookies) {
  TestDatabase db;
  vokar::testing::TempDir dir;
  shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir.path() +
        "/key.pem -out " + dir.path() + "/cert.pem 2>/dev/null");
  ServerProcess server(db.url(), {"--tls-cert", dir.path() + "/cert.pem", "--tls-key", dir.path() + "/key.pem"});
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  std::string cacert = " --cacert " + dir.path() + "/cert.pem ";
  EXPECT_EQ(shell("curl -s --max-time 20" + cacert + base + "/api/v1/health"), R"({"ok":true})");
  auto made = run_command(db.url(), {"create-owner", "tls@shop.test"}, std::string(kPassword) + "\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string head = shell("curl -s -i --max-time 20" + cacert + "-H 'Content-Type: application/json' --data '" +
                           R"({"email":"tls@shop.test","password":")" + kPassword + "\"}' " + base + "/api/v1/login");
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
  EXPECT_NE(head.find("; HttpOnly; SameSite=Strict; Max-Age=43200; Secure"), std::string::npos) << head;
  EXPECT_NE(head.find("Strict-Transport-Security"), std::string::npos) << head;
  // Plain HTTP on the TLS port gets no answer.
  Api plain(server.port());
  EXPECT_EQ(plain.get("/api/v1/health").status, 0);
}

}  // namespace
}  // namespace vokar::server::testing

namespace vokar::server::testing {
namespace {

TEST(Connections, AtTheCapOfOneAddressTheLongestWaitingConnectionMakesWay) {
  TestDatabase db;
  ServerProcess server(db.url());
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<Client>(server.port(), 30));
    ASSERT_TRUE(idle.back()->connected());
    // Answered: the server has taken this one, and it waits again since now.
    idle.back()->send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(idle.back()->read_response().status, 200) << i;
  }
  // The 65th is served; the first one, idle longest, was closed for it.
  Api extra(server.port());
  EXPECT_EQ(extra.get("/api/v1/health").status, 200);
  EXPECT_TRUE(idle.front()->closed_by_peer());
  idle[1]->send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle[1]->read_response().status, 200);
}

// At the cap, connections made and dropped from two threads at once: the
// server goes on admitting (a session let go while a newcomer was being
// admitted once stopped the server's accepting for good).
TEST(Connections, AtTheCapConnectionsComingAndGoingAtOnceNeverStopTheServer) {
  TestDatabase db;
  ServerProcess server(db.url());
  auto churn = [&](int rounds) {
    std::vector<std::unique_ptr<Client>> open;
    int answered = 0;
    for (int i = 0; i < rounds; ++i) {
      auto client = std::make_unique<Client>(server.port(), 10);
      client->send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
      if (client->read_response().status != 200) break;  // the server stopped answering
      ++answered;
      open.push_back(std::move(client));
      if (open.size() > 40) open.erase(open.begin());  // closed by this side
    }
    return answered;
  };
  int first = 0;
  std::thread other([&] { first = churn(400); });
  int second = churn(400);
  other.join();
  // Each side keeps 40 open, 80 in all: past the cap of 64, so newcomers
  // took the place of idle ones all along; every request was answered.
  EXPECT_EQ(first, 400);
  EXPECT_EQ(second, 400);
  EXPECT_EQ(Api(server.port()).get("/api/v1/health").status, 200);
}

TEST(Connections, MalformedHttpAndOversizedHeadersAreAnswered400AndClosed) {
  TestDatabase db;
  ServerProcess server(db.url());
  const std::string oversized = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(20'000, 'a') + "\r\n\r\n";
  for (const std::string& bytes : {std::string("GARBAGE\r\n\r\n"), std::string("GET / HTTP/9.9\r\n\r\n"), oversized,
                                   std::string("POST /api/v1/login HTTP/1.1\r\nHost: x\r\nContent-Length: nine\r\n\r\n")}) {
    Client client(server.port(), 30);
    Response r = client.exchange(bytes);
    EXPECT_EQ(r.status, 400) << bytes.substr(0, 40);
    EXPECT_TRUE(client.closed_by_peer()) << bytes.substr(0, 40);
  }
  // The server goes on answering.
  EXPECT_EQ(Api(server.port()).get("/api/v1/health").status, 200);
}

}  // namespace
}  // namespace vokar::server::testing
