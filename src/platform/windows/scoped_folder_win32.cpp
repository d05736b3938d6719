// ScopedFolder on Win32. Windows has no openat(): each folder on the way is
// held open without FILE_SHARE_DELETE, so that it can be neither renamed
// nor replaced (by a junction, say) while it is in use, and reparse points
// are opened as themselves (FILE_FLAG_OPEN_REPARSE_POINT) and refused. A
// file is read only once the final path of its handle lies in the folder.
#include "platform/scoped_folder.h"

#include "platform/durable_file.h"
#include "platform/windows/win_text.h"

namespace vokar::platform {
namespace fs = std::filesystem;

struct ScopedFolder::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  fs::path path;
  std::wstring final_path;                // of the handle, without a trailing separator
  std::shared_ptr<const State> parent;    // held open while this one is
  ~State() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

std::string os_text(DWORD code) { return win::error_text(code) + " (os error " + std::to_string(code) + ")"; }

Unexpected<FileFault> fault(FileFault::Kind kind, DWORD code) { return unexpected(FileFault{kind, os_text(code)}); }

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::wstring final_path_of(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      break;
    }
    out.resize(n + 1);
  }
  while (!out.empty() && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

// Whether `inner` lies below `folder` (both final paths), letter case aside.
bool lies_in(const std::wstring& inner, const std::wstring& folder) {
  if (folder.empty() || inner.size() <= folder.size() + 1 || inner[folder.size()] != L'\\') return false;
  return CompareStringOrdinal(inner.data(), static_cast<int>(folder.size()), folder.data(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

EntryKind kind_of_attributes(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return EntryKind::kFile;
}

// Opens a folder for listing, held against renaming and deletion.
HANDLE open_folder(const fs::path& path, bool follow) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace

Expected<ScopedFolder, FileFault> ScopedFolder::open(const fs::path& path) {
  Handle h(open_folder(path, true));
  if (h.get() == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return fault(is_missing(code) ? FileFault::Kind::kMissing : FileFault::Kind::kFailed, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return fault(FileFault::Kind::kFailed, GetLastError());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return unexpected(FileFault{FileFault::Kind::kNotAFile, {}});
  auto state = std::make_shared<State>();
  state->final_path = final_path_of(h.get());
  if (state->final_path.empty()) return fault(FileFault::Kind::kFailed, GetLastError());
  state->handle = h.release();
  state->path = path;
  return ScopedFolder(std::move(state));
}

Expected<ScopedFolder, FileFault> ScopedFolder::sub(const fs::path& name, bool create) const {
  const fs::path path = state_->path / name;
  if (create && !CreateDirectoryW(path.c_str(), nullptr)) {
    DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS)
      return fault(is_missing(code) ? FileFault::Kind::kMissing : FileFault::Kind::kFailed, code);
  }
  Handle h(open_folder(path, false));
  if (h.get() == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return fault(is_missing(code) ? FileFault::Kind::kMissing : FileFault::Kind::kFailed, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return fault(FileFault::Kind::kFailed, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return unexpected(FileFault{FileFault::Kind::kLink, {}});
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return unexpected(FileFault{FileFault::Kind::kNotAFile, {}});
  auto state = std::make_shared<State>();
  state->final_path = final_path_of(h.get());
  if (!lies_in(state->final_path, state_->final_path)) return unexpected(FileFault{FileFault::Kind::kLink, {}});
  state->handle = h.release();
  state->path = path;
  state->parent = state_;
  return ScopedFolder(std::move(state));
}

EntryKind ScopedFolder::kind(const fs::path& name) const {
  DWORD attributes = GetFileAttributesW((state_->path / name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  return kind_of_attributes(attributes);
}

Expected<std::string, FileFault> ScopedFolder::read(const fs::path& name, std::size_t limit) const {
  Handle file(CreateFileW((state_->path / name).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return fault(is_missing(code) ? FileFault::Kind::kMissing : FileFault::Kind::kFailed, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return fault(FileFault::Kind::kFailed, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return unexpected(FileFault{FileFault::Kind::kLink, {}});
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return unexpected(FileFault{FileFault::Kind::kFolder, {}});
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return unexpected(FileFault{FileFault::Kind::kNotAFile, {}});
  // The file opened, not the path looked at: where it really is.
  if (!lies_in(final_path_of(file.get()), state_->final_path))
    return unexpected(FileFault{FileFault::Kind::kLink, {}});
  std::string text;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return fault(FileFault::Kind::kFailed, GetLastError());
    if (n == 0) break;
    if (text.size() + n > limit) return unexpected(FileFault{FileFault::Kind::kTooLarge, {}});
    text.append(chunk, n);
  }
  return text;
}

Status ScopedFolder::write(const fs::path& name, std::string_view content) const {
  // The folders on the way are held open, so the path cannot be re-pointed;
  // the durable replace makes its temporary new (never through a link) and
  // moves it over the name, replacing a link there rather than following it.
  return replace_file_durably(state_->path / name, content);
}

Expected<bool, FileFault> ScopedFolder::remove(const fs::path& name) const {
  const fs::path path = state_->path / name;
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (is_missing(code)) return false;
    return fault(FileFault::Kind::kFailed, code);
  }
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder && !link) return unexpected(FileFault{FileFault::Kind::kFolder, {}});
  // A link is removed itself, never what it leads to.
  BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (removed) return true;
  DWORD code = GetLastError();
  if (is_missing(code)) return false;
  return fault(FileFault::Kind::kFailed, code);
}

Expected<std::vector<FolderEntry>, FileFault> ScopedFolder::list(std::size_t limit) const {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((state_->path / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  std::vector<FolderEntry> entries;
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return entries;
    return fault(FileFault::Kind::kFailed, code);
  }
  struct Closer {
    HANDLE h;
    ~Closer() { FindClose(h); }
  } closer{find};
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entries.size() == limit) return unexpected(FileFault{FileFault::Kind::kTooLarge, {}});
    FolderEntry entry{fs::path(std::wstring(name)), kind_of_attributes(data.dwFileAttributes), std::nullopt};
    if (entry.kind == EntryKind::kFile)
      entry.size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) return fault(FileFault::Kind::kFailed, code);
  return entries;
}

const fs::path& ScopedFolder::path() const { return state_->path; }

}  // namespace vokar::platform
