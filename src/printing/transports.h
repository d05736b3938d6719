// Raw print transports: the receipt's bytes go to the printer unchanged over
// a TCP socket, a serial port, a USB printer-class device or a RAW spooler
// job. Each call opens and closes its own connection; nothing is kept.
// Every failure is one sentence for the shop assistant.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "platform/tcp.h"
#include "platform/usb_printers.h"
#include "printing/printer_target.h"
#include "printing/serial_output.h"
#include "printing/usb_printers.h"

namespace vokar::printing {

using ByteSpan = std::span<const uint8_t>;

struct NetworkTimeouts {
  std::chrono::milliseconds connect{3000};  // per address
  // Per blocked send, and for the printer to acknowledge more of the job's
  // end while bytes are still unacknowledged.
  std::chrono::milliseconds send{10000};
};

// Resolves the route's host and sends through the first address that takes
// the connection.
Status send_network(const Network& route, ByteSpan bytes, const NetworkTimeouts& timeouts = {});
// The same with the addresses already resolved (the route names them in the
// sentences).
Status send_network_to(const std::vector<platform::SocketAddress>& addresses, const Network& route,
                       ByteSpan bytes, const NetworkTimeouts& timeouts);

// The sentence for a serial port that could not be opened, from the serial
// layer's failure text.
std::string serial_open_failure_sentence(const std::string& port, std::string_view failure);

// Sends through write_serial; its SerialError becomes the open failure's
// sentence or the "stopped responding" one.
Status send_serial(const Serial& route, ByteSpan bytes);

Status send_spooler(const Spooler& route, ByteSpan bytes);

// USB writes go out in pieces of at most this many bytes.
inline constexpr std::size_t kUsbChunk = 4096;

inline constexpr std::string_view kUsbListFailed =
    "Could not list the USB printers on this computer.";

// The USB printer records of the present devices, in the system's order.
Expected<std::vector<UsbPrinter>> enumerate_usb_printers(platform::UsbPrinterDevices& devices);

Status send_usb(const Usb& route, ByteSpan bytes, platform::UsbPrinterDevices& devices);

// Sends over the route's transport.
Status print_to_route(const PrinterRoute& route, ByteSpan bytes,
                      platform::UsbPrinterDevices& usb_devices);

}  // namespace vokar::printing
