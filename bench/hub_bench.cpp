// Cost of a ticket change on the kitchen hub, side by side with the bare
// disk work it cannot avoid.
//
// A publish rewrites the whole state file and forces it to the disk before
// it answers, so its floor is writing and flushing that many bytes. Each
// round runs, on the same folder and interleaved so that disk noise hits
// all alike:
//   publish       a 10-line fire (repeated on one ticket) through the engine
//   write+fsync   the same bytes written and flushed to a file
//   +rename       ... to a temporary file then renamed over the target
//   +folder fsync ... and the folder flushed, the engine's full procedure
// then the same publish on a hub at its caps (3,000 tickets of 20 lines).
//
// Usage: hub_bench [folder]   (default: ./hub-bench-tmp, removed at the end)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "hub/state_file.h"
#include "hub/ticket_engine.h"

namespace {

using namespace vokar;
using Clock = std::chrono::steady_clock;

constexpr char kBranch[] = "1cfdcab5979029fa";

hub::HubItem line(std::size_t n, int64_t now) {
  hub::HubItem item;
  item.id = "line-" + std::to_string(n) + "-7f3a9c";
  item.station_id = "station-grill";
  item.station_name = "Grill";
  item.name = "Grilled halloumi with lemon";
  item.name_alt = "Halloumi";
  item.qty = n % 3 ? "1" : "2.5";
  item.modifiers = {"no salt", "extra lemon"};
  item.notes = n % 4 ? "" : "allergy: nuts";
  item.seat_no = static_cast<int64_t>(n % 6);
  item.course = "main";
  item.round = 1;
  item.status = n % 2 ? hub::ItemStatus::kCooking : hub::ItemStatus::kQueued;
  item.fired_at = "2026-12-14T12:00:00.000Z";
  if (n % 2) item.started_at = now;
  item.by = n % 2 ? std::optional<std::string>("kds1") : std::nullopt;
  return item;
}

hub::HubData hub_with(std::size_t tickets, std::size_t lines, int64_t now) {
  hub::HubData data = hub::fresh_state(kBranch);
  data.seq = tickets;
  for (std::size_t t = 0; t < tickets; ++t) {
    hub::HubTicket ticket;
    ticket.cid = "order-" + std::to_string(100000 + t) + "-a1b2c3d4";
    ticket.ticket_no = std::to_string(1 + t);
    ticket.order_type = t % 2 ? "dine_in" : "takeaway";
    ticket.table = "T" + std::to_string(t % 30);
    ticket.covers = 2;
    ticket.server = "Ann";
    ticket.created_ms = now;
    ticket.updated_ms = now;
    ticket.seq = t + 1;
    for (std::size_t l = 0; l < lines; ++l) ticket.items.push_back(line(l, now));
    data.tickets.emplace(ticket.cid, std::move(ticket));
  }
  return data;
}

core::Json fire_event(int round, const std::string& cid) {
  core::Json items = core::Json::array();
  for (int i = 0; i < 10; ++i) {
    items.push_back({{"id", "bench-line-" + std::to_string(i)},
                     {"station_id", "station-grill"},
                     {"station_name", "Grill"},
                     {"name", "Grilled halloumi with lemon"},
                     {"qty", std::to_string(1 + (round + i) % 3)},
                     {"modifiers", {"no salt", "extra lemon"}},
                     {"notes", "round " + std::to_string(round)}});
  }
  return {{"type", "fire"}, {"cid", cid}, {"ticket_no", "42"}, {"order_type", "dine_in"},
          {"table", "T7"},  {"round", 1},           {"items", items}};
}

void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void write_and_flush(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open");
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) die("write");
  if (::fsync(fd) != 0) die("fsync");
  ::close(fd);
}

void flush_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) die("folder fsync");
  ::close(fd);
}

// The bare writes use the state file's own bytes: a disk that compresses
// or deduplicates would make a run of one letter unfairly cheap.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

double ms_of(const std::function<void()>& fn) {
  auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double processor_ms_of(const std::function<void()>& fn) {
  auto start = std::clock();
  fn();
  return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "hub-bench-tmp";
  fs::create_directories(root);
  const fs::path state = hub::state_file_path(root / "hub");
  const std::string bare_folder = (root / "bare").string();
  fs::create_directories(bare_folder);
  const std::string bare = bare_folder + "/bare.json";
  const int64_t now = core::hub_clock_ms();

  // 500 tickets of about 10 lines.
  {
    hub::TicketEngine engine(hub_with(500, 10, now), state, core::system_clock());
    if (!engine.publish(fire_event(0, "bench-order"))) die("publish");
    const std::string bytes = read_file(state);
    std::vector<double> publish, plain, renamed, full;
    constexpr int kRounds = 60;
    for (int round = 1; round <= kRounds; ++round) {
      publish.push_back(ms_of([&] {
        if (!engine.publish(fire_event(round, "bench-order"))) die("publish");
      }));
      plain.push_back(ms_of([&] { write_and_flush(bare, bytes); }));
      renamed.push_back(ms_of([&] {
        write_and_flush(bare + ".tmp", bytes);
        if (::rename((bare + ".tmp").c_str(), bare.c_str()) != 0) die("rename");
      }));
      full.push_back(ms_of([&] {
        write_and_flush(bare + ".tmp", bytes);
        if (::rename((bare + ".tmp").c_str(), bare.c_str()) != 0) die("rename");
        flush_folder(bare_folder);
      }));
    }
    if (engine.last_error()) die(engine.last_error()->c_str());
    std::printf("hub of 500 tickets x 10 lines, state file %zu bytes, %d rounds (median / mean ms)\n",
                bytes.size(), kRounds);
    std::printf("  publish 10-line fire            %8.2f / %8.2f\n", median(publish), mean(publish));
    std::printf("  write+fsync same bytes          %8.2f / %8.2f   publish ratio %.2fx\n", median(plain),
                mean(plain), median(publish) / median(plain));
    std::printf("  + rename                        %8.2f / %8.2f   publish ratio %.2fx\n", median(renamed),
                mean(renamed), median(publish) / median(renamed));
    std::printf("  + rename + folder fsync         %8.2f / %8.2f   publish ratio %.2fx\n", median(full),
                mean(full), median(publish) / median(full));
    // The engine's own share of the work: the file text, written whole,
    // joined from its kept pieces (every ticket but the changed one kept),
    // and as a publish hands it to the durable replace (the pieces, unjoined).
    hub::HubData data = engine.snapshot();
    hub::HubDataWriter writer;
    (void)writer.write(data);
    std::vector<double> whole, kept, pieces;
    for (int round = 0; round < 20; ++round) {
      whole.push_back(processor_ms_of([&] { (void)hub::write_hub_data(data).size(); }));
      hub::HubTicket& changed = data.tickets.at("bench-order");
      changed.seq = ++data.seq;
      kept.push_back(processor_ms_of([&] { (void)writer.write(data).size(); }));
      changed.seq = ++data.seq;
      pieces.push_back(processor_ms_of([&] { (void)writer.parts(data).size(); }));
    }
    std::printf("  file text, written whole        %8.2f / %8.2f   (processor time)\n", median(whole), mean(whole));
    std::printf("  file text, one ticket rewritten %8.2f / %8.2f   (processor time)\n", median(kept), mean(kept));
    std::printf("  its pieces, one ticket rewritten %7.2f / %8.2f   (processor time)\n", median(pieces),
                mean(pieces));
  }

  // The caps: 3,000 tickets of 20 lines.
  {
    // The hub is full, so the fire goes to a ticket it holds (its lines
    // then number 30).
    hub::HubData capped = hub_with(3000, 20, now);
    const std::string cid = capped.tickets.begin()->first;
    hub::TicketEngine engine(std::move(capped), state, core::system_clock());
    if (!engine.publish(fire_event(0, cid))) die("publish");
    std::vector<double> publish, plain, full;
    const std::string bytes = read_file(state);
    constexpr int kRounds = 8;
    for (int round = 1; round <= kRounds; ++round) {
      publish.push_back(ms_of([&] {
        if (!engine.publish(fire_event(round, cid))) die("publish");
      }));
      plain.push_back(ms_of([&] { write_and_flush(bare, bytes); }));
      full.push_back(ms_of([&] {
        write_and_flush(bare + ".tmp", bytes);
        if (::rename((bare + ".tmp").c_str(), bare.c_str()) != 0) die("rename");
        flush_folder(bare_folder);
      }));
    }
    std::printf("hub at the caps, 3000 tickets x 20 lines, state file %zu bytes (%.1f MiB), %d rounds\n",
                bytes.size(), static_cast<double>(bytes.size()) / (1024.0 * 1024.0), kRounds);
    std::printf("  publish 10-line fire            %8.2f / %8.2f\n", median(publish), mean(publish));
    std::printf("  write+fsync same bytes          %8.2f / %8.2f   publish ratio %.2fx\n", median(plain),
                mean(plain), median(publish) / median(plain));
    std::printf("  + rename + folder fsync         %8.2f / %8.2f   publish ratio %.2fx\n", median(full),
                mean(full), median(publish) / median(full));
  }
  fs::remove_all(root);
  return 0;
}
