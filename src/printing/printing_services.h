// What the printing commands need from the host's start-up state
// (bridge/services.h). Printing keeps no state between calls; only the USB
// printer devices can be replaced (tests put their own in).
#pragma once

namespace vokar::platform {
class UsbPrinterDevices;
}

namespace vokar::printing {

struct PrintingServices {
  // The USB printer devices printing talks to; the system's when null.
  platform::UsbPrinterDevices* usb_printers = nullptr;
};

}  // namespace vokar::printing
