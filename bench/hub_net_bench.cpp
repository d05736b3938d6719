// The kitchen hub's HTTP service under load, on loopback only, side by side
// with an unsealed echo route served the same way.
//
// The hub (engine, shared hub, the product's dispatcher step with its pool
// of "lan-hub-req" threads, fed by the server as the product's is) listens
// on 127.0.0.1. This benchmark's own request sink also answers two routes
// that exist only here:
//   /bench/echo   the request body back, unsealed
//   /bench/wait   waits until the benchmark triggers it, then answers
// on a pool of threads of the same kind as the hub's, so the difference
// between the columns is the sealed path (open, replay check, ticket lock,
// seal) rather than HTTP or threads.
//
// Figures (each with the same request count on both sides):
//   1. sealed "/v1/feed" requests per second with 1, 8 and 40 keep-alive
//      clients, against /bench/echo;
//   2. fan-out latency from a publish to 40 waiting feed long polls
//      (p50 / p99 over several rounds), against 40 waiting /bench/wait;
//   3. 8 clients served while 500 idle connections and 100 slow senders
//      (half a request header, then silence) are held open;
//   4. the hub under attack from another process (tests/tools/hub_load):
//      chunk extensions that never end, connection churn at the cap for
//      30 s, and more silent connections than the cap; for each the
//      latency of a fresh ping (one every 250 ms), this process's resident
//      memory against its idle size, and its open files.
// The state file lives on /dev/shm when it exists, so a publish's disk flush
// does not hide the fan-out itself.
//
// Usage: hub_net_bench                (bounded: about 70 s)
//        hub_net_bench --throughput   figure 1 alone, for profiling
//        hub_net_bench --stages       the sealed path's steps on one thread,
//                                     without HTTP (microseconds each)
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/runtime.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "hub/engine_routes.h"
#include "hub/envelope.h"
#include "hub/long_poll.h"
#include "hub/records.h"
#include "hub/state_file.h"
#include "platform/file_limit.h"
#include "support/http_client.h"
#include "support/hub_envelopes.h"
#include "support/subprocess.h"

namespace {

using namespace vokar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::Json;
using hub::testing::Client;

constexpr char kBranchHash[] = "0123456789abcdef";

// The routes that exist only in this benchmark, answered on a pool like
// the hub's (at most 48 threads, kept while busy).
class BenchRoutes {
 public:
  // False when the target is no bench route.
  bool take(const std::shared_ptr<hub::PendingRequest>& pending) {
    const std::string& target = pending->request().target;
    if (target != "/bench/echo" && target != "/bench/wait") return false;
    workers_.submit([this, pending] {
      if (pending->request().target == "/bench/wait") {
        std::unique_lock lock(mu_);
        uint64_t seen = generation_;
        ++waiting_;
        cv_.notify_all();
        cv_.wait_for(lock, 20s, [&] { return generation_ != seen; });
        --waiting_;
        lock.unlock();
        pending->answer(hub::HttpReply{200, R"({"woken":true})"});
      } else {
        pending->answer(hub::HttpReply{200, pending->request().body});
      }
    });
    return true;
  }
  void finish() { workers_.shutdown(); }
  bool wait_for_waiting(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 15s, [&] { return waiting_ == n; });
  }
  void trigger() {
    {
      std::lock_guard lock(mu_);
      ++generation_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
  std::size_t waiting_ = 0;
  bridge::WorkerPool workers_{"bench-req", 1, 48, std::chrono::seconds(10)};
};

struct Bench {
  std::filesystem::path dir;
  hub::Key branch{};
  std::shared_ptr<hub::TicketEngine> engine;
  std::shared_ptr<hub::SharedHub> shared;
  std::unique_ptr<hub::HttpServer> http;
  BenchRoutes bench_routes;
  uint16_t port = 0;

  void start() {
    dir = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    dir /= "hub-net-bench-" + std::to_string(::getpid());
    branch = hub::testing::test_branch_key();
    engine = std::make_shared<hub::TicketEngine>(hub::fresh_state(kBranchHash), dir / "lan-hub" / "state.json",
                                                 core::system_clock());
    shared = hub::SharedHub::create(hub::HubIdentity{"bench", kBranchHash, branch},
                                    std::make_shared<hub::EngineRoutes>(engine));
    // As the hub's server hands its requests on (hub_service.cpp), with the
    // bench routes taken first.
    auto sink = [this](std::shared_ptr<hub::PendingRequest> pending) {
      if (!shared->stopping() && !bench_routes.take(pending)) shared->dispatch(std::move(pending));
    };
    auto server = hub::HttpServer::start("127.0.0.1", 0, {}, [s = shared] { s->count_refused(); }, sink);
    if (!server) {
      std::fprintf(stderr, "hub_net_bench: %s\n", server.error().c_str());
      std::exit(1);
    }
    http = std::move(*server);
    port = http->port();
  }
  void stop() {
    shared->stop();
    bench_routes.trigger();
    http->shutdown();
    shared->finish_requests();
    bench_routes.finish();
    std::filesystem::remove_all(dir);
  }

  std::string sealed(std::string_view path, const std::string& device, const Json& plaintext) const {
    return hub::testing::sealed_request(branch, path, device, core::hub_clock_ms(), core::write_json(plaintext));
  }
  void publish(int n) {
    Json fire = {{"type", "fire"},
                 {"cid", "order-" + std::to_string(n % 40)},
                 {"ticket_no", std::to_string(n)},
                 {"order_type", "dine_in"},
                 {"table", "T4"},
                 {"items", Json::array({{{"id", "l1"}, {"name", "Grilled halloumi"}, {"qty", "2"}},
                                        {{"id", "l2"}, {"name", "Chips"}, {"qty", "1"}}})}};
    (void)engine->publish(fire);
  }
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Rate {
  double per_second;
  double cpu_us;  // this process's CPU time per request, clients included
};

// Runs `clients` threads, each sending its own bodies one after the other on
// one keep-alive connection; requests per second over the whole run. The
// CPU time per request shows the cost of a route even when other work on
// the machine skews the rate.
Rate run_clients(uint16_t port, const std::string& path, const std::vector<std::vector<std::string>>& bodies,
                   std::atomic<uint64_t>& failures) {
  std::vector<std::thread> threads;
  std::atomic<std::size_t> ready{0};
  std::atomic<bool> go{false};
  std::size_t total = 0;
  for (const auto& b : bodies) total += b.size();
  Clock::time_point started;
  for (std::size_t c = 0; c < bodies.size(); ++c) {
    threads.push_back(core::named_thread("bench-client", [&, c] {
      Client client(port, 15);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (const std::string& body : bodies[c]) {
        auto r = client.exchange(hub::testing::post(path, body));
        if (r.status != 200) failures.fetch_add(1);
      }
    }));
  }
  while (ready.load() < bodies.size()) std::this_thread::yield();
  started = Clock::now();
  double cpu_started = cpu_seconds();
  go.store(true);
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  double cpu = cpu_seconds() - cpu_started;
  return Rate{static_cast<double>(total) / seconds, cpu * 1e6 / static_cast<double>(total)};
}

std::vector<std::vector<std::string>> feed_bodies(const Bench& b, std::size_t clients, std::size_t each) {
  auto status = b.engine->status();
  Json request = {{"since", status.seq - 1}, {"epoch", status.epoch}, {"wait", 0}};
  std::vector<std::vector<std::string>> out(clients);
  for (std::size_t c = 0; c < clients; ++c)
    for (std::size_t i = 0; i < each; ++i) out[c].push_back(b.sealed("/v1/feed", "kds" + std::to_string(c), request));
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Latencies (ms) from `fire` to each of `clients` replies, over `rounds`.
std::vector<double> fan_out(Bench& b, std::size_t clients, int rounds, bool sealed,
                            std::atomic<uint64_t>& failures) {
  std::vector<double> latencies;
  std::vector<std::unique_ptr<Client>> conns;
  for (std::size_t c = 0; c < clients; ++c) conns.push_back(std::make_unique<Client>(b.port, 25));
  for (int round = 0; round < rounds; ++round) {
    auto status = b.engine->status();
    for (std::size_t c = 0; c < clients; ++c) {
      std::string request =
          sealed ? hub::testing::post("/v1/feed", b.sealed("/v1/feed", "kds" + std::to_string(c),
                                                           Json{{"since", status.seq}, {"epoch", status.epoch}, {"wait", 20}}))
                 : hub::testing::post("/bench/wait", "{}");
      if (!conns[c]->send(request)) failures.fetch_add(1);
    }
    bool waiting = sealed ? b.shared->wait_for_in_flight([&](uint64_t n) { return n == clients; }, 15s)
                          : b.bench_routes.wait_for_waiting(clients);
    if (!waiting) failures.fetch_add(1);
    std::vector<Clock::time_point> received(clients);
    std::vector<std::thread> readers;
    std::atomic<std::size_t> reading{0};
    for (std::size_t c = 0; c < clients; ++c) {
      readers.push_back(core::named_thread("bench-reader", [&, c] {
        reading.fetch_add(1);
        auto r = conns[c]->read_response();
        received[c] = Clock::now();
        if (r.status != 200) failures.fetch_add(1);
      }));
    }
    while (reading.load() < clients) std::this_thread::yield();
    auto fired = Clock::now();
    if (sealed) {
      b.publish(round);
    } else {
      b.bench_routes.trigger();
    }
    for (auto& t : readers) t.join();
    for (auto at : received) latencies.push_back(std::chrono::duration<double, std::milli>(at - fired).count());
  }
  return latencies;
}

double resident_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

std::size_t open_files() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n > 3 ? n - 3 : 0;  // ".", ".." and the directory itself
}

// A fresh ping every 250 ms for `length`, with this process's memory and
// open files sampled alongside.
struct Watch {
  std::vector<double> ping_ms;
  int failed = 0;
  double peak_mib = 0;
  std::size_t peak_files = 0;
};

Watch watch_for(uint16_t port, std::chrono::seconds length) {
  Watch w;
  auto end = Clock::now() + length;
  while (Clock::now() < end) {
    auto tick = Clock::now();
    Client c(port, 5);
    auto r = c.exchange(hub::testing::request("GET", "/v1/ping"));
    w.ping_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tick).count());
    if (r.status != 200) ++w.failed;
    c.close();
    w.peak_mib = std::max(w.peak_mib, resident_mib());
    w.peak_files = std::max(w.peak_files, open_files());
    std::this_thread::sleep_until(tick + 250ms);
  }
  return w;
}

void print_watch(const char* attack, const Watch& w, double idle_mib) {
  std::printf("   %-34s %6zu %7d %8.1f %8.1f %8.1f %12.1f %7zu\n", attack, w.ping_ms.size(), w.failed,
              percentile(w.ping_ms, 0.5), percentile(w.ping_ms, 0.99), percentile(w.ping_ms, 1.0),
              w.peak_mib - idle_mib, w.peak_files);
}

std::string hub_load() { return std::string(VOKAR_BINARY_DIR) + "/tests/tools/hub_load"; }

// The sealed feed request's steps run one after another on this thread,
// without HTTP: what the sealed path costs a request thread, step by step,
// with the device key kept as the hub keeps it.
void print_stages(Bench& b) {
  constexpr int kRounds = 20000;
  auto bodies = feed_bodies(b, 1, kRounds);
  hub::ReplayCache replay;
  hub::DeviceKeys keys;
  const char* names[] = {"open (envelope, key, tag, replay)", "parse plaintext", "feed reply",
                         "seal reply", "write envelope"};
  double us[5] = {};
  std::size_t reply_bytes = 0;
  for (const std::string& body : bodies[0]) {
    auto t = Clock::now();
    auto lap = [&t] {
      auto now = Clock::now();
      double d = std::chrono::duration<double, std::micro>(now - t).count();
      t = now;
      return d;
    };
    auto opened = hub::open_envelope(body, "/v1/feed", b.branch, replay, core::system_clock(), &keys);
    us[0] += lap();
    auto plain = hub::parse_plaintext(*opened);
    us[1] += lap();
    auto reply = b.shared->tickets().feed(hub::feed_query(hub::read_wait_request(*plain), t));
    us[2] += lap();
    auto sealed = hub::seal_reply(std::move(reply), *opened, "/v1/feed", core::system_clock());
    us[3] += lap();
    reply_bytes = hub::write_envelope(*sealed).size();
    us[4] += lap();
  }
  std::printf("Sealed feed request, steps on one thread (%d requests, reply %zu bytes), us per request\n",
              kRounds, reply_bytes);
  double total = 0;
  for (int i = 0; i < 5; ++i) {
    std::printf("   %-36s %8.2f\n", names[i], us[i] / kRounds);
    total += us[i] / kRounds;
  }
  std::printf("   %-36s %8.2f\n", "total", total);
}

}  // namespace

int main(int argc, char** argv) {
  const bool throughput_only = argc > 1 && std::string(argv[1]) == "--throughput";
  platform::raise_open_file_limit();  // as the host does at start-up
  Bench b;
  b.start();
  std::atomic<uint64_t> failures{0};
  for (int i = 0; i < 5; ++i) b.publish(i);  // a few tickets; each feed answers with the latest
  if (argc > 1 && std::string(argv[1]) == "--stages") {
    print_stages(b);
    b.stop();
    return 0;
  }

  std::printf("Kitchen hub over loopback: sealed routes against an unsealed echo, same request count\n\n");
  std::printf("1. Requests per second (keep-alive clients, feed answers one ticket)\n");
  std::printf("   %-8s %10s %14s %14s %8s %16s %10s\n", "clients", "requests", "sealed feed/s", "echo/s", "ratio",
              "CPU us/req s|e", "CPU ratio");
  struct Load {
    std::size_t clients, each;
  };
  for (Load load : {Load{1, 2000}, Load{8, 500}, Load{40, 100}}) {
    auto bodies = feed_bodies(b, load.clients, load.each);
    Rate sealed = run_clients(b.port, "/v1/feed", bodies, failures);
    Rate echo = run_clients(b.port, "/bench/echo", bodies, failures);
    std::printf("   %-8zu %10zu %14.0f %14.0f %8.2f %8.0f|%-7.0f %10.2f\n", load.clients, load.clients * load.each,
                sealed.per_second, echo.per_second, echo.per_second / sealed.per_second, sealed.cpu_us, echo.cpu_us,
                sealed.cpu_us / echo.cpu_us);
  }
  if (throughput_only) {
    b.stop();
    return failures.load() == 0 ? 0 : 1;
  }

  std::printf("\n2. Fan-out: one change to 40 waiting long polls (20 rounds, 800 replies)\n");
  auto sealed_lat = fan_out(b, 40, 20, true, failures);
  auto echo_lat = fan_out(b, 40, 20, false, failures);
  std::printf("   %-22s %10s %10s %10s\n", "", "p50 ms", "p99 ms", "max ms");
  std::printf("   %-22s %10.3f %10.3f %10.3f\n", "publish -> sealed feed", percentile(sealed_lat, 0.5),
              percentile(sealed_lat, 0.99), percentile(sealed_lat, 1.0));
  std::printf("   %-22s %10.3f %10.3f %10.3f\n", "trigger -> echo wait", percentile(echo_lat, 0.5),
              percentile(echo_lat, 0.99), percentile(echo_lat, 1.0));

  std::printf("\n3. 8 clients served while 500 idle connections and 100 slow senders are open\n");
  auto quiet_bodies = feed_bodies(b, 8, 300);
  double quiet_sealed = run_clients(b.port, "/v1/feed", quiet_bodies, failures).per_second;
  double quiet_echo = run_clients(b.port, "/bench/echo", quiet_bodies, failures).per_second;
  std::vector<std::unique_ptr<Client>> idle, slow;
  for (int i = 0; i < 500; ++i) idle.push_back(std::make_unique<Client>(b.port, 15));
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<Client>(b.port, 15));
    (void)slow.back()->send("POST /v1/feed HTTP/1.1\r\nHost: hub\r\nContent-Le");
  }
  b.http->wait_for_connections([](std::size_t n) { return n >= 600; }, 15s);
  std::size_t open_before = b.http->open_connections();
  auto loaded_bodies = feed_bodies(b, 8, 300);
  double loaded_sealed = run_clients(b.port, "/v1/feed", loaded_bodies, failures).per_second;
  double loaded_echo = run_clients(b.port, "/bench/echo", loaded_bodies, failures).per_second;
  std::size_t open_after = b.http->open_connections();
  std::printf("   %-26s %14s %14s %8s\n", "", "sealed feed/s", "echo/s", "ratio");
  std::printf("   %-26s %14.0f %14.0f %8.2f\n", "quiet (2400 requests)", quiet_sealed, quiet_echo, quiet_echo / quiet_sealed);
  std::printf("   %-26s %14.0f %14.0f %8.2f\n", "under load (2400 requests)", loaded_sealed, loaded_echo,
              loaded_echo / loaded_sealed);
  std::printf("   connections open: %zu before, %zu after the loaded run\n", open_before, open_after);
  idle.clear();
  slow.clear();

  std::printf("\n4. Under attack from another process (hub_load), a fresh ping every 250 ms\n");
  b.http->wait_for_connections([](std::size_t n) { return n == 0; }, 15s);
  const double idle_mib = resident_mib();
  const std::string port = std::to_string(b.port);
  std::printf("   %-34s %6s %7s %8s %8s %8s %12s %7s\n", "attack", "pings", "failed", "p50 ms", "p99 ms",
              "max ms", "memory +MiB", "files");
  {
    vokar::testing::Subprocess attack({hub_load(), "chunked", port, "4", "10", std::to_string(16 << 20)});
    (void)attack.read_line();
    print_watch("endless chunk extensions (4), 10 s", watch_for(b.port, 10s), idle_mib);
    (void)attack.read_line(20s);
  }
  {
    vokar::testing::Subprocess attack({hub_load(), "churn", port, "1300", "40", "30", "1000"});
    (void)attack.read_line();
    print_watch("churn at the cap (1300), 30 s", watch_for(b.port, 30s), idle_mib);
    auto figures = attack.read_line(20s);
    std::printf("     hub_load: %s\n", figures.value_or("no figures").c_str());
  }
  {
    vokar::testing::Subprocess attack({hub_load(), "hold", port, "1100", "40"});
    auto held = attack.read_line(20s);
    print_watch("1100 silent connections, 5 s", watch_for(b.port, 5s), idle_mib);
    std::printf("     hub_load: %s; open connections %zu\n", held.value_or("no answer").c_str(),
                b.http->open_connections());
  }
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  std::printf("   idle memory %.1f MiB; connection cap %zu; open-file limit %llu\n", idle_mib,
              b.http->connection_cap(), static_cast<unsigned long long>(files.rlim_cur));

  std::printf("\nhub counters: %llu requests, %llu refused; client-side failures: %llu\n",
              static_cast<unsigned long long>(b.shared->requests()),
              static_cast<unsigned long long>(b.shared->refused()),
              static_cast<unsigned long long>(failures.load()));
  b.stop();
  return failures.load() == 0 ? 0 : 1;
}
