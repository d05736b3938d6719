// Asking a receipt printer for its status with the ESC/POS real-time
// requests (DLE EOT 1, 2, 4), over a socket or a serial port. Printers
// behind the spooler or on USB are not asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "printing/printer_target.h"
#include "printing/status.h"

namespace vokar::printing {

struct StatusTimeouts {
  std::chrono::milliseconds connect{1500};  // per address
  std::chrono::milliseconds io{700};        // per send and per read
};

// The request and reply exchange, independent of the channel: `send` sends
// one 3-byte request, `read` reads one reply byte. DLE EOT 2 and 4 are only
// sent once DLE EOT 1 was answered at all.
StatusReplies run_status_query(const std::function<bool(std::span<const uint8_t>)>& send,
                               const std::function<std::optional<uint8_t>()>& read);

// The status of the printer a route names. Never fails: a printer that
// cannot be found, reached or opened is a status with `reachable` false.
PrinterStatus query_printer_status(const PrinterRoute& route, const StatusTimeouts& timeouts = {});

}  // namespace vokar::printing
