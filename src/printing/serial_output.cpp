/*
 * Sends one block of bytes to a serial port and reports failure as a tagged error, which converts
 * to the JSON object a command answers with.
 */
#include "printing/serial_output.h"

#include "platform/serial_port.h"

namespace vokar::printing {

core::OrderedJson SerialError::to_json() const {
  core::OrderedJson error = core::OrderedJson::object();
  error[kind == Kind::kInvalidInput ? "InvalidInput" : "Port"] = text;
  return error;
}

bridge::Reply serial_failure(const SerialError& error) {
  return bridge::fail_json(error.to_json());
}

Expected<void, SerialError> write_serial(const std::string& port, uint32_t baud,
                                         std::span<const uint8_t> bytes) {
  auto opened = platform::open_serial_port(port, baud, kSerialTimeout);
  if (!opened) return unexpected(SerialError{SerialError::Kind::kOpen, std::move(opened.error())});
  auto written = (*opened)->write_all(bytes);
  // The flush runs only after a complete write; a failure of either gives the same kWrite error,
  // as the port was already open.
  if (written) written = (*opened)->flush();
  if (!written) return unexpected(SerialError{SerialError::Kind::kWrite, written.error()});
  return {};
}

}  // namespace vokar::printing
