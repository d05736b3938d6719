// Pure helpers of the Windows device code (serial ports, setup API), kept
// apart from the calls so that tests can check them on their own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/win_text.h"

namespace vokar::platform::win {

// The path CreateFileW opens for a serial port name: "COM10" and above only
// open through the device namespace ("\\.\COM10"); a name already written
// with a namespace prefix ("\\.\", "\\?\") is taken as it is.
inline std::wstring serial_device_path(std::wstring_view name) {
  if (name.starts_with(L"\\\\.\\") || name.starts_with(L"\\\\?\\")) return std::wstring(name);
  return L"\\\\.\\" + std::wstring(name);
}

// The failure text of opening a serial port. A port that another program
// holds (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION) is called busy
// whatever the language of the system's text, since callers tell "in use"
// from "missing" by the words of the text.
inline std::string serial_open_error(DWORD code, const std::string& system_text) {
  if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
    return "Port busy: " + system_text;
  return system_text;
}

// The UTF-16 text of a buffer of `capacity` characters that the system may
// have filled to the end without a terminating NUL.
inline std::wstring bounded_text(const wchar_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != L'\0') ++n;
  return std::wstring(buffer, n);
}

// A device property read with SetupDiGetDevicePropertyW as text: only a
// DEVPROP_TYPE_STRING value (18) counts, up to its first NUL, and only when
// something other than white space is left; `size` is the byte count the
// call reported.
inline std::optional<std::string> device_property_text(unsigned long type, const unsigned char* data,
                                                       std::size_t size) {
  constexpr unsigned long kDevpropTypeString = 0x00000012;
  if (type != kDevpropTypeString || size < sizeof(wchar_t)) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
  std::string utf8 = to_utf8(bounded_text(text.data(), text.size()));
  if (utf8.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return utf8;
}

}  // namespace vokar::platform::win
