// USB printers on Linux: the usblp devices, found through sysfs.
#pragma once

#include <filesystem>

#include "platform/usb_printers.h"

namespace vokar::platform {

// Reads `<sysfs_root>/class/usbmisc/lp*` and opens `<dev_root>/usb/lp*`;
// the roots are "/sys" and "/dev" on a real system and a prepared folder in
// tests.
class UsblpPrinterDevices final : public UsbPrinterDevices {
 public:
  UsblpPrinterDevices(std::filesystem::path sysfs_root, std::filesystem::path dev_root)
      : sysfs_root_(std::move(sysfs_root)), dev_root_(std::move(dev_root)) {}

  Expected<std::vector<UsbDeviceFacts>> enumerate() override;
  Expected<std::unique_ptr<UsbPrinterHandle>> open_for_write(const std::string& path) override;

 private:
  std::filesystem::path sysfs_root_;
  std::filesystem::path dev_root_;
};

}  // namespace vokar::platform
