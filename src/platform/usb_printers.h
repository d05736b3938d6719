// USB printer-class devices as the operating system shows them: what can be
// learnt about each device without interpreting it, and a handle to write
// print data to one.
//
// Windows finds them through the setup API (the USB printer interface class)
// and reads the IEEE 1284 device ID with IOCTL_USBPRINT_GET_1284_ID; Linux
// finds the usblp devices (/dev/usb/lp*) through sysfs and asks them with
// LPIOC_GET_DEVICE_ID. Turning these facts into records is the printing
// subsystem's job (printing/usb_printers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

struct UsbDeviceFacts {
  // What opens the device: a Windows device interface path (case kept) or a
  // Linux device node.
  std::string path;
  // Ids known apart from the path (Linux reads them from sysfs; on Windows
  // they are taken from the path itself, so these stay empty).
  std::optional<uint16_t> vid;
  std::optional<uint16_t> pid;
  std::optional<std::string> serial;
  // The device's answer to the 1284 device-ID request, as returned (two-byte
  // big-endian length, then the ID); empty when it could not be asked.
  std::optional<std::vector<uint8_t>> device_id_reply;
  // The description the device reports on the bus (its product string).
  std::optional<std::string> description;
};

// An open device, closed when dropped.
class UsbPrinterHandle {
 public:
  virtual ~UsbPrinterHandle() = default;
  // One write call; the number of bytes the device took (0 means it took
  // nothing), or the system's error text.
  virtual Expected<std::size_t> write(std::span<const uint8_t> bytes) = 0;
};

class UsbPrinterDevices {
 public:
  virtual ~UsbPrinterDevices() = default;
  // The present devices in the system's order; the error only when the list
  // cannot be obtained at all. Devices that cannot be read are listed with
  // what could be learnt.
  virtual Expected<std::vector<UsbDeviceFacts>> enumerate() = 0;
  // Opens the device for writing (shared read/write, synchronous).
  virtual Expected<std::unique_ptr<UsbPrinterHandle>> open_for_write(const std::string& path) = 0;
};

// The devices of this computer.
UsbPrinterDevices& system_usb_printer_devices();

}  // namespace vokar::platform
