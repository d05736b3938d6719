// USB printers on Windows: the present interfaces of the USB printer class
// through the setup API, each asked for its IEEE 1284 device ID with
// IOCTL_USBPRINT_GET_1284_ID and for its bus-reported description.

// The Windows headers need this order; the property keys are defined by
// <initguid.h> + <devpkey.h> after every other Windows header.
// clang-format off
#include "platform/usb_printers.h"
#include "platform/windows/device_names.h"
#include "platform/windows/win_text.h"
#include <setupapi.h>
#include <winioctl.h>
#include <initguid.h>
#include <devpkey.h>
// clang-format on

#include <algorithm>
#include <cstddef>

namespace vokar::platform {
namespace {

// GUID_DEVINTERFACE_USBPRINT
const GUID kUsbPrintInterface = {
    0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};
// CTL_CODE(FILE_DEVICE_UNKNOWN, USBPRINT_IOCTL_INDEX + 13, METHOD_BUFFERED, FILE_ANY_ACCESS)
constexpr DWORD kGet1284Id = CTL_CODE(FILE_DEVICE_UNKNOWN, 13, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Both the size handed to the driver and the cap on the reply length in ask_device_id.
constexpr DWORD kDeviceIdBuffer = 1024;

// Returns the reply bytes as the driver gave them, unparsed. An interface that cannot be opened or
// does not answer gives nullopt, and enumerate still lists that device.
std::optional<std::vector<uint8_t>> ask_device_id(const std::wstring& path) {
  // Read and write access is tried first. If that is refused, read access is enough for this
  // request, because its control code is built with FILE_ANY_ACCESS.
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<uint8_t> buffer(kDeviceIdBuffer, 0);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, kGet1284Id, nullptr, 0, buffer.data(), kDeviceIdBuffer, &returned,
                            nullptr);
  // Closed before the result is looked at, so the failure path releases the handle too.
  CloseHandle(h);
  if (!ok) return std::nullopt;
  // Drops the zero padding behind the reply: a returned count of 120 leaves a vector of 120 bytes.
  buffer.resize(std::min<DWORD>(returned, kDeviceIdBuffer));
  return buffer;
}

// Reads the property into a fixed 512-byte buffer. A value that does not fit makes the call fail,
// which ends in nullopt just like a missing property.
std::optional<std::string> bus_description(HDEVINFO set, SP_DEVINFO_DATA& device) {
  DEVPROPTYPE type = 0;
  BYTE buffer[512] = {};
  DWORD size = 0;
  if (!SetupDiGetDevicePropertyW(set, &device, &DEVPKEY_Device_BusReportedDeviceDesc, &type, buffer,
                                 sizeof buffer, &size, 0))
    return std::nullopt;
  return win::device_property_text(type, buffer, std::min<std::size_t>(size, sizeof buffer));
}

// Owns the handle from construction and closes it once, in the destructor.
class HandleDevice final : public UsbPrinterHandle {
 public:
  explicit HandleDevice(HANDLE h) : h_(h) {}
  ~HandleDevice() override { CloseHandle(h_); }
  Expected<std::size_t> write(std::span<const uint8_t> bytes) override {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so a longer span is cut to MAXDWORD bytes. The return value
    // says how many bytes went out; a caller with more to send must go on from there.
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!WriteFile(h_, bytes.data(), size, &written, nullptr))
      return unexpected(win::error_text(GetLastError()));
    return static_cast<std::size_t>(written);
  }

 private:
  HANDLE h_;
};

class SetupApiPrinterDevices final : public UsbPrinterDevices {
 public:
  // Fails only when the device set itself cannot be opened. A single interface that yields no
  // usable path is skipped and the rest are still reported.
  Expected<std::vector<UsbDeviceFacts>> enumerate() override {
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbPrintInterface, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return unexpected(win::error_text(GetLastError()));
    std::vector<UsbDeviceFacts> out;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA iface{};
      iface.cbSize = sizeof iface;
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbPrintInterface, index, &iface)) break;
      DWORD size = 0;
      // With no buffer this call can only report the needed size. It returns failure while doing
      // so, hence the test on size instead of on the result.
      SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
      if (size == 0) continue;
      std::vector<BYTE> storage(size);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
      // The API wants the size of the fixed structure here, not of the allocated block, and
      // refuses the call otherwise.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, &device)) continue;
      // Characters that fit behind the header: with size 204 and DevicePath at offset 4, (204 - 4)
      // / 2 = 100. The scan below stops there even without a terminator.
      const std::size_t max_chars =
          (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
      std::size_t n = 0;
      while (n < max_chars && detail->DevicePath[n] != L'\0') ++n;
      std::wstring wide_path(detail->DevicePath, n);
      // A path that does not convert exactly could not be opened again later.
      int bytes =
          WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide_path.data(),
                              static_cast<int>(wide_path.size()), nullptr, 0, nullptr, nullptr);
      // Zero means an invalid UTF-16 sequence or an empty path.
      if (bytes <= 0) continue;
      std::string path = win::to_utf8(wide_path);

      UsbDeviceFacts facts;
      facts.path = path;  // ids and serial number are read from it by the caller
      facts.device_id_reply = ask_device_id(wide_path);
      facts.description = bus_description(set, device);
      out.push_back(std::move(facts));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
  }

  Expected<std::unique_ptr<UsbPrinterHandle>> open_for_write(const std::string& path) override {
    std::wstring wide = win::to_wide(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return unexpected(win::error_text(GetLastError()));
    // From here the wrapper closes the handle, also when the caller just drops the result.
    std::unique_ptr<UsbPrinterHandle> handle = std::make_unique<HandleDevice>(h);
    return handle;
  }
};

}  // namespace

UsbPrinterDevices& system_usb_printer_devices() {
  // Built on the first call and kept until the program ends, so the reference may be stored.
  static SetupApiPrinterDevices devices;
  return devices;
}

}  // namespace vokar::platform
