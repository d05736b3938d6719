// The updater end to end: the real headless host, built with a test key and
// two update servers on fixed loopback ports (tests/app/updater/CMakeLists.txt),
// against update servers run here, with packages signed by the real minisign
// tool. Runs inside a private network namespace (tests/netns/run-in-netns),
// so the fixed ports belong to this test alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/file_text.h"
#include "support/subprocess.h"

namespace vokar {
namespace {

using core::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPrimaryPort = 47390;
constexpr uint16_t kFallbackPort = 47391;
const std::string kNotSetUp = "Updates are not set up for this build.";
const std::string kNotInstalled = " The update was not installed.";

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// What an update server does with one request.
struct Answer {
  enum Kind { kRespond, kHang, kStream } kind = kRespond;
  int status = 200;
  std::string body;
  std::size_t stream_bytes = 0;  // kStream: how much to offer
  bool announce_length = true;   // kStream: with Content-Length
};

Answer respond(int status, std::string body = "") {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}
Answer hang() {
  Answer a;
  a.kind = Answer::kHang;
  return a;
}
Answer stream(std::size_t bytes, bool announce_length) {
  Answer a;
  a.kind = Answer::kStream;
  a.stream_bytes = bytes;
  a.announce_length = announce_length;
  return a;
}

// An HTTP/1.1 update server on one loopback port; each request is answered
// by `route` on a thread of its own.
class UpdateServer {
 public:
  using Route = std::function<Answer(const std::string& target)>;

  UpdateServer(uint16_t port, Route route) : route_(std::move(route)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
      throw std::runtime_error("port " + std::to_string(port) + " is in use");
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~UpdateServer() {
    stop_ = true;
    accepter_.join();
    for (auto& t : connections_) t.join();
    close(fd_);
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::size_t bytes_sent() const { return sent_; }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (poll(&c, 1, 5000) <= 0) return (void)close(client);
      ssize_t n = read(client, chunk, sizeof chunk);
      if (n <= 0) return (void)close(client);
      request.append(chunk, static_cast<std::size_t>(n));
    }
    std::string target = request.substr(request.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(target);
    }
    Answer answer = route_(target);
    if (answer.kind == Answer::kHang) {
      while (!stop_) std::this_thread::sleep_for(20ms);
    } else if (answer.kind == Answer::kRespond) {
      send_all(client, "HTTP/1.1 " + std::to_string(answer.status) + " X\r\nContent-Length: " +
                           std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body);
    } else {
      std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
      if (answer.announce_length) head += "Content-Length: " + std::to_string(answer.stream_bytes) + "\r\n";
      send_all(client, head + "\r\n");
      const std::string block(64 << 10, '{');
      for (std::size_t left = answer.stream_bytes; left > 0 && !stop_;) {
        std::size_t n = std::min(left, block.size());
        if (!send_all(client, block.substr(0, n))) break;
        sent_ += n;
        left -= n;
      }
    }
    close(client);
  }

  static bool send_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Route route_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> sent_{0};
  std::thread accepter_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

// The real host over its headless line protocol.
class Host {
 public:
  Host(const std::string& executable, const std::string& data_dir)
      : process_({executable, "--headless"}, {{"VOKARSTAND_DATA_DIR", data_dir}}) {}

  // The answer line of one command: {"id", "ok"} or {"id", "error"}.
  Json call(const std::string& cmd, std::chrono::milliseconds limit = 60s) {
    int id = ++last_id_;
    process_.write(core::write_json(Json{{"id", id}, {"cmd", cmd}, {"args", Json::object()}}) + "\n");
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto line = left.count() > 0 ? process_.read_line(left) : std::nullopt;
      if (!line) {
        ADD_FAILURE() << "no answer to " << cmd;
        return Json::object();
      }
      auto parsed = core::parse_json(*line);
      if (!parsed) continue;
      if (parsed->contains("event")) {
        events_.push_back(*parsed);
        continue;
      }
      if ((*parsed)["id"] == id) return *parsed;
    }
  }
  const std::vector<Json>& events() const { return events_; }
  int exit() {
    process_.close_stdin();
    return process_.wait();
  }

 private:
  testing::Subprocess process_;
  std::vector<Json> events_;
  int last_id_ = 0;
};

Json ok(const Json& answer) { return answer.value("ok", Json("<no ok>")); }
Json error(const Json& answer) { return answer.value("error", Json("<no error>")); }

std::string build_file(const char* name) { return std::string(UPDATE_TEST_HOSTS) + "/" + name; }

// The release under test: version 2.1.0 of the host packed as a tar.gz and
// signed with the test key, plus the variants the refusals need.
struct Release {
  std::string dir;
  std::string package;       // the good tar.gz
  std::string program;       // the vokarstand inside it
  std::string signature;     // good: trusted comment "vokarstand 2.1.0 linux-x86_64"
  std::string tampered;      // the package with one byte changed
  std::string other_key;     // signed by another key
  std::string old_comment;   // our key, but naming 1.9.0
};

Release& release() {
  static Release r = [] {
    Release out;
    static testing::TempDir dir;
    out.dir = dir.path();
    auto p = [&](const std::string& n) { return out.dir + "/" + n; };
    fs::create_directories(p("pkg"));
    // Debug sections are dropped to keep the package quick to pack and send.
    EXPECT_EQ(run("objcopy --strip-debug " + build_file("vokarstand_update_new") + " " + p("pkg/vokarstand")), 0);
    EXPECT_EQ(run("tar -C " + p("pkg") + " -I 'gzip -1' -cf " + p("release.tar.gz") + " vokarstand"), 0);
    auto sign = [&](const std::string& key, const std::string& comment, const std::string& to) {
      EXPECT_EQ(run("minisign -S -s " + key + " -m " + p("release.tar.gz") + " -x " + p(to) + " -t '" + comment + "'"),
                0);
      return platform::read_file_text(p(to)).value_or("");
    };
    const std::string ours = std::string(UPDATE_KEY_DIR) + "/test.key";
    EXPECT_EQ(run("minisign -G -W -p " + p("other.pub") + " -s " + p("other.key")), 0);
    out.signature = sign(ours, "vokarstand 2.1.0 linux-x86_64", "good.minisig");
    out.other_key = sign(p("other.key"), "vokarstand 2.1.0 linux-x86_64", "other.minisig");
    out.old_comment = sign(ours, "vokarstand 1.9.0 linux-x86_64", "old.minisig");
    out.package = platform::read_file_text(p("release.tar.gz")).value_or("");
    out.program = platform::read_file_text(p("pkg/vokarstand")).value_or("");
    EXPECT_GT(out.package.size(), 1000u);
    out.tampered = out.package;
    if (!out.tampered.empty()) out.tampered[out.tampered.size() / 2] ^= 0x20;
    return out;
  }();
  return r;
}

std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& url = "http://127.0.0.1:47391/pkg/release.tar.gz") {
  Json m = {{"version", version},
            {"notes", "Faster receipts"},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
              {"windows-x86_64", {{"url", "http://127.0.0.1:47391/pkg/setup.exe"}, {"signature", "x"}}}}}};
  return core::write_json(m);
}

// An installed old host (2.0.0) in a folder of its own, with its data folder.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    release();  // made before any host waits on a server that offers it
    fs::create_directories(app_dir());
    fs::copy_file(build_file("vokarstand_update_old"), exe());
    old_program_ = platform::read_file_text(exe()).value_or("");
  }
  std::string app_dir() const { return root_.path() + "/app"; }
  std::string exe() const { return app_dir() + "/vokarstand"; }
  std::string data() const { return root_.path() + "/data"; }
  std::vector<std::string> app_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool unchanged() const { return platform::read_file_text(exe()) == old_program_; }

  testing::TempDir root_;
  std::string old_program_;
};

TEST(UpdaterSetUp, ABuildWithoutKeyOrServersHasNoUpdater) {
  testing::TempDir data;
  Host plain(std::string(VOKAR_BINARY_DIR) + "/vokarstand", data.path());
  EXPECT_EQ(ok(plain.call("host_info"))["updaterEnabled"], false);
  EXPECT_EQ(error(plain.call("updater_check")), kNotSetUp);
  EXPECT_EQ(error(plain.call("updater_install")), kNotSetUp);
  EXPECT_EQ(plain.exit(), 0);

  Host test_host(build_file("vokarstand_update_old"), data.path());
  Json info = test_host.call("host_info");
  EXPECT_EQ(ok(info)["updaterEnabled"], true);
  EXPECT_EQ(ok(info)["version"], "2.0.0");
  std::ifstream pub(std::string(UPDATE_KEY_DIR) + "/test.pub");
  std::string comment, key;
  std::getline(pub, comment);
  std::getline(pub, key);
  EXPECT_EQ(core::write_json(info).find(key.substr(0, 20)), std::string::npos) << "the key is never shown";
}

TEST_F(Installed, NoUpdateWhenTheServerSays204OrOffersNothingNewer) {
  std::string offered;
  UpdateServer primary(kPrimaryPort, [&](const std::string&) {
    if (offered.empty()) return respond(204);
    return respond(200, manifest(offered, release().signature));
  });
  Host host(exe(), data());
  EXPECT_EQ(host.call("updater_check"), Json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(primary.targets(), std::vector<std::string>{"/primary/linux/x86_64/2.0.0?bundle=tar.gz"});

  for (const char* version : {"2.0.0", "1.9.0", "2.0.0-rc.1", "2.0.0+rebuild"}) {
    offered = version;
    Json answer = host.call("updater_check");
    EXPECT_EQ(ok(answer), nullptr) << version << ": " << core::write_json(answer);
  }
  // Nothing newer was found, so there is nothing to install.
  EXPECT_EQ(error(host.call("updater_install")), "No update has been found to install. Check for updates first.");
  EXPECT_TRUE(unchanged());
}

TEST_F(Installed, ServersThatHangFailOrAnswerTooMuchFallThroughWithinTheirLimits) {
  {
    // The first server never answers; its time limit passes and the second
    // one is asked.
    UpdateServer primary(kPrimaryPort, [](const std::string&) { return hang(); });
    UpdateServer fallback(kFallbackPort, [](const std::string&) { return respond(204); });
    Host host(exe(), data());
    auto started = Clock::now();
    EXPECT_EQ(ok(host.call("updater_check")), nullptr);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GE(seconds, 9.0);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(fallback.targets(), std::vector<std::string>{"/fallback/linux-x86_64/2.0.0"});
    host.exit();
  }
  {
    // A 100 MB manifest, announced or not, is cut off at the bound.
    for (bool announce : {true, false}) {
      UpdateServer fallback(kFallbackPort, [&](const std::string&) {
        return stream(std::size_t(100) << 20, announce);
      });
      Host host(exe(), data());
      EXPECT_EQ(error(host.call("updater_check")),
                "The update server's answer is too large to be an update description.")
          << announce;
      EXPECT_LT(fallback.bytes_sent(), std::size_t(16) << 20) << "the client stopped reading";
      host.exit();
    }
  }
  {
    // The first server errs, the second cannot be reached: the last reason.
    UpdateServer primary(kPrimaryPort, [](const std::string&) { return respond(500, "oops"); });
    Host host(exe(), data());
    EXPECT_EQ(error(host.call("updater_check")),
              "The update server could not be reached. Check the internet connection and try again.");
    EXPECT_EQ(primary.targets().size(), 1u);
  }
  {
    UpdateServer primary(kPrimaryPort, [](const std::string&) { return respond(200, "<html>"); });
    UpdateServer fallback(kFallbackPort, [](const std::string&) { return respond(503); });
    Host host(exe(), data());
    EXPECT_EQ(error(host.call("updater_check")), "The update server answered with an error (HTTP 503). Try again later.");
  }
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(app_files(), std::vector<std::string>{"vokarstand"});
}

TEST_F(Installed, RefusedPackagesLeaveNothingBehind) {
  const Release& r = release();
  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"tampered package", r.tampered, r.signature, "The update package does not match its signature." + kNotInstalled},
      {"another key", r.package, r.other_key,
       "The update is signed with a key this point of sale does not trust." + kNotInstalled},
      {"an older release's signature", r.package, r.old_comment,
       "The update's signature is for another version than 2.1.0." + kNotInstalled},
      {"no signature", r.package, "", "The update's signature is missing or damaged." + kNotInstalled},
      {"a damaged signature", r.package, r.signature.substr(0, r.signature.size() / 2),
       "The update's signature is missing or damaged." + kNotInstalled},
  };
  const Case* current = &cases[0];
  UpdateServer primary(kPrimaryPort, [&](const std::string&) {
    return respond(200, manifest("2.1.0", current->signature));
  });
  UpdateServer fallback(kFallbackPort, [&](const std::string&) {
    return respond(200, current->package);
  });
  Host host(exe(), data());
  for (const Case& c : cases) {
    current = &c;
    EXPECT_EQ(ok(host.call("updater_check"))["version"], "2.1.0") << c.what;
    EXPECT_EQ(error(host.call("updater_install", 120s)), c.refusal) << c.what;
    EXPECT_TRUE(unchanged()) << c.what;
    EXPECT_EQ(app_files(), std::vector<std::string>{"vokarstand"}) << c.what;
  }
}

TEST_F(Installed, AnUpdateIsInstalledAndTheNewVersionRunsAfterRestart) {
  const Release& r = release();
  UpdateServer primary(kPrimaryPort, [&](const std::string&) {
    return respond(200, manifest("2.1.0", r.signature));
  });
  UpdateServer fallback(kFallbackPort, [&](const std::string& target) {
    if (target == "/pkg/release.tar.gz") return respond(200, r.package);
    return respond(404);
  });
  {
    Host host(exe(), data());
    EXPECT_EQ(ok(host.call("updater_check")),
              Json({{"version", "2.1.0"}, {"notes", "Faster receipts"}, {"pub_date", "2025-03-01T10:00:00Z"}}));
    EXPECT_EQ(host.call("updater_install", 120s), Json({{"id", 2}, {"ok", nullptr}}));

    // Progress as it downloaded, ending with the whole package.
    std::vector<Json> progress;
    for (const Json& e : host.events())
      if (e["event"] == "updater:progress") progress.push_back(e["payload"]);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), Json({{"downloaded", r.package.size()}, {"total", r.package.size()}}));
    for (std::size_t i = 1; i < progress.size(); ++i)
      EXPECT_LT(progress[i - 1]["downloaded"].get<uint64_t>(), progress[i]["downloaded"].get<uint64_t>());

    EXPECT_TRUE(platform::read_file_text(exe()) == r.program) << "the new program is in place";
    EXPECT_TRUE(platform::read_file_text(exe() + ".old") == old_program_) << "the old one is kept";
    EXPECT_EQ(app_files(), (std::vector<std::string>{"vokarstand", "vokarstand.old"}));
    EXPECT_TRUE(fs::status(exe()).permissions() == fs::status(exe() + ".old").permissions());
    // The same release is not offered twice.
    EXPECT_EQ(ok(host.call("updater_check")), nullptr);
    EXPECT_EQ(host.exit(), 0);
  }
  Host restarted(exe(), data());
  EXPECT_EQ(ok(restarted.call("host_info"))["version"], "2.1.0");
  EXPECT_EQ(ok(restarted.call("updater_check")), nullptr);
  EXPECT_EQ(primary.targets().back(), "/primary/linux/x86_64/2.1.0?bundle=tar.gz");
}

}  // namespace
}  // namespace vokar
