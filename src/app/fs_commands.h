// File access for the web interface (exports, imports and the files the user
// chose in a file dialog; see app/file_scope.h for what is allowed). Paths
// are texts as the page gives them; failures are sentences.
#pragma once

#include <cstddef>

#include "bridge/command.h"

namespace vokar::app {

// The largest text fs_read_text reads and fs_write_text writes, and the
// most entries fs_list lists.
inline constexpr std::size_t kMaxTextFileBytes = 16u << 20;
inline constexpr std::size_t kMaxListedEntries = 10000;

// fs_write_text {path, text} → null. Replaces the file durably (written
// beside it, forced to disk, renamed over it); missing folders inside
// exports/ and imports/ are created.
bridge::Reply fs_write_text(bridge::CommandContext& ctx, bridge::Args& args);
// fs_read_text {path} → the file's text (UTF-8, at most kMaxTextFileBytes).
bridge::Reply fs_read_text(bridge::CommandContext& ctx, bridge::Args& args);
// fs_list {path} → [{"name", "kind": "file"|"folder"|"other", "size" (files;
// else null)}] of a folder, sorted by name; symbolic links are not followed.
bridge::Reply fs_list(bridge::CommandContext& ctx, bridge::Args& args);
// fs_remove {path} → whether a file was there and is now gone (folders are
// not removed).
bridge::Reply fs_remove(bridge::CommandContext& ctx, bridge::Args& args);
// fs_exists {path} → whether the file or folder exists.
bridge::Reply fs_exists(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::app
