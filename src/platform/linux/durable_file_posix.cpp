// replace_file_durably on POSIX: write + fsync the temporary file, rename,
// fsync the folder (without the last step the rename may still sit in the
// folder's unwritten metadata when the power goes). Everything happens
// relative to the folder's descriptor.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "platform/linux/durable_file_at.h"

namespace vokar::platform {
namespace {

Unexpected<std::string> os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return unexpected(std::string(what) + " " + path.string() + ": " + std::strerror(err) +
                    " (os error " + std::to_string(err) + ")");
}

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a delayed write error shows here).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Removes the temporary file when dropped, unless released (renamed into
// place).
class TempRemoval {
 public:
  TempRemoval(int folder, const std::filesystem::path& name) : folder_(folder), name_(name) {}
  ~TempRemoval() {
    if (armed_) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TempRemoval(const TempRemoval&) = delete;
  TempRemoval& operator=(const TempRemoval&) = delete;
  void release() { armed_ = false; }

 private:
  int folder_;
  const std::filesystem::path& name_;
  bool armed_ = true;
};

// Pieces one writev takes at most (the smallest IOV_MAX POSIX allows is 16;
// Linux takes 1024).
constexpr std::size_t kPiecesPerWrite = 1024;

}  // namespace

Status replace_file_durably_at(int folder, const std::filesystem::path& shown,
                               const std::filesystem::path& name, std::string_view content, FileMode mode) {
  return replace_file_durably_at(folder, shown, name, std::span<const std::string_view>(&content, 1), mode);
}

Status replace_file_durably_at(int folder, const std::filesystem::path& shown,
                               const std::filesystem::path& name, std::span<const std::string_view> parts,
                               FileMode mode) {
  std::filesystem::path temp_name = name;
  temp_name += ".tmp";
  const std::filesystem::path temp = shown / temp_name;
  // A temporary left by an earlier call goes first (it may be executable,
  // or a link someone put there); O_EXCL | O_NOFOLLOW then makes a new
  // file or fails, never writing through whatever else appears there.
  ::unlinkat(folder, temp_name.c_str(), 0);
  Fd file(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode == FileMode::kExecutable ? 0777 : 0666));
  if (file.get() < 0) return os_error("could not create", temp, errno);
  // Until the rename, every way out removes the temporary again: a write
  // that failed on a full disk must not leave a part of a file behind.
  TempRemoval removal(folder, temp_name);
  std::vector<iovec> pieces;
  pieces.reserve(parts.size());
  for (std::string_view part : parts)
    if (!part.empty()) pieces.push_back(iovec{const_cast<char*>(part.data()), part.size()});
  std::size_t next = 0;  // the first piece not yet written whole
  while (next < pieces.size()) {
    const auto count = static_cast<int>(std::min(pieces.size() - next, kPiecesPerWrite));
    ssize_t n = ::writev(file.get(), &pieces[next], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("could not write", temp, errno);
    }
    // A short write ends inside a piece: go on from there.
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].iov_len) left -= pieces[next++].iov_len;
    if (left > 0) {
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + left;
      pieces[next].iov_len -= left;
    }
  }
  if (::fsync(file.get()) != 0) return os_error("could not flush", temp, errno);
  if (file.close() != 0) return os_error("could not close", temp, errno);
  if (::renameat(folder, temp_name.c_str(), folder, name.c_str()) != 0)
    return os_error("could not replace", shown / name, errno);
  removal.release();
  // Some file systems refuse fsync on folders (EINVAL) because they order
  // the rename themselves; nothing more can be done there.
  if (::fsync(folder) != 0 && errno != EINVAL)
    return os_error("could not flush folder", shown.empty() ? std::filesystem::path(".") : shown, errno);
  return {};
}

Status replace_file_durably(const std::filesystem::path& path, std::string_view content, FileMode mode) {
  return replace_file_durably(path, std::span<const std::string_view>(&content, 1), mode);
}

Status replace_file_durably(const std::filesystem::path& path, std::span<const std::string_view> parts,
                            FileMode mode) {
  const std::filesystem::path shown = path.parent_path();
  const std::filesystem::path folder = shown.empty() ? std::filesystem::path(".") : shown;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_error("could not open folder", folder, errno);
  return replace_file_durably_at(dir.get(), shown, path.filename(), parts, mode);
}

}  // namespace vokar::platform
