// Small Win32 helpers shared by the Windows platform files: UTF-8 <-> UTF-16
// and the system's text for an error code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace vokar::platform::win {

// Converts in two passes: the first call has no output buffer and returns the number of UTF-16
// units needed, the second fills a string of that size. Two UTF-8 bytes for "é" become one unit.
// Empty input returns early because the API treats a zero length as an error, and a failed sizing
// call also yields an empty string.
inline std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// A null pointer becomes an empty string, since building a view from null is undefined.
inline std::string to_utf8(const wchar_t* text) {
  return text ? to_utf8(std::wstring_view(text)) : std::string();
}

// "Access is denied." and the like, without the trailing line break.
inline std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system writes a pointer to its own allocation into buffer, hence the
  // cast of its address. IGNORE_INSERTS leaves placeholders such as %1 untouched, as no arguments
  // are passed.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = to_utf8(std::wstring_view(buffer, n));
  // The text has been copied by now, so the system's allocation can be released.
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

}  // namespace vokar::platform::win
