// The Windows spooler: one RAW document per receipt, written in one
// WritePrinter call. The call sequence is fixed: OpenPrinterW,
// StartDocPrinterW (level 1, "Receipt", RAW), StartPagePrinter, WritePrinter,
// EndPagePrinter, EndDocPrinter (always, once started), ClosePrinter.
//
// The printer list: level 4 (local printers and connections, cheap: no
// driver is asked) gives the names in Windows' order; level 2 of the local
// printers gives port, driver and default settings; GetDefaultPrinterW the
// default printer.

// <windows.h> (through win_text.h) must come before <winspool.h>.
// clang-format off
#include "platform/spooler.h"
#include "platform/windows/win_text.h"
#include <winspool.h>
// clang-format on

#include <cwchar>
#include <vector>

namespace vokar::platform {
namespace {

// One EnumPrintersW call pair: the size first, then the records. nullopt
// when the enumeration fails after a size was given; an empty buffer when
// there is nothing to list.
std::optional<std::vector<BYTE>> enum_printers(DWORD flags, DWORD level, DWORD& count) {
  count = 0;
  DWORD needed = 0;
  EnumPrintersW(flags, nullptr, level, nullptr, 0, &needed, &count);
  if (needed == 0) return std::vector<BYTE>();
  std::vector<BYTE> buffer(needed);  // new[] storage: aligned for the records' pointers
  DWORD returned = 0;
  if (!EnumPrintersW(flags, nullptr, level, buffer.data(), needed, &needed, &returned))
    return std::nullopt;
  count = returned;
  return buffer;
}

std::string text_of(const wchar_t* text) {
  return text ? win::to_utf8(text) : std::string();
}

std::optional<std::string> default_printer() {
  DWORD length = 0;
  GetDefaultPrinterW(nullptr, &length);
  if (length == 0) return std::nullopt;
  std::wstring name(length, L'\0');
  if (!GetDefaultPrinterW(name.data(), &length)) return std::nullopt;
  name.resize(std::wcslen(name.c_str()));  // up to the first NUL
  return win::to_utf8(name);
}

}  // namespace

Expected<SpoolerListing> list_spooler_printers() {
  SpoolerListing listing;
  DWORD count = 0;
  auto level4 = enum_printers(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, 4, count);
  if (!level4) return unexpected(win::error_text(GetLastError()));
  if (level4->empty()) return listing;
  const auto* infos4 = reinterpret_cast<const PRINTER_INFO_4W*>(level4->data());
  for (DWORD i = 0; i < count; ++i) listing.names.push_back(text_of(infos4[i].pPrinterName));

  listing.default_name = default_printer();

  DWORD count2 = 0;
  auto level2 = enum_printers(PRINTER_ENUM_LOCAL, 2, count2);
  if (level2 && !level2->empty()) {
    const auto* infos2 = reinterpret_cast<const PRINTER_INFO_2W*>(level2->data());
    for (DWORD i = 0; i < count2; ++i) {
      const PRINTER_INFO_2W& info = infos2[i];
      SpoolerPrinterDetails d;
      d.name = text_of(info.pPrinterName);
      d.port = text_of(info.pPortName);
      d.driver = text_of(info.pDriverName);
      if (const DEVMODEW* dm = info.pDevMode) {
        // dmFormName is a fixed array that need not end with a NUL.
        std::size_t n = 0;
        while (n < CCHFORMNAME && dm->dmFormName[n] != L'\0') ++n;
        d.paper_name = win::to_utf8(std::wstring_view(dm->dmFormName, n));
        if ((dm->dmFields & DM_PAPERWIDTH) && dm->dmPaperWidth > 0)
          d.paper_width_tenths_mm = static_cast<uint32_t>(dm->dmPaperWidth);
      }
      listing.details.push_back(std::move(d));
    }
  }
  return listing;
}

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
