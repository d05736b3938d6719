// replace_file_durably on Win32: write + FlushFileBuffers on the temporary
// file, then MoveFileExW with MOVEFILE_WRITE_THROUGH, which returns only
// once the replacement itself is on the disk (the folder needs no flush of
// its own here).
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/durable_file.h"

namespace vokar::platform {
namespace {

std::string utf8_of(const std::wstring& wide) {
  // The conversion call reports an error for a zero length, so empty text is answered here.
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  // The first call only measures. Because the length is passed explicitly, n counts no terminating
  // NUL and the string needs no trimming.
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // Inserts are ignored because some system messages contain placeholders and no arguments are
  // supplied. The system allocates the buffer, which must go back through LocalFree after the text
  // is copied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  return utf8_of(text);
}

// Gives, for example, "could not create C:\d\a.json.tmp: Access is denied. (os error 5)". The
// number still identifies the failure when the system has no text. Callers pass GetLastError() as
// an argument, so it is read before formatting or a Handle destructor can change it.
Unexpected<std::string> os_error(std::string_view what, const std::filesystem::path& path,
                                 DWORD code) {
  return unexpected(std::string(what) + " " + utf8_of(path.wstring()) + ": " + system_message(code) +
                    " (os error " + std::to_string(code) + ")");
}

// Sole owner of a file handle; copying is disabled so that no handle is closed twice.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool close() {
    BOOL ok = CloseHandle(h_);
    // Cleared even when closing failed, so the destructor does not close the handle again.
    h_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE h_;
};

// Deletes the temporary file when dropped, unless released (moved into
// place). Made before the file's handle, so that the handle is closed first.
class TempRemoval {
 public:
  explicit TempRemoval(const std::filesystem::path& temp) : temp_(temp) {}
  ~TempRemoval() {
    if (armed_) DeleteFileW(temp_.c_str());
  }
  TempRemoval(const TempRemoval&) = delete;
  TempRemoval& operator=(const TempRemoval&) = delete;
  void release() { armed_ = false; }

 private:
  const std::filesystem::path& temp_;
  bool armed_ = true;
};

}  // namespace

// One WriteFile of the joined parts: a call per part would cost a system
// call each.
Status replace_file_durably(const std::filesystem::path& path, std::span<const std::string_view> parts,
                            FileMode mode) {
  if (parts.size() == 1) return replace_file_durably(path, parts[0], mode);
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string content;
  content.reserve(size);
  for (std::string_view part : parts) content.append(part);
  return replace_file_durably(path, content, mode);
}

Status replace_file_durably(const std::filesystem::path& path, std::string_view content, FileMode) {
  std::filesystem::path temp = path;
  temp += L".tmp";
  // Until the move, every way out deletes the temporary again: a write that
  // failed on a full disk must not leave a part of a file behind.
  TempRemoval removal(temp);
  // A temporary left by an earlier call goes first (a link someone put
  // there is deleted itself); CREATE_NEW then makes a new file or fails,
  // never writing through whatever else appears there.
  DeleteFileW(temp.c_str());
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return os_error("could not create", temp, GetLastError());
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr))
      return os_error("could not write", temp, GetLastError());
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return os_error("could not flush", temp, GetLastError());
  if (!file.close()) return os_error("could not close", temp, GetLastError());
  if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return os_error("could not replace", path, GetLastError());
  removal.release();
  return {};
}

}  // namespace vokar::platform
