// replace_file_durably on POSIX: write + fsync the temporary file, rename,
// fsync the folder (without the last step the rename may still sit in the
// folder's unwritten metadata when the power goes).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/durable_file.h"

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
// place). errno is kept, so the failure reported is the one that happened.
class TempRemoval {
 public:
  explicit TempRemoval(const std::filesystem::path& temp) : temp_(temp) {}
  ~TempRemoval() {
    if (!armed_) return;
    int saved = errno;
    ::unlink(temp_.c_str());
    errno = saved;
  }
  TempRemoval(const TempRemoval&) = delete;
  TempRemoval& operator=(const TempRemoval&) = delete;
  void release() { armed_ = false; }

 private:
  const std::filesystem::path& temp_;
  bool armed_ = true;
};

}  // namespace

Status replace_file_durably(const std::filesystem::path& path, std::string_view content, FileMode mode) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  // A temporary left executable by an earlier call keeps its mode on O_TRUNC.
  ::unlink(temp.c_str());
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                 mode == FileMode::kExecutable ? 0777 : 0666));
  if (file.get() < 0) return os_error("could not create", temp, errno);
  // Until the rename, every way out removes the temporary again: a write
  // that failed on a full disk must not leave a part of a file behind.
  TempRemoval removal(temp);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(file.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("could not write", temp, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return os_error("could not flush", temp, errno);
  if (file.close() != 0) return os_error("could not close", temp, errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return os_error("could not replace", path, errno);
  removal.release();

  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_error("could not open folder", folder, errno);
  // Some file systems refuse fsync on folders (EINVAL) because they order
  // the rename themselves; nothing more can be done there.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return os_error("could not flush folder", folder, errno);
  return {};
}

}  // namespace vokar::platform
