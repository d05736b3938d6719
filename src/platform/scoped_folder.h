// Files reached through a handle on their folder, never through a symbolic
// link (the file access of the web interface, app/file_scope.h).
//
// Checking a path and then opening it by path lets another local process
// that can write in the folder swap the checked file (or a folder on the
// way) for a link in between, and the open then reads or writes wherever
// the link leads. Here the folder is opened once, and every step below it
// is taken relative to the handle of the step before, refusing links:
//   - POSIX: openat() with O_NOFOLLOW for each folder and the file, and the
//     opened file is what is checked (fstat), not the path;
//   - Windows: each folder on the way is held open without delete sharing
//     (so it cannot be renamed or replaced while in use), reparse points
//     (links, junctions) are opened as themselves and refused, and a file
//     is read only once the final path of its handle lies in the folder.
// A link is refused wherever it leads, inside the folder too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };

struct FileFault {
  enum class Kind {
    kMissing,   // nothing by that name (or a step on the way is not a folder)
    kLink,      // a symbolic link or another reparse point
    kFolder,    // a folder where a file was wanted
    kNotAFile,  // a file where a folder was wanted, or a device, pipe, socket
    kTooLarge,  // over the limit given
    kFailed,    // the operating system refused; `text` says why
  };
  Kind kind;
  std::string text;
};

struct FolderEntry {
  std::filesystem::path name;
  EntryKind kind = EntryKind::kOther;  // of the entry itself, links not followed
  std::optional<std::uintmax_t> size;  // files only
};

class ScopedFolder {
 public:
  // The folder at `path`; links in that path itself are followed (it is
  // the place the caller trusts).
  static Expected<ScopedFolder, FileFault> open(const std::filesystem::path& path);

  // The folder `name` (one name, neither "." nor "..") inside this one:
  // a real folder, not a link; made first when missing and `create` is set.
  Expected<ScopedFolder, FileFault> sub(const std::filesystem::path& name, bool create) const;

  // What `name` is, links not followed.
  EntryKind kind(const std::filesystem::path& name) const;
  // The bytes of the regular file `name`, at most `limit` of them.
  Expected<std::string, FileFault> read(const std::filesystem::path& name, std::size_t limit) const;
  // Replaces the file `name` durably (platform/durable_file.h); the error
  // names the step and the operating system's reason.
  Status write(const std::filesystem::path& name, std::string_view content) const;
  // Removes the file (or link) `name`; false when nothing was there.
  Expected<bool, FileFault> remove(const std::filesystem::path& name) const;
  // The entries of this folder, at most `limit` (kTooLarge past it).
  Expected<std::vector<FolderEntry>, FileFault> list(std::size_t limit) const;

  // The path the folder was reached by, for messages.
  const std::filesystem::path& path() const;

  struct State;

 private:
  explicit ScopedFolder(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace vokar::platform
