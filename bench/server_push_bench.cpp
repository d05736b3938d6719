// The back office's push against bare libpq doing the same writes.
//
// 1, 10 and 50 tills push orders at once, in batches of 10 (one request,
// one transaction each), through vokarstand-server on loopback; the same
// number of threads then insert the same rows (order, line, payment, tax
// and the queue-entry record) straight through libpq, one transaction per
// batch. Both on one private cluster with synchronous_commit on and fsync
// on, reached through its unix socket. Prints orders per second of both
// and the ratio of their times (goal: the server within 1.5x). Then a till
// pulls a catalogue of 10,000 products with their shop's prices, from
// cursor 0 until nothing more (goal: under 500 ms).
//
//   server_push_bench [ORDERS_PER_LEVEL]   (default 2000)
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "server/office_harness.h"  // tests/server/

namespace {

using namespace vokar::server;
using namespace vokar::server::testing;
using Clock = std::chrono::steady_clock;

// One push request and one bare transaction both hold this many orders, which keeps the two sides
// comparable; main also rounds the order count by it.
constexpr int kBatch = 10;

std::string script() { return std::string(VOKAR_SOURCE_DIR) + "/scripts/pg-cluster"; }

// Builds one push body with orders numbered from `from` to from + kBatch - 1. The client id joins
// till and number, so till 3 with number 1000001 gives "b3-1000001" and no two tills in a run send
// the same one.
Json batch(int till, int from) {
  Json entries = Json::array();
  for (int n = from; n < from + kBatch; ++n) {
    Json e = order_entry(n);
    std::string uuid = "b" + std::to_string(till) + "-" + std::to_string(n);
    e["id"] = "order:" + uuid;
    e["doc"]["clientUuid"] = uuid;
    entries.push_back(e);
  }
  return Json{{"entries", entries}};
}

// Returns the wall time in seconds from before the first thread starts until the last one has
// joined. Needs at least `concurrency` tills, and an order count that divides into whole batches
// per till. Failed pushes are reported on stderr but stay in the time.
double run_server(const std::vector<Tenant>& tills, int concurrency, int orders, int round) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  int per_till = orders / concurrency;
  // The bodies are made before the clock starts: the till's own work is
  // not the server's.
  std::vector<std::vector<std::string>> bodies(static_cast<std::size_t>(concurrency));
  for (int t = 0; t < concurrency; ++t) {
    // Each round numbers its orders within its own million, so a till used again at a higher level
    // sends new client ids. In round 2 with 10 tills and 2000 orders, every till gets 200 orders:
    // 20 bodies starting at 2000001, 2000011 and so on up to 2000191.
    for (int from = round * 1'000'000 + 1; from < round * 1'000'000 + 1 + per_till; from += kBatch) {
      bodies[static_cast<std::size_t>(t)].push_back(vokar::core::write_json(batch(t, from)));
    }
  }
  auto start = Clock::now();
  for (int t = 0; t < concurrency; ++t) {
    // t is copied because the loop goes on changing it; what is captured by reference outlives the
    // threads, which are joined below.
    threads.emplace_back([&, t] {
      const Api& till = tills[static_cast<std::size_t>(t)].till;
      for (const auto& body : bodies[static_cast<std::size_t>(t)]) {
        // A push counts as done only with status 200 and one ack per entry; what the acks say is
        // not looked at.
        Answer a = till.call("POST", "/api/v1/sync/push", body);
        if (a.status != 200 || a.body["acks"].size() != kBatch) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures) std::fprintf(stderr, "  %d pushes failed\n", failures.load());
  return seconds;
}

// The counterpart of run_server: same thread count, batch size and numbering, with the time taken
// the same way. Each ids element holds organisation, shop, branch and register in that order, and
// thread t writes under element t. Every thread has a connection of its own, opened after the
// clock has started.
double run_bare(const std::string& url, const std::vector<std::array<std::string, 4>>& ids, int concurrency,
                int orders, int round) {
  std::vector<std::thread> threads;
  int per_till = orders / concurrency;
  std::atomic<int> failures{0};
  auto start = Clock::now();
  for (int t = 0; t < concurrency; ++t) {
    threads.emplace_back([&, t] {
      auto conn = connect_or_fail(url);
      const auto& [org, shop, branch, reg] = ids[static_cast<std::size_t>(t)];
      for (int from = round * 1'000'000 + 1; from < round * 1'000'000 + 1 + per_till; from += kBatch) {
        bool ok = conn->simple("BEGIN").has_value();
        for (int n = from; n < from + kBatch && ok; ++n) {
          std::string uuid = "b" + std::to_string(t) + "-" + std::to_string(n);
          auto o = conn->run(
              "INSERT INTO orders (organisation_id, shop_id, branch_id, register_id, client_uuid, offline_ref, "
              "receipt_no, status, created_at, tax_inclusive, subtotal, discount_total, tax_total, total, tip, "
              "paid_total, balance_due, change, note, session_key, cashier, line_count, line_quantity, line_sales, "
              "line_net) VALUES ($1, $2, $3, $4, $5, $6, $7, 'completed', $8, true, '12.50', '0.00', '2.00', "
              "'12.50', '0.00', '12.50', '0.00', '0.00', '', NULL, 'Ana', 1, '2', '12.50', '12.48') RETURNING id",
              {org, shop, branch, reg, uuid, "T1-" + std::to_string(n), std::to_string(n), "2027-01-02T10:15:30.250Z"});
          ok = o.has_value();
          if (!ok) break;
          // The id the database gave the order links the line, payment, tax and queue-entry rows
          // to it. Those inserts are chained with &&, so the first one that fails skips the rest.
          std::string id = o->text(0, 0);
          ok = conn->run("INSERT INTO order_lines VALUES ($1, 0, 'l1', 'p-coffee', 'Coffee', '2', 'pc', '6.25', "
                         "'12.50', '0.00', '0.00', '12.50', '0.19', '')",
                         {id})
                   .has_value() &&
               conn->run("INSERT INTO order_payments VALUES ($1, 0, 'cash', '12.50', '20.00', '7.50', 'Cash')", {id})
                   .has_value() &&
               conn->run("INSERT INTO order_taxes VALUES ($1, 0, '0.19', '10.50', '2.00')", {id}).has_value() &&
               conn->run("INSERT INTO sync_entries (register_id, entry_id, organisation_id, shop_id, seq, kind, "
                         "business_key, server_id) VALUES ($1, $2, $3, $4, $5, 'order.create', $6, $7)",
                         {reg, "order:" + uuid, org, shop, std::to_string(n), uuid, id})
                   .has_value();
        }
        // The commit belongs to the timed work: with fsync and synchronous_commit on, each batch
        // waits here for its log to reach the disk.
        if (!ok || !conn->simple("COMMIT")) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  if (failures) std::fprintf(stderr, "  %d bare batches failed\n", failures.load());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int orders = argc > 1 ? std::atoi(argv[1]) : 2000;
  // Text that is not a number becomes 0 in atoi and so falls back to 2000, as does any count
  // outside 500 to 20,000. The upper bound also keeps a round's numbers well inside their million.
  if (orders < 500 || orders > 20'000) orders = 2000;
  // Rounds down to a multiple of 500, so that even 50 tills get whole batches: 1234 becomes 1000,
  // which is 20 orders or two batches per till.
  orders -= orders % (50 * kBatch);
  vokar::testing::TempDir dir;
  // Search permission without read lets a process under another account reach paths inside the
  // folder but not list it.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  std::string pg = dir.path() + "/pg";
  std::string admin_url = shell(script() + " start " + pg);  // fsync on, synchronous_commit on
  while (!admin_url.empty() && admin_url.back() == '\n') admin_url.pop_back();
  // Stops the cluster on every return from main. Locals are destroyed in reverse order, so the
  // connections and the server declared below go first, then the cluster stops, and only then is
  // dir destroyed. The destructor swallows exceptions because one leaving it would end the
  // program.
  struct Stop {
    std::string pg;
    ~Stop() {
      try {
        shell(script() + " stop " + pg);
      } catch (const std::exception&) {
      }
    }
  } stop{pg};
  auto admin = connect_or_fail(admin_url);
  (void)admin->simple("CREATE DATABASE office");
  (void)admin->simple("CREATE DATABASE bare");
  std::string office_url = admin_url;
  // Swaps the 11 characters of "///postgres" for the new database name. The slashes keep the match
  // off a scheme such as "postgresql:"; if the text is absent, replace throws std::out_of_range.
  office_url.replace(office_url.find("///postgres"), 11, "///office");
  std::string bare_url = admin_url;
  bare_url.replace(bare_url.find("///postgres"), 11, "///bare");
  // No server runs on this database, so the migrate command creates the tables the bare inserts
  // need.
  if (run_command(bare_url, {"migrate"}).exit_code != 0) return 1;
  std::printf("synchronous_commit %s, fsync %s; %d orders per level in batches of %d\n",
              admin->run("SHOW synchronous_commit")->text(0, 0).c_str(), admin->run("SHOW fsync")->text(0, 0).c_str(),
              orders, kBatch);

  ServerProcess server(office_url);
  std::vector<Tenant> tills;
  std::vector<std::array<std::string, 4>> bare_ids;
  auto bare = connect_or_fail(bare_url);
  // Fifty is the highest level below. Index t names the same till on both sides, and lower levels
  // use the first ones.
  for (int t = 0; t < 50; ++t) {
    tills.push_back(make_tenant(office_url, server.port(), "Bench" + std::to_string(t)));
    tills.back().till.keep_alive = true;
    auto org = bare->run("INSERT INTO organisations (name) VALUES ('b') RETURNING id")->text(0, 0);
    auto shop = bare->run("INSERT INTO shops (organisation_id, name) VALUES ($1, 's') RETURNING id", {org})->text(0, 0);
    auto branch = bare->run("INSERT INTO branches (organisation_id, shop_id, name) VALUES ($1, $2, 'b') RETURNING id",
                            {org, shop})->text(0, 0);
    auto reg = bare->run("INSERT INTO registers (organisation_id, shop_id, branch_id, name, tag) VALUES ($1, $2, $3, "
                         "'r', 'T1') RETURNING id",
                         {org, shop, branch})->text(0, 0);
    bare_ids.push_back({org, shop, branch, reg});
  }
  std::printf("%-6s %14s %14s %8s\n", "tills", "server ord/s", "libpq ord/s", "ratio");
  int round = 0;
  for (int concurrency : {1, 10, 50}) {
    ++round;
    // The two sides run one after the other, so they do not compete for the cluster. A ratio above
    // 1 means the server was slower: 1.5 s against 1.0 s for 2000 orders prints 1333, 2000 and
    // 1.50x.
    double s = run_server(tills, concurrency, orders, round);
    double b = run_bare(bare_url, bare_ids, concurrency, orders, round);
    std::printf("%-6d %14.0f %14.0f %7.2fx\n", concurrency, orders / s, orders / b, s / b);
  }

  // A 10,000-product catalogue pulled onto a till.
  Tenant& shop = tills[0];
  Json products = Json::array(), prices = Json::array();
  for (int i = 0; i < 10'000; ++i) {
    std::string id = "p" + std::to_string(i);
    // The products spread evenly over 40 categories, 250 in each, and every one has its own
    // 13-digit barcode.
    products.push_back(Json{{"id", id}, {"name", "Product " + std::to_string(i)}, {"categoryId", "c" + std::to_string(i % 40)},
                            {"taxRateId", "std"}, {"unit", "pc"}, {"barcode", std::to_string(4000000000000 + i)}});
    // Prices run from 1.90 to 50.90 and then start again: product 49 costs 50.90, product 50 costs
    // 1.90.
    prices.push_back(Json{{"productId", id}, {"price", std::to_string(1 + i % 50) + ".90"}});
  }
  // Products go up before the prices that refer to them by id; if the first upload fails, the
  // second is not sent.
  if (shop.owner.put("/api/v1/catalogue", Json{{"products", products}}).status != 200 ||
      shop.owner.put("/api/v1/shops/" + shop.shop_id + "/prices", Json{{"prices", prices}}).status != 200) {
    std::fprintf(stderr, "the catalogue upload failed\n");
    return 1;
  }
  // Each attempt starts again from cursor 0 and so pulls the whole catalogue; the three times are
  // printed separately, not averaged.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto start = Clock::now();
    std::string cursor = "0";
    std::size_t got = 0;
    int pulls = 0;
    // Each answer's cursor is the start of the next request, until an answer says there is no
    // more. At least one pull is made, and the last answer is counted too.
    for (bool more = true; more; ++pulls) {
      Answer a = shop.till.get("/api/v1/sync/pull?cursor=" + cursor);
      if (a.status != 200) return 1;
      got += a.body["products"].size();
      cursor = a.body["cursor"];
      more = a.body["more"];
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("pull of %zu products with prices: %.0f ms in %d answers\n", got, ms, pulls);
  }
  return 0;
}
