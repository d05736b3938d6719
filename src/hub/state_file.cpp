// Loading and saving the hub state file; see state_file.h.
#include "hub/state_file.h"

#include <array>
#include <chrono>
#include <limits>
#include <random>
#include <span>
#include <system_error>

#include "core/base64.h"
#include "platform/crypto.h"
#include "platform/durable_file.h"
#include "platform/file_text.h"

namespace vokar::hub {

std::filesystem::path state_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "lan-hub" / "state.json";
}

std::string new_epoch() {
  std::array<uint8_t, 8> bytes{};
  if (!platform::crypto::random_bytes(bytes)) {
    // The epoch only tells ticket histories apart (it guards nothing), so a
    // failing system generator must not keep the hub from starting.
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()),
                       static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count())};
    std::mt19937_64 mix(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(mix());
  }
  return core::hex_encode(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

HubData fresh_state(std::string_view branch_hash) {
  HubData data;
  data.v = kHubDataVersion;
  data.branch = std::string(branch_hash);
  data.epoch = new_epoch();
  data.seq = 0;
  return data;
}

bool drop_expired_tickets(HubData& data, int64_t now_ms) {
  // Written as a comparison against a bound so that no subtraction of a
  // stored (possibly absurd) time can overflow.
  bool dropped = false;
  if (now_ms < std::numeric_limits<int64_t>::min() + kTicketLifeMs) return false;
  const int64_t oldest_kept = now_ms - kTicketLifeMs;
  for (auto it = data.tickets.begin(); it != data.tickets.end();) {
    if (it->second.updated_ms < oldest_kept) {
      it = data.tickets.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  return dropped;
}

HubData load_state(const std::filesystem::path& path, std::string_view branch_hash, int64_t now_ms) {
  auto read = platform::read_file_text(path);
  if (!read) return fresh_state(branch_hash);
  return load_state_text(*read, branch_hash, now_ms);
}

HubData load_state_text(std::string_view text, std::string_view branch_hash, int64_t now_ms) {
  // The JSON reader would skip a byte-order mark silently; the file never
  // carries one, so one found there means someone else wrote it.
  if (text.starts_with("\xEF\xBB\xBF")) return fresh_state(branch_hash);
  auto data = read_hub_data(text);
  if (!data || data->v != kHubDataVersion || data->branch != branch_hash) return fresh_state(branch_hash);
  drop_expired_tickets(*data, now_ms);
  return std::move(*data);
}

namespace {

Status make_folder(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return unexpected("could not create " + path.parent_path().string() + ": " + ec.message());
  return {};
}

}  // namespace

Status save_state(const std::filesystem::path& path, const HubData& data) {
  if (auto made = make_folder(path); !made) return made;
  return platform::replace_file_durably(path, write_hub_data(data));
}

Status save_state(const std::filesystem::path& path, const HubData& data, HubDataWriter& writer) {
  if (auto made = make_folder(path); !made) return made;
  return platform::replace_file_durably(path, writer.parts(data));
}

}  // namespace vokar::hub
