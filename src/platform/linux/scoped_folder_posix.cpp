// ScopedFolder on POSIX: a folder descriptor, and openat()/fstatat()/
// unlinkat() relative to it with links never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/durable_file_at.h"
#include "platform/scoped_folder.h"

namespace vokar::platform {
namespace fs = std::filesystem;

// Reaches a folder's entries by name through an open descriptor, so the work stays with that
// folder even if it is renamed. open() and sub() each put a new descriptor in a State, which
// closes it when its last owner goes; a subfolder therefore doesn't depend on its parent staying
// open. The other methods look names up against that descriptor and turn errno into a FileFault
// kind. sub() and remove() also call kind() where errno alone can't tell what stood in the way.
struct ScopedFolder::State {
  int fd = -1;
  fs::path path;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Unexpected<FileFault> failed(int err) { return unexpected(FileFault{FileFault::Kind::kFailed, os_text(err)}); }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Owns a descriptor for the length of a scope, so that early returns close it; a negative value
// means there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

// O_DIRECTORY makes anything but a folder fail with ENOTDIR, reported as kNotAFile. Without
// O_NOFOLLOW, a link given as the path is followed here, unlike in sub().
Expected<ScopedFolder, FileFault> ScopedFolder::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return unexpected(FileFault{FileFault::Kind::kMissing, os_text(errno)});
    if (errno == ENOTDIR) return unexpected(FileFault{FileFault::Kind::kNotAFile, os_text(errno)});
    return failed(errno);
  }
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->path = path;
  return ScopedFolder(std::move(state));
}

Expected<ScopedFolder, FileFault> ScopedFolder::sub(const fs::path& name, bool create) const {
  // EEXIST is no failure: an existing folder is simply opened below, and an entry of another type
  // is found out there. The umask narrows the 0777.
  if (create && ::mkdirat(state_->fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    if (errno == ENOENT) return unexpected(FileFault{FileFault::Kind::kMissing, os_text(errno)});
    return failed(errno);
  }
  int fd = ::openat(state_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, because kind() makes a system call that can overwrite errno. It is asked since
    // a link opened with O_DIRECTORY and O_NOFOLLOW can give ENOTDIR, just as a plain file does.
    const int err = errno;
    switch (kind(name)) {
      case EntryKind::kMissing:
        return unexpected(FileFault{FileFault::Kind::kMissing, os_text(err)});
      case EntryKind::kLink:
        return unexpected(FileFault{FileFault::Kind::kLink, os_text(err)});
      case EntryKind::kFile:
      case EntryKind::kOther:
        return unexpected(FileFault{FileFault::Kind::kNotAFile, os_text(err)});
      case EntryKind::kFolder:
        break;
    }
    // ELOOP: a link that was there when opening, gone by now.
    if (err == ELOOP) return unexpected(FileFault{FileFault::Kind::kLink, os_text(err)});
    return failed(err);
  }
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->path = state_->path / name;
  return ScopedFolder(std::move(state));
}

// Describes a link itself, not its target. Every fstatat failure counts as kMissing, not just
// ENOENT.
EntryKind ScopedFolder::kind(const fs::path& name) const {
  struct stat st {};
  if (::fstatat(state_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kMissing;
  return kind_of_mode(st.st_mode);
}

Expected<std::string, FileFault> ScopedFolder::read(const fs::path& name, std::size_t limit) const {
  // O_NONBLOCK: a pipe put there must not hang the open; O_NOCTTY: nor may
  // a terminal become this process's.
  Fd file(::openat(state_->fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return unexpected(FileFault{FileFault::Kind::kMissing, os_text(err)});
    if (err == ELOOP) return unexpected(FileFault{FileFault::Kind::kLink, os_text(err)});
    if (err == EISDIR) return unexpected(FileFault{FileFault::Kind::kFolder, os_text(err)});
    return failed(err);
  }
  struct stat st {};
  // The type is taken from the open descriptor, so it belongs to the very file read below, even if
  // the name is replaced meanwhile. Opening a folder read-only succeeds, so folders are caught
  // here.
  if (::fstat(file.get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return unexpected(FileFault{FileFault::Kind::kFolder, {}});
  if (!S_ISREG(st.st_mode)) return unexpected(FileFault{FileFault::Kind::kNotAFile, {}});
  if (int flags = ::fcntl(file.get(), F_GETFL); flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    // Exactly limit bytes are accepted. With a limit of 100000, a first chunk of 65536 fits, but a
    // second full one would make 131072 and gives kTooLarge.
    if (n == 0) break;
    // The size is checked as the file is read: it may grow meanwhile.
    if (text.size() + static_cast<std::size_t>(n) > limit) return unexpected(FileFault{FileFault::Kind::kTooLarge, {}});
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

Status ScopedFolder::write(const fs::path& name, std::string_view content) const {
  return replace_file_durably_at(state_->fd, state_->path, name, content);
}

Expected<bool, FileFault> ScopedFolder::remove(const fs::path& name) const {
  // unlinkat removes a link itself, never what it leads to; a folder is
  // refused by the call itself, whatever was there a moment ago.
  if (::unlinkat(state_->fd, name.c_str(), 0) == 0) return true;
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return false;
  // Systems differ on unlinking a folder: Linux says EISDIR, POSIX names EPERM. EPERM can also
  // mean a plain refusal, so kind() decides.
  if (err == EISDIR || (err == EPERM && kind(name) == EntryKind::kFolder))
    return unexpected(FileFault{FileFault::Kind::kFolder, os_text(err)});
  return failed(err);
}

Expected<std::vector<FolderEntry>, FileFault> ScopedFolder::list(std::size_t limit) const {
  // Opening "." gives a separate read position; a dup() would share it, and a second listing would
  // start where the first ended.
  Fd own(::openat(state_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (own.get() < 0) return failed(errno);
  DIR* dir = ::fdopendir(own.get());
  if (!dir) return failed(errno);
  // closedir() closes the descriptor from here on, so Fd must let go or it would be closed twice.
  own.release();
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
    // tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) return failed(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Checked before adding: with a limit of 2, two entries are returned, but a third name gives
    // kTooLarge.
    if (entries.size() == limit) return unexpected(FileFault{FileFault::Kind::kTooLarge, {}});
    FolderEntry entry{fs::path(std::string(name)), EntryKind::kOther, std::nullopt};
    struct stat st {};
    // An entry whose stat fails for a reason other than ENOENT stays listed as kOther without a
    // size.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = kind_of_mode(st.st_mode);
      if (entry.kind == EntryKind::kFile) entry.size = static_cast<std::uintmax_t>(st.st_size);
    } else if (errno == ENOENT) {
      continue;  // gone meanwhile
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The path given to open() plus the names given to sub(); it isn't updated if the folder is
// renamed.
const fs::path& ScopedFolder::path() const { return state_->path; }

}  // namespace vokar::platform
