/*
 * Answers the printer settings commands by asking the platform layer for printers or serial ports
 * and turning what comes back into a JSON reply. The handlers that take arguments read them all
 * first and test args.ok() once, so a request with a bad argument never reaches a port. A failed
 * printer listing is reported as a sentence, while the serial handlers send their failures through
 * serial_failure. Nothing is kept between calls.
 */
#include "printing/port_commands.h"

#include "platform/spooler.h"
#include "printing/print_logic.h"
#include "printing/serial_output.h"

namespace vokar::printing {
namespace {

// An empty optional becomes JSON null, so the key it is assigned to stays in the object.
template <class T>
core::OrderedJson or_null(const std::optional<T>& v) {
  return v ? core::OrderedJson(*v) : core::OrderedJson(nullptr);
}

const char* kind_text(platform::SerialPortInfo::Kind kind) {
  switch (kind) {
    case platform::SerialPortInfo::Kind::kUsb:
      return "usb";
    case platform::SerialPortInfo::Kind::kPci:
      return "pci";
    case platform::SerialPortInfo::Kind::kBluetooth:
      return "bluetooth";
    case platform::SerialPortInfo::Kind::kUnknown:
      // Leaves the switch for the final return, which also catches a value outside the enum.
      // Without a default label, compilers can warn about a Kind that has no case.
      break;
  }
  return "unknown";
}

}  // namespace

core::OrderedJson serial_port_to_json(const platform::SerialPortInfo& port) {
  const bool usb = port.kind == platform::SerialPortInfo::Kind::kUsb;
  core::OrderedJson o = core::OrderedJson::object();
  o["name"] = port.name;
  o["kind"] = kind_text(port.kind);
  // The USB keys are written for every port; a PCI port that does report a manufacturer still gets
  // null here.
  o["manufacturer"] = usb ? or_null(port.manufacturer) : nullptr;
  o["product"] = usb ? or_null(port.product) : nullptr;
  o["serial_number"] = usb ? or_null(port.serial_number) : nullptr;
  o["vid"] = usb ? or_null(port.vid) : nullptr;
  o["pid"] = usb ? or_null(port.pid) : nullptr;
  return o;
}

bridge::Reply printers_list(bridge::CommandContext&, bridge::Args&) {
  auto listing = platform::list_spooler_printers();
  if (!listing) return bridge::fail_text(std::string(kPrintersListFailed));
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& p : installed_printers(*listing)) list.push_back(installed_printer_to_json(p));
  return bridge::ok_json(list);
}

bridge::Reply list_serial_ports(bridge::CommandContext&, bridge::Args&) {
  auto ports = platform::enumerate_serial_ports();
  if (!ports) return serial_failure({SerialError::Kind::kOpen, std::move(ports.error())});
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& p : *ports) list.push_back(serial_port_to_json(p));
  return bridge::ok_json(list);
}

// Name and baud rate go to the port layer exactly as given: the settings
// screen tests what the user typed.
bridge::Reply serial_probe(bridge::CommandContext&, bridge::Args& args) {
  std::string port = args.string("port");
  uint32_t baud = args.u32("baudRate");
  if (!args.ok()) return args.refusal();
  // A successful open is the whole test and nothing is written. The port is held by `opened`,
  // which goes out of scope on return.
  auto opened = platform::open_serial_port(port, baud, kSerialTimeout);
  if (!opened) return serial_failure({SerialError::Kind::kOpen, std::move(opened.error())});
  return bridge::ok_null();
}

bridge::Reply serial_write(bridge::CommandContext&, bridge::Args& args) {
  std::string port = args.string("port");
  uint32_t baud = args.u32("baudRate");
  std::vector<uint8_t> data = args.bytes("data");
  if (!args.ok()) return args.refusal();
  // Data that was readable but has no bytes is refused here, before write_serial is called.
  if (data.empty()) return serial_failure({SerialError::Kind::kInvalidInput, "data is empty"});
  auto written = write_serial(port, baud, data);
  if (!written) return serial_failure(written.error());
  return bridge::ok_null();
}

}  // namespace vokar::printing
