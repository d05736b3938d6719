/*
 * Reads the arguments of the printing commands, passes the work to the transports and turns the
 * outcome into a reply. A print job goes from target to route and from base64 to bytes before
 * print_to_route sees it; each step returns early, so nothing is sent unless both were accepted.
 * The status query shares the route parsing, and print_pdf shares the payload decoding. Most
 * failures are sentences for the user, but the cash drawer answers through serial_failure.
 */
#include "printing/print_commands.h"

#include <algorithm>

#include "core/log.h"
#include "core/text.h"
#include "platform/process.h"
#include "printing/printer_target.h"
#include "printing/printing_services.h"
#include "printing/serial_output.h"
#include "printing/status_query.h"
#include "printing/transports.h"

namespace vokar::printing {
namespace {

// USB devices supplied through the context take precedence over the system's. The services object
// and its usb_printers member can each be missing, so both are tested before the dereference.
platform::UsbPrinterDevices& usb_devices(bridge::CommandContext& ctx) {
  if (auto* services = ctx.services<PrintingServices>(); services && services->usb_printers)
    return *services->usb_printers;
  return platform::system_usb_printer_devices();
}

}  // namespace

bridge::Reply print_raw(bridge::CommandContext& ctx, bridge::Args& args) {
  core::Json target = args.value("target");
  std::string data = args.string("data_b64");
  if (!args.ok()) return args.refusal();
  // The target is parsed before the payload is decoded, so a request with both wrong reports the
  // target.
  auto route = parse_printer_target(target);
  if (!route) return bridge::fail_text(route.error());
  auto bytes = decode_payload(data, kPrintDataLabel, kPrintDataLimit);
  if (!bytes) return bridge::fail_text(bytes.error());
  auto printed = print_to_route(*route, *bytes, usb_devices(ctx));
  if (!printed) {
    // The log gets the job's size and route, not the receipt's content.
    core::log_warning("print job of %zu bytes to %s failed: %s", bytes->size(),
                      describe_route(*route).c_str(), printed.error().c_str());
    return bridge::fail_text(printed.error());
  }
  core::log_info("print job of %zu bytes to %s printed", bytes->size(),
                 describe_route(*route).c_str());
  return bridge::ok_null();
}

bridge::Reply open_cash_drawer(bridge::CommandContext&, bridge::Args& args) {
  std::string port = args.string("port");
  uint32_t baud = args.u32("baudRate");
  if (!args.ok()) return args.refusal();
  auto written = write_serial(port, baud, kDrawerPulse);
  if (!written) return serial_failure(written.error());
  return bridge::ok_null();
}

bridge::Reply printer_status(bridge::CommandContext&, bridge::Args& args) {
  core::Json target = args.value("target");
  if (!args.ok()) return args.refusal();
  auto route = parse_printer_target(target);
  if (!route) return bridge::fail_text(route.error());
  // Only bad arguments or a bad target fail this command; whatever the query finds out is a
  // successful reply that carries the status.
  return bridge::ok_json(status_to_json(query_printer_status(*route)));
}

bridge::Reply print_pdf(bridge::CommandContext&, bridge::Args& args) {
  auto printer_name = args.optional_string("printer_name");
  std::string pdf = args.string("pdf_b64");
  if (!args.ok()) return args.refusal();
  // Accepted for the web interface's sake; no printer is opened here.
  if (printer_name && core::trim(*printer_name).empty()) printer_name.reset();
  // Decoded and checked even though no printing follows, so that an empty, oversized or unreadable
  // document gets its own message instead of the dialog notice.
  auto document = decode_payload(pdf, kDocumentLabel, kDocumentLimit);
  if (!document) return bridge::fail_text(document.error());
  static constexpr uint8_t kMagic[] = {'%', 'P', 'D', 'F'};
  // The size test must come first: std::equal reads four bytes from document->begin() and cannot
  // tell where the document ends.
  if (document->size() < 4 || !std::equal(std::begin(kMagic), std::end(kMagic), document->begin()))
    return bridge::fail_text("The document could not be printed because it is not a PDF.");
  // Even an accepted PDF is answered as a failure, so the caller cannot take the reply for a
  // finished print.
  return bridge::fail_text(
      "Silent PDF printing is not available on Windows yet — the print dialog will be used "
      "instead.");
}

bridge::Reply open_bluetooth_settings(bridge::CommandContext&, bridge::Args&) {
  if (!platform::open_system_bluetooth_settings())
    return bridge::fail_text(
        "Could not open the Bluetooth settings — open them from the system settings.");
  return bridge::ok_null();
}

bridge::Reply list_usb_printers(bridge::CommandContext& ctx, bridge::Args&) {
  // Finding no printers gives an empty array; only a failed enumeration gives an error text.
  auto printers = enumerate_usb_printers(usb_devices(ctx));
  if (!printers) return bridge::fail_text(printers.error());
  core::OrderedJson list = core::OrderedJson::array();
  for (const auto& p : *printers) list.push_back(usb_printer_to_json(p));
  return bridge::ok_json(list);
}

}  // namespace vokar::printing
