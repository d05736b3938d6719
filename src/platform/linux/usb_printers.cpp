// USB printers on Linux. usblp registers each printer-class interface as
// /dev/usb/lpN and in sysfs as class/usbmisc/lpN, whose "device" link points
// at the USB interface; the USB device (idVendor, idProduct, serial, product)
// is that interface's parent.
#include "platform/linux/usb_printers.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

namespace vokar::platform {
namespace {

namespace fs = std::filesystem;

// usblp's request for the IEEE 1284 device ID (drivers/usb/class/usblp.c):
// the answer starts with its own two-byte big-endian length.
constexpr std::size_t kDeviceIdBuffer = 1024;
// The buffer size is encoded in the request number, so this one constant keeps the request and the
// buffer in ask_device_id in step.
const unsigned long kGetDeviceId = _IOC(_IOC_READ, 'P', 1, kDeviceIdBuffer);

// Takes the first line only, without trailing spaces or line ends. A missing file and a blank
// value both give nullopt, so a returned string is never empty.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<uint16_t> read_hex_id(const fs::path& file) {
  auto text = read_attribute(file);
  // Four characters keep the value within 16 bits. from_chars accepts no "0x": "04b8" gives 1208,
  // while "0x4b" stops at the x and fails the end check below.
  if (!text || text->size() != 4) return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<std::vector<uint8_t>> ask_device_id(const std::string& node) {
  int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // A node this process may not write can still be asked, since the request only reads.
  if (fd < 0) fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> buffer(kDeviceIdBuffer, 0);
  int rc = ::ioctl(fd, kGetDeviceId, buffer.data());
  ::close(fd);
  if (rc < 0) return std::nullopt;
  // usblp does not say how many bytes it wrote; its length prefix does.
  std::size_t length = static_cast<std::size_t>(buffer[0]) << 8 | buffer[1];
  // The length counts its own two bytes, so 3 is the least that carries any text. A reply starting
  // 0x00 0x35 is cut to 53 bytes, prefix included.
  if (length >= 3 && length <= buffer.size()) {
    buffer.resize(length);
  } else {
    // With an unusable length, the text is taken up to the first zero byte after the prefix; the
    // zero-filled buffer ends it where nothing was written.
    auto nul = std::find(buffer.begin() + 2, buffer.end(), uint8_t{0});
    buffer.erase(nul, buffer.end());
  }
  return buffer;
}

class FileHandle final : public UsbPrinterHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() override { ::close(fd_); }
  Expected<std::size_t> write(std::span<const uint8_t> bytes) override {
    for (;;) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      // A short count is returned as success, so the caller has to send the remaining bytes. An
      // interrupted call wrote nothing and is repeated.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return unexpected(std::string(std::strerror(errno)));
    }
  }

 private:
  int fd_;
};

}  // namespace

Expected<std::vector<UsbDeviceFacts>> UsblpPrinterDevices::enumerate() {
  const fs::path class_dir = sysfs_root_ / "class" / "usbmisc";
  std::vector<std::pair<unsigned, std::string>> names;
  std::error_code ec;
  if (!fs::exists(class_dir, ec)) return std::vector<UsbDeviceFacts>{};  // usblp not loaded: none
  fs::directory_iterator it(class_dir, ec);
  if (ec) return unexpected("Could not read " + class_dir.string() + ": " + ec.message());
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.size() < 3 || name.compare(0, 2, "lp") != 0) continue;
    unsigned number = 0;
    auto [end, err] = std::from_chars(name.data() + 2, name.data() + name.size(), number);
    if (err != std::errc() || end != name.data() + name.size()) continue;
    names.emplace_back(number, name);
  }
  // Sorting by number puts lp2 before lp10, which sorting by name would reverse.
  std::sort(names.begin(), names.end());

  std::vector<UsbDeviceFacts> out;
  for (const auto& [number, name] : names) {
    UsbDeviceFacts facts;
    facts.path = (dev_root_ / "usb" / name).string();
    // The link must be resolved first: parent_path() works on the text of a path and would
    // otherwise give the class entry, not the USB device. On failure the printer is still listed,
    // without its USB attributes.
    fs::path interface = fs::canonical(class_dir / name / "device", ec);
    if (!ec) {
      fs::path usb_device = interface.parent_path();
      facts.vid = read_hex_id(usb_device / "idVendor");
      facts.pid = read_hex_id(usb_device / "idProduct");
      facts.serial = read_attribute(usb_device / "serial");
      facts.description = read_attribute(usb_device / "product");
    }
    facts.device_id_reply = ask_device_id(facts.path);
    out.push_back(std::move(facts));
  }
  return out;
}

Expected<std::unique_ptr<UsbPrinterHandle>> UsblpPrinterDevices::open_for_write(
    const std::string& path) {
  // Opened without O_NONBLOCK, unlike in ask_device_id, so a write waits for the device instead of
  // failing with EAGAIN.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(std::string(std::strerror(errno)));
  std::unique_ptr<UsbPrinterHandle> handle = std::make_unique<FileHandle>(fd);
  return handle;
}

UsbPrinterDevices& system_usb_printer_devices() {
  // Built on the first call; the reference stays valid until the program's static objects are
  // destroyed.
  static UsblpPrinterDevices devices("/sys", "/dev");
  return devices;
}

}  // namespace vokar::platform
