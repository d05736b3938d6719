// Serial ports on the Win32 communications API. Windows opens a COM port
// exclusively by itself: a port another program holds fails with
// ERROR_ACCESS_DENIED (or ERROR_SHARING_VIOLATION), reported as busy.
#include "platform/serial_port.h"

#include <algorithm>

#include "platform/windows/device_names.h"
#include "platform/windows/win_text.h"

namespace vokar::platform {
namespace {

class CommPort final : public SerialPort {
 public:
  explicit CommPort(HANDLE handle) : handle_(handle) {}
  ~CommPort() override { CloseHandle(handle_); }

  Status write_all(std::span<const uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr))
        return unexpected(win::error_text(GetLastError()));
      if (written == 0) return unexpected(std::string("Operation timed out"));
      done += written;
    }
    return {};
  }

  Status flush() override {
    if (!FlushFileBuffers(handle_)) return unexpected(win::error_text(GetLastError()));
    return {};
  }

  Expected<std::size_t> read(std::span<uint8_t> buffer) override {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    if (!ReadFile(handle_, buffer.data(), want, &got, nullptr))
      return unexpected(win::error_text(GetLastError()));
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE handle_;
};

}  // namespace

Expected<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, uint32_t baud,
                                                       std::chrono::milliseconds timeout) {
  std::wstring path = win::serial_device_path(win::to_wide(name));
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    return unexpected(win::serial_open_error(code, win::error_text(code)));
  }
  auto fail = [&](DWORD code) -> Expected<std::unique_ptr<SerialPort>> {
    CloseHandle(h);
    return unexpected(win::error_text(code));
  };

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return fail(GetLastError());
  dcb.BaudRate = baud;
  dcb.fBinary = TRUE;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.fParity = FALSE;
  dcb.StopBits = ONESTOPBIT;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
    dcb.fRtsControl = RTS_CONTROL_ENABLE;  // no hardware flow control
  // fDtrControl is left as the driver has it: some printers reset on a DTR change.
  if (!SetCommState(h, &dcb)) return fail(GetLastError());

  const DWORD ms = static_cast<DWORD>(timeout.count());
  COMMTIMEOUTS t{};
  // A read returns as soon as one byte is there, or after `ms` with none.
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = ms;
  if (!SetCommTimeouts(h, &t)) return fail(GetLastError());
  PurgeComm(h, PURGE_RXCLEAR);  // bytes of an earlier user are not ours

  std::unique_ptr<SerialPort> port = std::make_unique<CommPort>(h);
  return port;
}

}  // namespace vokar::platform
