// Loading and saving the state file, and the promise that a crash at any
// moment of a save leaves the old or the new state, never a partial one.
#include "hub/state_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "support/subprocess.h"

namespace vokar::hub {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'765'700'000'000;
constexpr char kBranch[] = "1cfdcab5979029fa";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `tickets` tickets of `lines` lines each, all last changed at `updated_ms`.
HubData sample(std::size_t tickets, std::size_t lines, int64_t updated_ms = kNow) {
  HubData data;
  data.branch = kBranch;
  data.epoch = "0123456789abcdef";
  data.seq = 7;
  for (std::size_t t = 0; t < tickets; ++t) {
    HubTicket ticket;
    ticket.cid = "order-" + std::to_string(t);
    ticket.ticket_no = std::to_string(100 + t);
    ticket.order_type = "dine_in";
    ticket.table = "T" + std::to_string(t % 20);
    ticket.created_ms = updated_ms;
    ticket.updated_ms = updated_ms;
    ticket.seq = 7;
    for (std::size_t l = 0; l < lines; ++l) {
      HubItem item;
      item.id = "line-" + std::to_string(l);
      item.station_id = "grill";
      item.station_name = "Grill";
      item.name = "Grilled halloumi with lemon and thyme";
      item.qty = "2";
      item.modifiers = {"no salt", "extra lemon"};
      item.notes = "allergy: nuts";
      item.round = 1;
      item.fired_at = "2026-12-14T12:00:00.000Z";
      ticket.items.push_back(std::move(item));
    }
    data.tickets.emplace(ticket.cid, std::move(ticket));
  }
  return data;
}

class StateFileTest : public ::testing::Test {
 protected:
  fs::path path() const { return state_file_path(dir_.path()); }
  testing::TempDir dir_;
};

TEST_F(StateFileTest, WithoutAFileStartsFreshAndTheFirstSaveCreatesIt) {
  EXPECT_EQ(path(), fs::path(dir_.path()) / "lan-hub" / "state.json");
  HubData a = load_state(path(), kBranch, kNow);
  HubData b = load_state(path(), kBranch, kNow);
  EXPECT_EQ(a.v, 1u);
  EXPECT_EQ(a.branch, kBranch);
  EXPECT_EQ(a.seq, 0u);
  EXPECT_TRUE(a.tickets.empty());
  ASSERT_EQ(a.epoch.size(), 16u);
  EXPECT_EQ(a.epoch.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.epoch, b.epoch);
  EXPECT_FALSE(fs::exists(path()));  // loading writes nothing

  HubData data = sample(3, 2);
  ASSERT_TRUE(save_state(path(), data));
  EXPECT_EQ(read_file(path()), write_hub_data(data));  // no white space, no final line break
  EXPECT_FALSE(fs::exists(path().string() + ".tmp"));
  EXPECT_EQ(load_state(path(), kBranch, kNow), data);  // epoch and counter carry over
}

TEST_F(StateFileTest, AnythingButValidStateOfThisBranchGivesAFreshState) {
  HubData data = sample(2, 2);
  std::string good = write_hub_data(data);
  HubData other_branch = data;
  other_branch.branch = "3d9f5b7b38b46352";
  HubData v2 = data;
  v2.v = 2;
  const std::string cases[] = {
      good.substr(0, good.size() / 2),  // cut off in the middle
      good.substr(0, good.size() - 1),
      "",
      "\xEF\xBB\xBF" + good,  // byte-order mark
      good + "x",             // text after the object
      good + "{}",
      write_hub_data(other_branch),
      write_hub_data(v2),
      R"({"v":1,"branch":"1cfdcab5979029fa","epoch":"0123456789abcdef","tickets":{}})",
  };
  for (const std::string& text : cases) {
    write_file(path(), text);
    HubData loaded = load_state(path(), kBranch, kNow);
    EXPECT_EQ(loaded.seq, 0u) << text.substr(0, 80);
    EXPECT_TRUE(loaded.tickets.empty());
    EXPECT_NE(loaded.epoch, data.epoch);
    EXPECT_EQ(read_file(path()), text);  // left for the first change to replace
  }
  write_file(path(), " \n" + good + "\r\n\t");
  EXPECT_EQ(load_state(path(), kBranch, kNow), data);
  // A folder where the file should be is no state either.
  fs::remove(path());
  fs::create_directories(path());
  EXPECT_EQ(load_state(path(), kBranch, kNow).seq, 0u);
}

TEST_F(StateFileTest, LoadDropsTicketsOlderThanADayButLeavesTheFile) {
  HubData data = sample(1, 1, kNow - 86'400'000);
  HubTicket kept = sample(1, 1, kNow - 86'399'999).tickets.begin()->second;
  kept.cid = "kept";
  data.tickets.emplace("kept", kept);
  ASSERT_TRUE(save_state(path(), data));
  std::string before = read_file(path());
  HubData loaded = load_state(path(), kBranch, kNow);
  EXPECT_EQ(loaded.tickets.size(), 1u);
  EXPECT_EQ(loaded.tickets.count("kept"), 1u);
  EXPECT_EQ(loaded.seq, data.seq);
  EXPECT_EQ(read_file(path()), before);
}

TEST_F(StateFileTest, LeftOverTemporaryFileAndDeletedFolderDoNotDisturb) {
  HubData data = sample(2, 1);
  ASSERT_TRUE(save_state(path(), data));
  write_file(path().string() + ".tmp", "{\"v\":1,\"bran");
  EXPECT_EQ(load_state(path(), kBranch, kNow), data);
  data.seq = 8;
  ASSERT_TRUE(save_state(path(), data));
  EXPECT_EQ(load_state(path(), kBranch, kNow), data);

  fs::remove_all(path().parent_path());
  data.seq = 9;
  ASSERT_TRUE(save_state(path(), data));
  EXPECT_EQ(load_state(path(), kBranch, kNow), data);
}

TEST_F(StateFileTest, SaveFailureNamesTheProblemAndKeepsTheOldFile) {
  HubData data = sample(1, 1);
  ASSERT_TRUE(save_state(path(), data));
  // A folder in the way of the temporary file: it cannot be created.
  fs::create_directories(path().string() + ".tmp");
  data.seq = 99;
  auto saved = save_state(path(), data);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("state.json.tmp"), std::string::npos) << saved.error();
  EXPECT_EQ(load_state(path(), kBranch, kNow).seq, 7u);
}

// The content the crash test's child writes as save number `k`.
HubData crash_state(const HubData& base, uint64_t k) {
  HubData data = base;
  data.seq = k;
  data.tickets.begin()->second.notes = "save " + std::to_string(k);
  data.tickets.begin()->second.seq = k;
  return data;
}

// The counter of a state file's text, read from its fixed opening
// {"v":1,"branch":"...","epoch":"...","seq":N (0 when that is not there).
uint64_t seq_of(const std::string& text) {
  auto at = text.find("\"seq\":");
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + 6, nullptr, 10);
}

TEST_F(StateFileTest, KilledWhileSavingLeavesOldOrNewStateNeverPartial) {
  const HubData base = sample(10, 5);
  // How long one save takes here, so that the kills spread over whole saves.
  auto started = std::chrono::steady_clock::now();
  for (uint64_t k = 1; k <= 5; ++k) ASSERT_TRUE(save_state(path(), crash_state(base, k)));
  const auto save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - started).count() / 5;

  std::mt19937 random(std::random_device{}());
  int caught_mid_save = 0;
  uint64_t last_seen = 5;
  for (int round = 0; round < 200; ++round) {
    int markers[2];
    ASSERT_EQ(pipe2(markers, O_CLOEXEC), 0);
    // Every child's saves outnumber all earlier ones, so "old" is always
    // told apart from "new".
    const uint64_t first = static_cast<uint64_t>(round + 1) * 1'000'000;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(markers[0]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (uint64_t k = first;; ++k) {
        if (!save_state(path(), crash_state(base, k))) _exit(3);
        if (write(markers[1], &k, sizeof k) != sizeof k) _exit(4);
      }
    }
    close(markers[1]);
    // After the first completed save, kill at a random point of the ones
    // that follow.
    uint64_t confirmed = 0;
    pollfd p{markers[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20'000), 1) << "the saving child went quiet";
    ASSERT_EQ(read(markers[0], &confirmed, sizeof confirmed), static_cast<ssize_t>(sizeof confirmed));
    auto spin_until = std::chrono::steady_clock::now() +
                      std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, save_us * 3 / 2)(random));
    while (std::chrono::steady_clock::now() < spin_until) {
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(markers[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << status;
    if (fs::exists(path().string() + ".tmp")) ++caught_mid_save;

    // The file must be, byte for byte, one of the states the child wrote.
    std::string text = read_file(path());
    uint64_t seq = seq_of(text);
    ASSERT_GE(seq, confirmed) << "round " << round << ": " << text.substr(0, 120);
    ASSERT_GT(seq, last_seen);
    ASSERT_EQ(text, write_hub_data(crash_state(base, seq))) << "round " << round;
    last_seen = seq;
  }
  HubData loaded = load_state(path(), kBranch, kNow);
  EXPECT_EQ(loaded, crash_state(base, last_seen));
  std::cout << "[ info ] a save takes ~" << save_us << " us; " << caught_mid_save
            << " of 200 kills left a temporary file behind\n";
}

}  // namespace
}  // namespace vokar::hub
