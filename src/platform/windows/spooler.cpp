// The Windows spooler: one RAW document per receipt, written in one
// WritePrinter call. The call sequence is fixed: OpenPrinterW,
// StartDocPrinterW (level 1, "Receipt", RAW), StartPagePrinter, WritePrinter,
// EndPagePrinter, EndDocPrinter (always, once started), ClosePrinter.

// <windows.h> (through win_text.h) must come before <winspool.h>.
// clang-format off
#include "platform/spooler.h"
#include "platform/windows/win_text.h"
#include <winspool.h>
// clang-format on

namespace vokar::platform {

SpoolOutcome spool_raw_job(const std::string& name, std::span<const uint8_t> bytes) {
  std::wstring printer = win::to_wide(name);
  HANDLE h = nullptr;
  if (!OpenPrinterW(printer.data(), &h, nullptr)) return SpoolOutcome::kNotFound;

  wchar_t doc_name[] = L"Receipt";
  wchar_t data_type[] = L"RAW";
  DOC_INFO_1W info{};
  info.pDocName = doc_name;
  info.pOutputFile = nullptr;
  info.pDatatype = data_type;
  SpoolOutcome outcome = SpoolOutcome::kSendFailed;
  if (StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&info)) != 0) {
    bool good = false;
    if (StartPagePrinter(h)) {
      DWORD written = 0;
      const DWORD size = static_cast<DWORD>(bytes.size());
      good = WritePrinter(h, const_cast<uint8_t*>(bytes.data()), size, &written) && written == size;
      EndPagePrinter(h);
    }
    bool ended = EndDocPrinter(h) != FALSE;
    if (good && ended) outcome = SpoolOutcome::kAccepted;
  }
  ClosePrinter(h);
  return outcome;
}

}  // namespace vokar::platform
