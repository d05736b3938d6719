// The printing commands of the command table. Each handler is named after
// its command:
//   print_raw                receipt bytes to a printer (blocking pool)
//   open_cash_drawer         drawer pulse on a serial port (blocking pool)
//   printer_status           DLE EOT status query (blocking pool)
//   print_pdf                checks a PDF, then answers with the dialog notice (blocking pool)
//   open_bluetooth_settings  the system's Bluetooth settings (blocking pool)
//   list_usb_printers        the USB printer-class devices (blocking pool)
// The blocking ones answer bridge::kPrintJobStopped when their worker faults;
// open_cash_drawer, whose failures are SerialError objects, answers the
// bridge's own "stopped unexpectedly" text.
#pragma once

#include <array>
#include <cstdint>

#include "bridge/command.h"

namespace vokar::printing {

// ESC p 0 25 250: a 50 ms pulse on drawer connector pin 2, then 500 ms rest.
inline constexpr std::array<uint8_t, 5> kDrawerPulse{0x1B, 0x70, 0x00, 0x19, 0xFA};

bridge::Reply print_raw(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply open_cash_drawer(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply printer_status(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply print_pdf(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply open_bluetooth_settings(bridge::CommandContext& ctx, bridge::Args& args);
bridge::Reply list_usb_printers(bridge::CommandContext& ctx, bridge::Args& args);

}  // namespace vokar::printing
