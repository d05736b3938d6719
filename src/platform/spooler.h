// The operating system's printer spooler, used to hand a receipt's raw bytes
// to an installed printer unchanged (Windows: winspool; Linux: CUPS).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

enum class SpoolOutcome {
  kAccepted,    // the spooler took the whole job
  kNotFound,    // no printer of that name
  kSendFailed,  // the job could not be started, written or finished
};

// Sends `bytes` as one RAW job named "Receipt" to the printer `name`.
SpoolOutcome spool_raw_job(const std::string& name, std::span<const uint8_t> bytes);

// What the spooler says about one installed printer (Windows: a level-2
// printer record; CUPS: a queue).
struct SpoolerPrinterDetails {
  std::string name;
  std::string port;    // Windows port name; the CUPS queue's device URI
  std::string driver;  // driver / make and model; may be empty
  // The paper of the printer's default settings: its form or media name
  // (may be empty) and, when the settings give it, its width in tenths of a
  // millimetre. Both absent when the printer has no default settings.
  std::string paper_name;
  std::optional<uint32_t> paper_width_tenths_mm;

  friend bool operator==(const SpoolerPrinterDetails&, const SpoolerPrinterDetails&) = default;
};

struct SpoolerListing {
  // Every printer the user can print to, in the spooler's order (Windows:
  // local printers and connections, level 4).
  std::vector<std::string> names;
  // The default printer, when there is one.
  std::optional<std::string> default_name;
  // Details of the local printers (Windows: level 2); may miss some names.
  std::vector<SpoolerPrinterDetails> details;
};

// The installed printers. Fails (with the system's text) only when the
// spooler answered but its list could not be read; no spooler at all is an
// empty listing.
Expected<SpoolerListing> list_spooler_printers();

}  // namespace vokar::platform
