// The enumeration commands of the printer settings screen. Each handler is
// named after its command:
//   printers_list      the printers installed on this computer (blocking pool)
//   list_serial_ports  the serial ports present (blocking pool)
//   serial_probe       opens and closes a serial port (blocking pool)
//   serial_write       test bytes to a serial port (blocking pool)
// printers_list answers bridge::kPrintJobStopped when its worker faults; the
// serial commands fail with SerialError objects ({"Port": text} or
// {"InvalidInput": text}), never with sentences.
#pragma once

#include "bridge/command.h"
#include "core/json.h"
#include "platform/serial_port.h"

namespace vokar::printing {

inline constexpr std::string_view kPrintersListFailed =
    "Could not list the printers installed on this computer.";

bridge::Reply printers_list(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply list_serial_ports(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply serial_probe(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply serial_write(bridge::CommandContext& ctx, bridge::Args& args);

// One list_serial_ports entry; USB details are null for other ports.
core::OrderedJson serial_port_to_json(const platform::SerialPortInfo& port);

}  // namespace vokar::printing
