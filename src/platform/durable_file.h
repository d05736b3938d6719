// Replacing a file so that a crash or a power cut at any moment leaves
// either its old or its new content on disk, never a mixture or a stub.
//
// The new content goes to a temporary file beside the target (the target's
// name with ".tmp" added), which is forced to the disk, then renamed over
// the target; the rename itself is forced to the disk as well (the folder
// on POSIX systems, write-through on Windows), so once this returns success
// the new content survives a power cut. A call that fails removes its
// temporary file again; one left by a call cut short (a crash, a power cut)
// is removed by the next call, which makes its own anew (never writing
// through a link found at that name).
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/expected.h"

namespace vokar::platform {

enum class FileMode {
  kData,        // read and write for everyone the umask allows
  kExecutable,  // the same, plus execute (POSIX; Windows has no such bit)
};

// The folder of `path` must exist. The error names the step, the file and
// the operating system's reason.
Status replace_file_durably(const std::filesystem::path& path, std::string_view content,
                            FileMode mode = FileMode::kData);
// The same for a content given in parts, which the file holds one after the
// other: a large file made of pieces kept apart (the hub's state) is written
// without joining them in memory first.
Status replace_file_durably(const std::filesystem::path& path, std::span<const std::string_view> parts,
                            FileMode mode = FileMode::kData);

}  // namespace vokar::platform
