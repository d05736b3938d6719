// The hub's state file: one HubData as compact JSON in
// <data dir>/lan-hub/state.json, read once when the hub starts and
// rewritten whole after every change.
//
// Loading never fails: whatever is wrong with the file (missing, unreadable,
// damaged, cut off, another format version, another branch) yields a fresh
// state with a new epoch, so feed clients holding the old epoch start over.
// Saving replaces the file durably (platform/durable_file.h): a crash or a
// power cut leaves the old or the new state, never a partial one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "hub/records.h"

namespace vokar::hub {

// A ticket lives this long after its last change: one whose `updated_ms`
// lies more than this before now is dropped.
inline constexpr int64_t kTicketLifeMs = 86'399'999;

// <data_dir>/lan-hub/state.json
std::filesystem::path state_file_path(const std::filesystem::path& data_dir);

// 8 random bytes as 16 lower-case hexadecimal digits.
std::string new_epoch();

// Version 1, the given branch, a new epoch, counter 0, no tickets.
HubData fresh_state(std::string_view branch_hash);

// Drops every ticket last changed more than kTicketLifeMs before `now_ms`;
// true when any was dropped.
bool drop_expired_tickets(HubData& data, int64_t now_ms);

// The state kept in `path` when it is valid HubData of version 1 for
// `branch_hash` (expired tickets dropped), otherwise a fresh state. Writes
// nothing.
HubData load_state(const std::filesystem::path& path, std::string_view branch_hash, int64_t now_ms);
// The same for the file's text once read.
HubData load_state_text(std::string_view text, std::string_view branch_hash, int64_t now_ms);

// Creates the folder (and missing parents), then replaces the file with
// `data`. The error describes what failed.
Status save_state(const std::filesystem::path& path, const HubData& data);
// The same, writing the text with `writer` (which keeps what it can for
// the next save of the same ticket history).
Status save_state(const std::filesystem::path& path, const HubData& data, HubDataWriter& writer);

}  // namespace vokar::hub
