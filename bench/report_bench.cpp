// The back office's sales reports on a generated year of 1,000,000 order
// lines (500,000 orders) in 3 shops, through the API (HTTP to a running
// vokarstand-server, JSON answer) against the same SQL run alone over
// libpq, side by side: the year by day (goal < 1 s) and one day by day and
// by product (goal < 100 ms). Beside them, the same report summed over
// every line of the period (the shape the whole-order groupings had before
// the orders carried their line sums). The PostgreSQL cluster is a private
// one in a temporary folder (scripts/pg-cluster), on a unix socket;
// generation is one INSERT ... SELECT per table over generate_series, then
// VACUUM ANALYZE (what autovacuum does after a bulk load).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/office.h"
#include "server/office_harness.h"
#include "server/sales_generator.h"

namespace {

using namespace vokar::server;
using namespace vokar::server::testing;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    t.push_back(ms_since(start));
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int run() {
  const int orders = std::getenv("VOKAR_BENCH_ORDERS") ? std::atoi(std::getenv("VOKAR_BENCH_ORDERS")) : 500'000;
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Bench");
  std::vector<GeneratedTill> tills;
  for (const char* zone : {"Europe/Paris", "Europe/Lisbon", "America/New_York"}) {
    std::string shop = t.owner.post("/api/v1/shops", Json{{"name", std::string("Shop ") + zone}, {"timezone", zone}}).body["id"];
    std::string branch = t.owner.post("/api/v1/shops/" + shop + "/branches", Json{{"name", "Main"}}).body["id"];
    for (const char* tag : {"A", "B"}) {
      std::string reg = t.owner.post("/api/v1/branches/" + branch + "/registers", Json{{"name", tag}, {"tag", tag}}).body["id"];
      tills.push_back({shop, branch, reg});
    }
  }
  auto start = Clock::now();
  generate_sales(db, t.organisation_id, tills, orders);
  db.sql("VACUUM ANALYZE");
  std::printf("generated %s orders with %s lines in %.1f s\n", db.value("SELECT count(*) FROM orders").c_str(),
              db.value("SELECT count(*) FROM order_lines").c_str(), ms_since(start) / 1000);

  auto raw = connect_or_fail(db.url());
  struct Case {
    const char* name;
    std::string by, from, to;
    double goal_ms;
  };
  std::vector<Case> cases{{"year by day", "day", "2026-01-01", "2026-12-31", 1000},
                          {"one day by day", "day", "2026-07-14", "2026-07-14", 100},
                          {"one day by product", "product", "2026-07-14", "2026-07-14", 100}};
  std::printf("%-20s %12s %12s %8s %14s %10s\n", "report", "api ms", "sql ms", "ratio", "by lines ms", "goal ms");
  for (const auto& c : cases) {
    std::string path = "/api/v1/reports/sales?by=" + c.by + "&from=" + c.from + "&to=" + c.to + "&compare=0";
    std::string sql = *sales_report_sql(c.by);
    std::string by_lines = *sales_report_line_sql(c.by);
    Params params{t.organisation_id, std::nullopt, c.from, c.to};
    // Warm both once (plans, caches).
    if (t.owner.get(path).status != 200) throw std::runtime_error("the report failed");
    if (!raw->run(sql, params)) throw std::runtime_error("the SQL failed");
    double api = median_ms(7, [&] { (void)t.owner.get(path); });
    double floor = median_ms(7, [&] { (void)raw->run(sql, params); });
    if (!raw->run(by_lines, params)) throw std::runtime_error("the SQL by lines failed");
    double lines = median_ms(7, [&] { (void)raw->run(by_lines, params); });
    std::printf("%-20s %12.1f %12.1f %8.2f %14.1f %10.0f %s\n", c.name, api, floor, api / floor, lines, c.goal_ms,
                api < c.goal_ms ? "met" : "MISSED");
  }
  std::string compared = "/api/v1/reports/sales?by=day&from=2026-01-01&to=2026-12-31";
  std::printf("%-20s %12.1f   (with the previous year beside it)\n", "year by day, compare",
              median_ms(5, [&] { (void)t.owner.get(compared); }));
  // The other reports over the year, each beside the previous year.
  for (const char* report : {"tax", "tenders", "refunds", "discounts?by=day", "shifts"}) {
    std::string path = std::string("/api/v1/reports/") + report + (std::strchr(report, '?') ? "&" : "?") +
                       "from=2026-01-01&to=2026-12-31";
    if (t.owner.get(path).status != 200) throw std::runtime_error(std::string("the report failed: ") + report);
    std::printf("%-20s %12.1f   (year, with the previous year beside it)\n", report,
                median_ms(5, [&] { (void)t.owner.get(path); }));
  }
  return 0;
}

}  // namespace

int main() {
  const std::string cluster = std::string(VOKAR_SOURCE_DIR) + "/scripts/pg-cluster";
  if (std::system((cluster + " start " VOKAR_TEST_PG_DIR " --fast >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "report_bench: the PostgreSQL cluster did not start\n");
    return 1;
  }
  int code = 1;
  try {
    code = run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "report_bench: %s\n", e.what());
  }
  (void)std::system((cluster + " stop " VOKAR_TEST_PG_DIR " >/dev/null").c_str());
  return code;
}
