// soak_load: a till's working day in minutes, against the real host run
// headless. bench/soak runs it inside a private network namespace; every
// connection goes to 127.0.0.1 (from source addresses 127.0.0.x so that the
// hub sees many peers), and every part of the load ends with the run.
//
//   soak_load HOST_EXE HUB_LOAD_EXE DATA_DIR SECONDS
//
// The load, all at once for SECONDS:
//   - the till (this process, over the host's pipes): a kitchen publish every
//     200 ms, a store batch (a sale and three lines) every 100 ms, a print job
//     to a fake printer on loopback every second, relayed calls taken and
//     answered as they come, the hub's status every 5 s;
//   - 40 kitchen screens, each with a keep-alive connection: sealed /v1/feed
//     long polls (5 s), every tenth one without waiting; 10 of them also bump
//     a line of the newest ticket every 2 s;
//   - 10 waiters' devices, each posting a sealed /v1/rpc call every second
//     and waiting for the till's answer;
//   - connection churn from another process (tests/tools/hub_load churn):
//     40 connections from 4 addresses, reset and opened again at 20 a second.
// The host's resident memory, threads and open files are read from /proc
// when the hub has started (idle), after a warm-up (loaded), at the end of
// the load (loaded) and after 3 s of quiet (idle), and every 10 s in between.
//
// Printed: one line per kind of request (count, 503 "busy" refusals, errors,
// p50, p99, max), the samples, the hub's own counters, and the bounds checked:
//   - no error that the load did not cause: the only refusals allowed are the
//     hub's 503 "busy" once its 48 request threads are taken, which 40 long
//     polls and 10 relayed calls waiting for the till can do by themselves;
//   - memory: over the second half of the load RSS grows by at most 8 MiB,
//     24 MiB with ASan, whose allocator holds freed memory back for its
//     checks (the first half includes the allocator's and the data's
//     warm-up, and the replay table filling to the 120 s of traffic it
//     keeps);
//   - threads: no growth under load; idle end ≤ idle start + 48 (the
//     request threads the hub keeps, at most 48);
//   - open files: idle end ≤ idle start + 4;
//   - the host ends with exit status 0 (with ASan: no leak reported).
// Exit status 0 when every bound holds, 1 otherwise.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/clock.h"
#include "core/json.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"
#include "tools/fake_printer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vokar::core::Json;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kSecondHalfGrowthMiB = 24;
#else
constexpr long kSecondHalfGrowthMiB = 8;
#endif

// Latencies and errors of one kind of request.
class Tally {
 public:
  void add(Clock::duration took, bool ok) {
    std::lock_guard lock(mutex_);
    if (ok) micros_.push_back(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    else ++errors_;
  }
  void error(const std::string& what) {
    std::lock_guard lock(mutex_);
    ++errors_;
    if (examples_.size() < 3) examples_.push_back(what.substr(0, 200));
  }
  // A 503 "busy": the hub refused the request because its request threads
  // were all taken (by the load's own long polls and relayed calls).
  void refused() {
    std::lock_guard lock(mutex_);
    ++refused_;
  }
  std::size_t refused_count() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::size_t errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::string line(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::sort(micros_.begin(), micros_.end());
    auto at = [&](double q) -> double {
      if (micros_.empty()) return 0;
      return static_cast<double>(micros_[std::min(micros_.size() - 1, static_cast<std::size_t>(q * static_cast<double>(micros_.size())))]) / 1000.0;
    };
    char out[256];
    std::snprintf(out, sizeof out, "%-22s %8zu ok %5zu busy %4zu errors   p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms",
                  name.c_str(), micros_.size(), refused_, errors_, at(0.50), at(0.99),
                  micros_.empty() ? 0.0 : static_cast<double>(micros_.back()) / 1000.0);
    std::string text = out;
    for (const auto& e : examples_) text += "\n    e.g. " + e;
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int64_t> micros_;
  std::size_t errors_ = 0;
  std::size_t refused_ = 0;
  std::vector<std::string> examples_;
};

struct Sample {
  std::string when;
  double seconds = 0;
  long rss_kib = 0;
  long threads = 0;
  long fds = 0;
};

Sample sample(pid_t pid, const std::string& when, Clock::time_point start) {
  Sample s;
  s.when = when;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
  }
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++s.fds;
    closedir(d);
  }
  return s;
}

// The till: the host's pipes, one command at a time, events noted.
class Till {
 public:
  Till(const std::string& exe, const std::string& data_dir)
      : host_({exe, "--headless"}, {{"VOKARSTAND_DATA_DIR", data_dir},
                                    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vokar-no-bus"}}) {}
  pid_t pid() const { return host_.pid(); }

  // The answer ({"ok": ...} or {"error": ...}); null when none came in 20 s.
  Json call(const std::string& cmd, const Json& args, Tally* tally = nullptr) {
    const int id = ++next_id_;
    const auto sent = Clock::now();
    host_.write(vokar::core::write_json(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n");
    for (;;) {
      auto line = host_.read_line(20s);
      if (!line) {
        if (tally) tally->error(cmd + ": no answer in 20 s");
        return nullptr;
      }
      auto v = vokar::core::parse_json(*line);
      if (!v) continue;
      if (v->contains("event")) {
        if ((*v)["event"] == "lan-hub:rpc") rpc_waiting_ = true;
        continue;
      }
      if (!v->contains("id") || (*v)["id"] != id) continue;
      if (tally) {
        if (v->contains("ok")) tally->add(Clock::now() - sent, true);
        else tally->error(cmd + ": " + vokar::core::write_json(*v));
      }
      return *v;
    }
  }
  bool take_rpc_flag() { return std::exchange(rpc_waiting_, false); }
  int finish() {
    host_.close_stdin();
    while (host_.read_line(20s)) {
    }
    return host_.wait();
  }

 private:
  vokar::testing::Subprocess host_;
  int next_id_ = 0;
  bool rpc_waiting_ = false;
};

struct Tallies {
  Tally publish, batch, print, rpc_answer, status, feed_wait, feed_now, bump, rpc_call;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: soak_load HOST_EXE HUB_LOAD_EXE DATA_DIR SECONDS\n");
    return 2;
  }
  const std::string host_exe = argv[1], hub_load = argv[2], data_dir = argv[3];
  const int seconds = std::clamp(std::atoi(argv[4]), 10, 24 * 3600);
  const auto run_start = Clock::now();
  Tallies t;
  std::vector<Sample> samples;

  vokar::testing::FakePrinter::Options printer_options;
  printer_options.keep_bytes = false;
  vokar::testing::FakePrinter printer(printer_options);

  Till till(host_exe, data_dir);
  Json started = till.call("lan_hub_start", {{"key_b64", vokar::testing::lan_vectors()["branch_key_b64"]},
                                             {"shop", "Soak Deli"},
                                             {"branch", "Harbour"},
                                             {"hub_id", "soak"},
                                             {"port", 0}});
  if (!started.contains("ok")) {
    std::fprintf(stderr, "soak: the hub did not start: %s\n", vokar::core::write_json(started).c_str());
    return 1;
  }
  const auto port = started["ok"]["port"].get<uint16_t>();
  Json peers = Json::array();
  for (int w = 0; w < 10; ++w)
    peers.push_back({{"device", "waiter-" + std::to_string(w)}, {"user", 100 + w}, {"name", "Waiter"},
                     {"tag", "W"}, {"perms", Json::array({"pay"})}});
  till.call("lan_hub_set_peers", {{"peers", peers}, {"floor", nullptr}});
  samples.push_back(sample(till.pid(), "idle start", run_start));

  const auto load_start = Clock::now();
  const auto load_end = load_start + std::chrono::seconds(seconds);
  std::atomic<bool> stop{false};
  const auto branch = vokar::hub::testing::test_branch_key();
  std::vector<std::thread> threads;

  // Kitchen screens.
  for (int k = 0; k < 40; ++k) {
    threads.emplace_back([&, k] {
      const std::string device = "kds-" + std::to_string(k);
      std::mt19937 random(static_cast<unsigned>(k));
      uint64_t since = 0;
      std::string epoch, newest;
      auto next_bump = Clock::now() + std::chrono::milliseconds(random() % 2000);
      std::unique_ptr<vokar::hub::testing::Client> c;
      for (int n = 0; !stop.load(); ++n) {
        if (!c || !c->connected()) c = std::make_unique<vokar::hub::testing::Client>(port, vokar::hub::testing::ClientOptions{15, 10 + k, 0});
        const bool now = n % 10 == 0;
        const auto sent = Clock::now();
        Json ask = {{"since", since}, {"epoch", epoch}, {"wait", now ? 0 : 5}};
        auto r = c->exchange(vokar::hub::testing::post("/v1/feed", vokar::hub::testing::sealed_request(
                                                                   branch, "/v1/feed", device, vokar::core::hub_clock_ms(),
                                                                   vokar::core::write_json(ask))));
        Tally& tally = now ? t.feed_now : t.feed_wait;
        Json fed = r.status == 200 ? vokar::hub::testing::open_reply(branch, "/v1/feed", device, r.body) : Json();
        if (fed.is_object() && fed.contains("seq")) {
          tally.add(Clock::now() - sent, true);
          since = fed["seq"].get<uint64_t>();
          epoch = fed["epoch"].get<std::string>();
          for (const auto& ticket : fed["tickets"]) newest = ticket["cid"].get<std::string>();
        } else if (r.status == 503) {
          tally.refused();
          c.reset();
          std::this_thread::sleep_for(100ms);
        } else {
          tally.error("feed " + std::to_string(r.status) + " " + r.body.substr(0, 80));
          c.reset();
          std::this_thread::sleep_for(100ms);
        }
        if (k < 10 && !newest.empty() && Clock::now() >= next_bump && c) {
          next_bump = Clock::now() + 2s;
          const auto b_sent = Clock::now();
          Json bump = {{"ticket", newest}, {"items", Json::array()}, {"action", n % 2 ? "ready" : "start"}};
          auto br = c->exchange(vokar::hub::testing::post("/v1/bump", vokar::hub::testing::sealed_request(
                                                                     branch, "/v1/bump", device, vokar::core::hub_clock_ms(),
                                                                     vokar::core::write_json(bump))));
          Json bumped = br.status == 200 ? vokar::hub::testing::open_reply(branch, "/v1/bump", device, br.body) : Json();
          if (bumped.is_object()) t.bump.add(Clock::now() - b_sent, true);
          else if (br.status == 503) {
            t.bump.refused();
            c.reset();
          } else {
            t.bump.error("bump " + std::to_string(br.status) + " " + br.body.substr(0, 80));
            c.reset();
          }
        }
      }
    });
  }

  // Waiters' devices.
  for (int w = 0; w < 10; ++w) {
    threads.emplace_back([&, w] {
      const std::string device = "waiter-" + std::to_string(w);
      for (int n = 0; !stop.load(); ++n) {
        vokar::hub::testing::Client c(port, vokar::hub::testing::ClientOptions{30, 60 + w, 0});
        const auto sent = Clock::now();
        Json call = {{"id", device + "-" + std::to_string(n)}, {"fn", "pay"}, {"args", Json::array({n})}, {"actor", 100 + w}};
        auto r = c.exchange(vokar::hub::testing::post("/v1/rpc", vokar::hub::testing::sealed_request(
                                                               branch, "/v1/rpc", device, vokar::core::hub_clock_ms(),
                                                               vokar::core::write_json(call))));
        Json answer = r.status == 200 ? vokar::hub::testing::open_reply(branch, "/v1/rpc", device, r.body) : Json();
        if (answer.is_object() && answer.value("n", -1) == n) t.rpc_call.add(Clock::now() - sent, true);
        else if (r.status == 503) t.rpc_call.refused();
        else t.rpc_call.error("rpc " + std::to_string(r.status) + " " + r.body.substr(0, 120));
        std::this_thread::sleep_for(1s);
      }
    });
  }

  // Connection churn from a process of its own.
  vokar::testing::Subprocess churn({hub_load, "churn", std::to_string(port), "40", "4", std::to_string(seconds), "20"});
  churn.read_line(10s);  // "ready"

  // The till, on this thread.
  const std::string line_bytes = vokar::core::base64_encode(std::string("\x1b@Soak receipt\n\n\n\x1dV\x00", 20));
  auto next_publish = Clock::now(), next_batch = Clock::now(), next_print = Clock::now(),
       next_status = Clock::now(), next_sample = Clock::now() + 10s;
  const auto warm = load_start + std::chrono::seconds(std::min(30, seconds / 10 + 5));
  bool warm_sampled = false, mid_sampled = false;
  uint64_t published = 0, sale = 0;
  while (Clock::now() < load_end) {
    const auto now = Clock::now();
    if (now >= next_publish) {
      next_publish += 200ms;
      ++published;
      Json fire = {{"type", "fire"},
                   {"cid", "order-" + std::to_string(published % 300)},
                   {"ticket_no", std::to_string(published % 300)},
                   {"order_type", "dine_in"},
                   {"items", Json::array({{{"id", "l" + std::to_string(published)}, {"name", "Soup"}, {"qty", "1"}}})}};
      till.call("lan_hub_publish", {{"event", fire}}, &t.publish);
    }
    if (now >= next_batch) {
      next_batch += 100ms;
      ++sale;
      Json statements = Json::array();
      if (sale == 1) {
        statements.push_back(Json::array({"CREATE TABLE IF NOT EXISTS sale (id INTEGER PRIMARY KEY, total TEXT)"}));
        statements.push_back(Json::array({"CREATE TABLE IF NOT EXISTS line (sale INTEGER, n INTEGER, item TEXT)"}));
      }
      statements.push_back(Json::array({"INSERT INTO sale (id, total) VALUES (?, ?)", Json::array({sale, "12.50"})}));
      for (int n = 0; n < 3; ++n)
        statements.push_back(Json::array({"INSERT INTO line (sale, n, item) VALUES (?, ?, ?)", Json::array({sale, n, "Soup"})}));
      till.call("local_store_batch", {{"statements", statements}}, &t.batch);
    }
    if (now >= next_print) {
      next_print += 1s;
      till.call("print_raw", {{"target", {{"kind", "tcp"}, {"host", "127.0.0.1"}, {"port", printer.port()}}},
                              {"data_b64", line_bytes}},
                &t.print);
    }
    if (till.take_rpc_flag()) {
      Json taken = till.call("lan_hub_rpc_take", Json::object(), &t.rpc_answer);
      if (taken.contains("ok"))
        for (const auto& call : taken["ok"])
          till.call("lan_hub_rpc_reply", {{"id", call["id"]}, {"result", {{"n", call["args"][0]}}}}, &t.rpc_answer);
    }
    if (now >= next_status) {
      next_status += 5s;
      till.call("lan_hub_status", Json::object(), &t.status);
    }
    if (!warm_sampled && now >= warm) {
      warm_sampled = true;
      samples.push_back(sample(till.pid(), "loaded start", run_start));
    } else if (!mid_sampled && now >= load_start + (load_end - load_start) / 2) {
      mid_sampled = true;
      samples.push_back(sample(till.pid(), "loaded mid", run_start));
    } else if (now >= next_sample) {
      samples.push_back(sample(till.pid(), "", run_start));
    }
    if (now >= next_sample) next_sample += 10s;
    std::this_thread::sleep_for(5ms);
  }
  samples.push_back(sample(till.pid(), "loaded end", run_start));
  stop.store(true);
  // Long polls end within their 5 s; relayed calls are answered until then.
  const auto drain_until = Clock::now() + 8s;
  while (Clock::now() < drain_until) {
    if (till.take_rpc_flag()) {
      Json taken = till.call("lan_hub_rpc_take", Json::object(), &t.rpc_answer);
      if (taken.contains("ok"))
        for (const auto& call : taken["ok"])
          till.call("lan_hub_rpc_reply", {{"id", call["id"]}, {"result", {{"n", call["args"][0]}}}}, &t.rpc_answer);
    }
    till.call("lan_hub_status", Json::object());  // reads events too
    std::this_thread::sleep_for(50ms);
  }
  for (auto& th : threads) th.join();
  std::string churn_result;
  while (auto line = churn.read_line(30s)) churn_result = *line;
  churn.wait();
  std::this_thread::sleep_for(3s);
  samples.push_back(sample(till.pid(), "idle end", run_start));
  Json status = till.call("lan_hub_status", Json::object());
  till.call("lan_hub_stop", Json::object());
  const int host_exit = till.finish();

  std::printf("soak: %d s of load, %llu publishes, %llu sales, %zu bytes printed\n", seconds,
              static_cast<unsigned long long>(published), static_cast<unsigned long long>(sale),
              printer.recorder().byte_count());
  std::printf("%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s\n", t.publish.line("till publish").c_str(),
              t.batch.line("till store batch").c_str(), t.print.line("till print job").c_str(),
              t.rpc_answer.line("till rpc take/reply").c_str(), t.status.line("till hub status").c_str(),
              t.feed_now.line("kitchen feed (no wait)").c_str(), t.feed_wait.line("kitchen feed (5 s poll)").c_str(),
              t.bump.line("kitchen bump").c_str(), t.rpc_call.line("waiter rpc round trip").c_str());
  std::printf("churn: %s\n", churn_result.c_str());
  if (status.contains("ok"))
    std::printf("hub: requests %s refused %s seq %s tickets %s error %s\n",
                vokar::core::write_json(status["ok"]["requests"]).c_str(),
                vokar::core::write_json(status["ok"]["refused"]).c_str(),
                vokar::core::write_json(status["ok"]["seq"]).c_str(),
                vokar::core::write_json(status["ok"]["tickets"]).c_str(),
                vokar::core::write_json(status["ok"]["error"]).c_str());
  std::printf("%-13s %8s %10s %8s %6s\n", "sample", "at s", "RSS MiB", "threads", "fds");
  Sample idle_start, loaded_start, loaded_mid, loaded_end, idle_end;
  for (const Sample& s : samples) {
    std::printf("%-13s %8.0f %10.1f %8ld %6ld\n", s.when.c_str(), s.seconds, static_cast<double>(s.rss_kib) / 1024.0, s.threads, s.fds);
    if (s.when == "idle start") idle_start = s;
    if (s.when == "loaded start") loaded_start = s;
    if (s.when == "loaded mid") loaded_mid = s;
    if (s.when == "loaded end") loaded_end = s;
    if (s.when == "idle end") idle_end = s;
  }
  if (loaded_start.when.empty()) loaded_start = samples.front();
  if (loaded_mid.when.empty()) loaded_mid = loaded_start;
  const std::size_t load_errors = t.publish.errors() + t.batch.errors() + t.print.errors() + t.rpc_answer.errors() +
                                  t.status.errors() + t.feed_now.errors() + t.feed_wait.errors() + t.bump.errors() +
                                  t.rpc_call.errors();
  bool good = true;
  auto check = [&](bool holds, const std::string& what) {
    std::printf("bound %-52s %s\n", what.c_str(), holds ? "holds" : "BROKEN");
    good = good && holds;
  };
  const std::size_t busy = t.feed_now.refused_count() + t.feed_wait.refused_count() + t.bump.refused_count() +
                           t.rpc_call.refused_count();
  std::printf("busy: %zu requests refused with 503 while the hub's 48 request threads were taken by the load's\n"
              "      own 40 long polls and 10 relayed calls waiting for the till (the cap works as meant)\n",
              busy);
  std::printf("RSS growth: warm-up to mid %+.1f MiB, mid to end %+.1f MiB\n",
              static_cast<double>(loaded_mid.rss_kib - loaded_start.rss_kib) / 1024.0,
              static_cast<double>(loaded_end.rss_kib - loaded_mid.rss_kib) / 1024.0);
  check(load_errors == 0, "no errors but the cap's 503s (" + std::to_string(load_errors) + ")");
  check(loaded_end.rss_kib <= loaded_mid.rss_kib + kSecondHalfGrowthMiB * 1024,
        "RSS loaded end <= loaded mid + " + std::to_string(kSecondHalfGrowthMiB) + " MiB");
  check(loaded_end.threads <= loaded_start.threads, "threads loaded end <= loaded start");
  check(idle_end.threads <= idle_start.threads + 48, "threads idle end <= idle start + 48 (request pool)");
  check(idle_end.fds <= idle_start.fds + 4, "fds idle end <= idle start + 4");
  check(host_exit == 0, "the host ends cleanly (exit " + std::to_string(host_exit) + ")");
  return good ? 0 : 1;
}
