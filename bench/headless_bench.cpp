// Round trip of a trivial command through the real headless host, with 1
// and with 32 requests in flight. Reports requests per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "support/subprocess.h"

namespace {

using vokar::testing::Subprocess;
using vokar::testing::TempDir;

struct Host {
  TempDir data;
  Subprocess process{{std::string(VOKAR_BINARY_DIR) + "/vokarstand", "--headless"},
                     {{"VOKARSTAND_DATA_DIR", data.path()}}};
  long next_id = 0;
  std::string request() {
    return "{\"id\":" + std::to_string(++next_id) +
           ",\"cmd\":\"app_window_ready\",\"args\":{},\"window\":\"customer-display\"}\n";
  }
};

Host& host() {
  static auto* h = new Host();  // one host for the whole run
  return *h;
}

void BM_HeadlessRoundTrip(benchmark::State& state) {
  const auto in_flight = static_cast<int>(state.range(0));
  Host& h = host();
  for (auto _ : state) {
    std::string batch;
    for (int i = 0; i < in_flight; ++i) batch += h.request();
    h.process.write(batch);
    for (int i = 0; i < in_flight; ++i) {
      if (!h.process.read_line()) {
        state.SkipWithError("host stopped answering");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
  state.counters["requests_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * in_flight), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HeadlessRoundTrip)->Arg(1)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
