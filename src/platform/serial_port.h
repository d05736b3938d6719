// Serial ports for receipt printers and cash drawers (Bluetooth printers
// paired as a serial port included).
//
// A port is opened with the given baud rate, 8 data bits, no parity, one
// stop bit and no flow control; the DTR line is left as the system has it,
// also when the port is closed.
// The timeout given at opening bounds a read, and the time a write or a
// flush may go without progress: a slow line that keeps taking bytes is
// never cut off, a port that stops taking them fails after the timeout. A
// failed write or flush drops the output still queued, so closing the port
// never waits for it.
// A port is held exclusively while open: a second opener (this process or
// another) fails with a text containing "busy", as Windows reports it.
// Failure texts are the system's own wording, for the shop assistant's
// support person; callers look in them only for "busy", "access", "denied".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

class SerialPort {
 public:
  virtual ~SerialPort() = default;  // closes the port
  // Writes every byte or fails (the error text says why); fails when no
  // byte could be written for the timeout.
  virtual Status write_all(std::span<const uint8_t> bytes) = 0;
  // Waits until everything written has left the port; fails when the
  // output stops draining for the timeout.
  virtual Status flush() = 0;
  // Reads at most `buffer.size()` bytes; 0 when nothing came within the
  // timeout.
  virtual Expected<std::size_t> read(std::span<uint8_t> buffer) = 0;
};

// Opens a port by the name the system lists it under ("COM3", "/dev/ttyUSB0").
Expected<std::unique_ptr<SerialPort>> open_serial_port(const std::string& name, uint32_t baud,
                                                       std::chrono::milliseconds timeout);

// One serial port present on the system.
struct SerialPortInfo {
  enum class Kind { kUsb, kPci, kBluetooth, kUnknown };
  std::string name;  // as open_serial_port takes it
  Kind kind = Kind::kUnknown;
  // USB serial adapters only.
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial_number;
  std::optional<uint16_t> vid;
  std::optional<uint16_t> pid;
};

// The serial ports present now, with what the system knows of each; the
// system's text when they cannot be listed.
Expected<std::vector<SerialPortInfo>> enumerate_serial_ports();

}  // namespace vokar::platform
