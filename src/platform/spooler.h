// The operating system's printer spooler, used to hand a receipt's raw bytes
// to an installed printer unchanged (Windows: winspool; Linux: CUPS).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vokar::platform {

enum class SpoolOutcome {
  kAccepted,    // the spooler took the whole job
  kNotFound,    // no printer of that name
  kSendFailed,  // the job could not be started, written or finished
};

// Sends `bytes` as one RAW job named "Receipt" to the printer `name`.
SpoolOutcome spool_raw_job(const std::string& name, std::span<const uint8_t> bytes);

}  // namespace vokar::platform
