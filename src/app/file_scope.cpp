/*
 * Decides which file paths a caller may use and turns the accepted ones into normalised paths.
 * resolve_scoped_path lets a path through in two ways: it is absolute and was added to PickedFiles
 * before, or it lies in the exports or imports folder of the data directory. The second way is
 * checked twice, first on the text of the path and then with symbolic links resolved.
 */
#include "app/file_scope.h"


namespace vokar::app {
namespace fs = std::filesystem;

namespace {

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about
// "\"" + std::string(...).
std::string in_quotes(std::string_view text) {
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    // Compares whole components, so "/data/exports2" is not inside "/data/exports", while the root
    // itself counts as inside. A ".." is just another name here, so both paths must be normalised
    // before.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Neither a device, a pipe nor a socket (what exists is checked; a missing
// file is fine).
bool plain_kind(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return true;
  // A link is judged by what it points to, so a link to a device is refused like the device.
  if (status.type() == fs::file_type::symlink) status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return true;
  return status.type() == fs::file_type::regular || status.type() == fs::file_type::directory;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
  // The char8_t string makes the path constructor read the bytes as UTF-8 on Windows too, not in
  // the system's code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8_of(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

void PickedFiles::add(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  for (const auto& p : paths) {
    fs::path path = path_from_utf8(p);
    // Relative paths are dropped. The rest are stored in the form contains() looks up, so "/a/./b"
    // matches "/a/b"; links are not resolved.
    if (path.is_absolute()) paths_.insert(path.lexically_normal());
  }
}

bool PickedFiles::contains(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return paths_.count(path.lexically_normal()) > 0;
}

Expected<ScopedPath> resolve_scoped_path(std::string_view text, const std::optional<fs::path>& data_dir,
                                         const PickedFiles& picked) {
  if (text.empty()) return unexpected(std::string("The file path is empty."));
  if (text.find('\0') != std::string_view::npos)
    return unexpected(std::string("The file path contains a character that is not allowed."));
  fs::path given = path_from_utf8(text);
  // Must look at the path as given, because normalising would fold "x/../y" into "y" and hide the
  // step.
  for (const auto& part : given)
    if (part == "..") return unexpected("The file path " + in_quotes(text) + " may not step out of its folder with \"..\".");
  const std::string outside = "The file " + in_quotes(text) + " is outside the folders the point of sale may use.";

  // Works without a data directory, and the empty root in the result shows that no folder applies.
  if (given.is_absolute() && picked.contains(given)) {
    if (!plain_kind(given)) return unexpected("The file " + in_quotes(text) + " is not a regular file or folder.");
    return ScopedPath{given.lexically_normal(), {}};
  }
  if (!data_dir) return unexpected(std::string("The data folder of the point of sale is not available."));

  // A relative path is taken from the data directory itself, so it has to start with one of the
  // two folder names; a bare file name is refused below.
  fs::path full = given.is_absolute() ? given.lexically_normal() : (*data_dir / given).lexically_normal();
  fs::path root;
  for (const char* folder : {kExportsFolder, kImportsFolder}) {
    fs::path candidate = (*data_dir / folder).lexically_normal();
    if (inside(full, candidate)) root = candidate;
  }
  if (root.empty()) return unexpected(outside);

  // Symbolic links (in the data directory's own path too) must not lead out
  // of the folder: compare where the path really goes with where the folder
  // really is.
  std::error_code ec;
  // canonical() fails on a path that does not exist, so the folder is created first.
  fs::create_directories(root, ec);
  if (ec) return unexpected("The folder " + utf8_of(root) + " could not be created: " + ec.message() + ".");
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return unexpected("The folder " + utf8_of(root) + " could not be opened: " + ec.message() + ".");
  // The weak form accepts a file that does not exist yet: it resolves the part that exists and
  // appends the rest.
  fs::path real = fs::weakly_canonical(full, ec);
  if (ec || !inside(real, real_root))
    return unexpected("The file " + in_quotes(text) + " leads outside the folders the point of sale may use.");
  if (!plain_kind(full)) return unexpected("The file " + in_quotes(text) + " is not a regular file or folder.");
  return ScopedPath{full, root};
}

}  // namespace vokar::app
