// The serial port list on Linux, through libserialport (which reads sysfs for
// the port's bus and its USB adapter's details). Opening and talking to a
// port stays with serial_port.cpp: libserialport cannot open pseudo-terminals
// and would not hold the port exclusively.
#include <libserialport.h>

#include <filesystem>

#include "platform/serial_port.h"

namespace vokar::platform {
namespace {

std::optional<std::string> text(const char* s) {
  if (!s || !*s) return std::nullopt;
  return std::string(s);
}

std::string last_error() {
  char* message = sp_last_error_message();
  std::string out = message ? message : "Could not list the serial ports";
  sp_free_error_message(message);
  return out;
}

// On-board and add-in card UARTs both count as native; the card's bus tells
// them apart.
SerialPortInfo::Kind native_kind(const std::string& name) {
  std::error_code ec;
  auto tty = std::filesystem::path(name).filename();
  auto subsystem = std::filesystem::canonical("/sys/class/tty" / tty / "device/subsystem", ec);
  if (!ec && subsystem.filename() == "pci") return SerialPortInfo::Kind::kPci;
  return SerialPortInfo::Kind::kUnknown;
}

}  // namespace

Expected<std::vector<SerialPortInfo>> enumerate_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) return unexpected(last_error());
  std::vector<SerialPortInfo> out;
  for (sp_port** p = ports; *p; ++p) {
    SerialPortInfo info;
    info.name = sp_get_port_name(*p);
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        info.kind = SerialPortInfo::Kind::kUsb;
        int vid = 0, pid = 0;
        if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
          info.vid = static_cast<uint16_t>(vid);
          info.pid = static_cast<uint16_t>(pid);
        }
        info.manufacturer = text(sp_get_port_usb_manufacturer(*p));
        info.product = text(sp_get_port_usb_product(*p));
        info.serial_number = text(sp_get_port_usb_serial(*p));
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        info.kind = SerialPortInfo::Kind::kBluetooth;
        break;
      case SP_TRANSPORT_NATIVE:
        info.kind = native_kind(info.name);
        break;
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  return out;
}

}  // namespace vokar::platform
