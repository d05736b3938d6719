// The one way bytes go to a serial port: open the port, write every byte,
// flush, close. print_raw's serial transport, serial_write and
// open_cash_drawer all send through write_serial and fail with the same
// SerialError value; each turns it into its own answer (print_raw into a
// sentence, the serial commands into the {"Port": text} or
// {"InvalidInput": text} object).
//
// The time limit is the serial port layer's: a write or flush fails when
// the port takes nothing for kSerialTimeout, however long a slow line needs
// for the whole job.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "bridge/reply.h"
#include "core/expected.h"
#include "core/json.h"

namespace vokar::printing {

// The serial timeout for printing and the cash drawer.
inline constexpr std::chrono::milliseconds kSerialTimeout{2000};

// Why a serial command failed.
struct SerialError {
  enum class Kind {
    kOpen,          // the port could not be opened (or the ports not listed)
    kWrite,         // a write or the flush failed (the port was open)
    kInvalidInput,  // the request itself is unusable; nothing was opened
  };
  Kind kind = Kind::kOpen;
  // The serial port layer's or the system's text; a fixed sentence for
  // kInvalidInput.
  std::string text;

  // {"Port": text} for kOpen and kWrite, {"InvalidInput": text} otherwise.
  core::OrderedJson to_json() const;

  friend bool operator==(const SerialError&, const SerialError&) = default;
};

// The command failure for a serial command: the SerialError object.
bridge::Reply serial_failure(const SerialError& error);

// Opens `port` at `baud` (passed on as given: no trimming, no range
// check), writes every byte of `bytes`, waits until they have left the port,
// and closes it. On a failure the output still queued is dropped, so the
// port closes at once.
Expected<void, SerialError> write_serial(const std::string& port, uint32_t baud,
                                         std::span<const uint8_t> bytes);

}  // namespace vokar::printing
