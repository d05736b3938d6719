// install_update_package on Linux: unpack `vokarstand` from the tar.gz and
// put it over the running executable with the tree's durable replace. The
// running program stays reachable as `vokarstand.old` (a hard link made
// before the replace), so that a bad release can be put back by hand.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/durable_file.h"
#include "platform/self_update.h"
#include "platform/tar_gz.h"

namespace vokar::platform {

Expected<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected("The program's own path could not be read: " + ec.message() + ".");
  return path;
}

Expected<AfterInstall> install_update_package(const std::filesystem::path& executable,
                                              std::string_view package, std::string_view version) {
  const std::string refused = "The update to version " + std::string(version) + " could not be installed: ";
  auto archive = gunzip(package, kMaxUnpackedProgramBytes);
  if (!archive) return unexpected(refused + archive.error() + ".");
  auto program = tar_file(*archive, "vokarstand");
  if (!program) return unexpected(refused + program.error() + ".");
  if (program->empty()) return unexpected(refused + "the program in the package is empty.");

  // Keep the running program as "vokarstand.old": a new link made under a
  // temporary name, then renamed over any earlier one.
  std::filesystem::path old_path = executable;
  old_path += ".old";
  std::filesystem::path old_temp = executable;
  old_temp += ".old.tmp";
  ::unlink(old_temp.c_str());
  if (::link(executable.c_str(), old_temp.c_str()) != 0 || ::rename(old_temp.c_str(), old_path.c_str()) != 0) {
    int err = errno;
    ::unlink(old_temp.c_str());
    return unexpected(refused + "the program folder " + executable.parent_path().string() +
                      " cannot be written (" + std::strerror(err) + ").");
  }
  if (auto replaced = replace_file_durably(executable, *program, FileMode::kExecutable); !replaced) {
    std::filesystem::path temp = executable;
    temp += ".tmp";
    ::unlink(temp.c_str());
    return unexpected(refused + replaced.error() + ".");
  }
  return AfterInstall::kRestartLater;
}

}  // namespace vokar::platform
