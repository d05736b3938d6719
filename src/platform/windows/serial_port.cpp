// Serial ports on the Win32 communications API. Windows opens a COM port
// exclusively by itself: a port another program holds fails with
// ERROR_ACCESS_DENIED (or ERROR_SHARING_VIOLATION), reported as busy.
#include "platform/serial_port.h"

#include <algorithm>
#include <optional>

#include "platform/windows/device_names.h"
#include "platform/windows/win_text.h"

namespace vokar::platform {
namespace {

constexpr char kTimedOut[] = "Operation timed out";

class CommPort final : public SerialPort {
 public:
  CommPort(HANDLE handle, std::chrono::milliseconds timeout) : handle_(handle), timeout_(timeout) {}
  ~CommPort() override { CloseHandle(handle_); }

  // The write time-out bounds each WriteFile (no per-byte part): a call that
  // moved bytes returns with them and the next one starts a fresh limit; a
  // call that moved none has gone the whole limit without progress.
  Status write_all(std::span<const uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr))
        return fail(win::error_text(GetLastError()));
      if (written == 0) return fail(kTimedOut);
      done += written;
    }
    return {};
  }

  // FlushFileBuffers waits without a limit; instead the driver's output
  // queue is watched until it is empty, failing when it stops shrinking for
  // the time-out (as a write does).
  Status flush() override {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kRecheck{5};
    auto deadline = Clock::now() + timeout_;
    std::optional<DWORD> last;
    for (;;) {
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(handle_, &errors, &status)) return fail(win::error_text(GetLastError()));
      if (status.cbOutQue == 0) return {};
      const auto now = Clock::now();
      if (!last || status.cbOutQue < *last) deadline = now + timeout_;
      last = status.cbOutQue;
      if (now >= deadline) return fail(kTimedOut);
      auto wait = std::min(kRecheck, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
      Sleep(static_cast<DWORD>(std::max<long long>(wait.count(), 1)));
    }
  }

  Expected<std::size_t> read(std::span<uint8_t> buffer) override {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
    if (!ReadFile(handle_, buffer.data(), want, &got, nullptr))
      return unexpected(win::error_text(GetLastError()));
    return static_cast<std::size_t>(got);
  }

 private:
  // Drops the output still queued so that closing does not wait for it.
  Status fail(std::string text) {
    PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
    return unexpected(std::move(text));
  }

  HANDLE handle_;
  std::chrono::milliseconds timeout_;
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

  std::unique_ptr<SerialPort> port = std::make_unique<CommPort>(h, timeout);
  return port;
}

}  // namespace vokar::platform
