// The files the web interface may read and write (the fs_* commands):
//   - the folders "exports" and "imports" inside the data directory, created
//     on demand; a relative path names a file there ("exports/sales.csv");
//   - exactly the files and folders the user chose in dialog_open and
//     dialog_save during this run (their absolute paths as the dialog gave
//     them).
// Everything else is refused with a sentence: a path with a NUL, a ".."
// step, an absolute path outside that scope, a path whose symbolic links
// lead out of the folders, and anything that is neither a regular file nor
// a folder (devices, pipes, sockets), since reading one could hang or harm.
//
// The check here is made on the path; the fs_* commands then reach the file
// through a handle on its folder (platform/scoped_folder.h), every step
// below exports/ or imports/ taken without following a link, and check the
// file they opened. A file or folder swapped for a link between the check
// and the use is refused, never followed; so is a link below the folders
// that the check let through, and a picked file that is a link.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace vokar::app {

inline constexpr const char* kExportsFolder = "exports";
inline constexpr const char* kImportsFolder = "imports";

// The paths the user picked in file dialogs during this run; thread-safe.
class PickedFiles {
 public:
  void add(const std::vector<std::string>& paths);
  bool contains(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> paths_;  // absolute, lexically normal
};

struct ScopedPath {
  std::filesystem::path path;  // absolute
  // Inside exports/ or imports/: the folder it belongs to (created on
  // demand); empty for a picked file.
  std::filesystem::path scope_root;
};

// Paths to and from the UTF-8 texts of the bridge (on Windows a path's
// plain string() would use the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

// Resolves the path the page gave, or refuses it. Symbolic links and file
// kinds are checked against what exists now.
Expected<ScopedPath> resolve_scoped_path(std::string_view text, const std::optional<std::filesystem::path>& data_dir,
                                         const PickedFiles& picked);

}  // namespace vokar::app
