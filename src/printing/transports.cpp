/*
 * Delivers a job's bytes to a printer over the transport its route names. print_to_route picks the
 * send function, which finds or opens its target, passes on the bytes and returns success or a
 * sentence naming what failed. A failure while writing can come after the printer has taken part
 * of the job, and nothing here sends a job again by itself. USB takes one more step: the present
 * devices are listed afresh and matched against the route before one is opened.
 */
#include "printing/transports.h"

#include <algorithm>

#include "core/text.h"
#include "platform/spooler.h"

namespace vokar::printing {
namespace {

std::string endpoint(const Network& route) {
  return route.host + ":" + std::to_string(route.port);
}

}  // namespace

Status send_network(const Network& route, ByteSpan bytes, const NetworkTimeouts& timeouts) {
  auto addresses = platform::resolve_tcp(route.host, route.port);
  if (!addresses)
    return unexpected("Could not find the printer at \"" + route.host +
                      "\" — check the address in printer settings.");
  return send_network_to(*addresses, route, bytes, timeouts);
}

Status send_network_to(const std::vector<platform::SocketAddress>& addresses, const Network& route,
                       ByteSpan bytes, const NetworkTimeouts& timeouts) {
  auto connection = platform::TcpConnection::connect_first(addresses, timeouts.connect);
  if (!connection)
    return unexpected("Could not reach the printer at " + endpoint(route) +
                      " — check it is on and on the same network.");
  connection->set_send_timeout(timeouts.send);
  connection->set_no_delay();
  // Bytes the system took are not yet printed: the job is done only when
  // the printer has acknowledged all of them.
  if (!connection->send_all(bytes) || !connection->finish_sending(timeouts.send))
    return unexpected("The printer at " + endpoint(route) +
                      " stopped responding while printing — check it has paper and try again.");
  connection->close();
  return {};
}

std::string serial_open_failure_sentence(const std::string& port, std::string_view failure) {
  // The cause is found by a substring search in lower case. "Access is denied." contains "access"
  // and is reported as a port in use, while "No such file or directory" contains none of the words
  // and gets the general sentence.
  std::string lower = core::ascii_lower(failure);
  for (const char* word : {"busy", "access", "denied"}) {
    if (lower.find(word) != std::string::npos)
      return "The printer port " + port + " is in use by another program — close it and try again.";
  }
  return "Could not open the printer port " + port +
         " — check the printer is plugged in (or paired) and turned on.";
}

Status send_serial(const Serial& route, ByteSpan bytes) {
  auto written = write_serial(route.port, route.baud, bytes);
  if (written) return {};
  // With kOpen no byte was sent, so the failure text decides the sentence. write_serial otherwise
  // returns only kWrite, where part of the job may already be on paper.
  if (written.error().kind == SerialError::Kind::kOpen)
    return unexpected(serial_open_failure_sentence(route.port, written.error().text));
  return unexpected("The printer on " + route.port +
                    " stopped responding while printing — check it has paper and try again.");
}

Status send_spooler(const Spooler& route, ByteSpan bytes) {
  // kSendFailed leaves the switch for the sentence below it, which also gives the function a
  // return for a value outside the three cases.
  switch (platform::spool_raw_job(route.name, bytes)) {
    case platform::SpoolOutcome::kAccepted:
      return {};
    case platform::SpoolOutcome::kNotFound:
      return unexpected("The printer \"" + route.name +
                        "\" was not found on this computer — pick another printer in printer "
                        "settings.");
    case platform::SpoolOutcome::kSendFailed:
      break;
  }
  return unexpected("Could not send the job to \"" + route.name +
                    "\" — check the printer is connected and turned on.");
}

// An empty device list is a success here; send_usb then reports the printer as not connected.
Expected<std::vector<UsbPrinter>> enumerate_usb_printers(platform::UsbPrinterDevices& devices) {
  auto facts = devices.enumerate();
  if (!facts) return unexpected(std::string(kUsbListFailed));
  std::vector<UsbPrinter> printers;
  printers.reserve(facts->size());
  for (const auto& f : *facts) printers.push_back(make_usb_printer(f));
  return printers;
}

Status send_usb(const Usb& route, ByteSpan bytes, platform::UsbPrinterDevices& devices) {
  auto printers = enumerate_usb_printers(devices);
  if (!printers) return unexpected(printers.error());
  // The pointer refers to an element of printers, so that list must stay alive and unchanged until
  // the last use of device below.
  const UsbPrinter* device = choose_usb_device(*printers, route);
  if (!device) {
    // The IDs are quoted only when the route has both; a route with one ID or just a path gets the
    // plain sentence.
    if (route.vid && route.pid)
      return unexpected("The USB printer (" + hex4(*route.vid) + ":" + hex4(*route.pid) +
                        ") is not connected — check the cable and that the printer is turned on.");
    return unexpected(std::string(
        "The USB printer is not connected — check the cable and that the printer is turned on."));
  }
  // Opens the path just listed, not the route's: a device matched by its IDs may now have a
  // different path.
  auto handle = devices.open_for_write(device->path);
  if (!handle)
    return unexpected("Could not open \"" + device->name +
                      "\" — it may be printing another job. Wait a moment and try again.");
  const std::string stalled =
      "\"" + device->name +
      "\" stopped responding while printing — check it has paper and the cover is closed.";
  // A job of 10,000 bytes goes out as pieces of 4096, 4096 and 1808. An empty job opens the
  // device, writes nothing and succeeds.
  for (std::size_t at = 0; at < bytes.size(); at += kUsbChunk) {
    ByteSpan chunk = bytes.subspan(at, std::min(kUsbChunk, bytes.size() - at));
    while (!chunk.empty()) {
      auto n = (*handle)->write(chunk);
      // A write of zero bytes counts as a failure; retrying it could repeat the same piece
      // forever.
      if (!n || *n == 0) return unexpected(stalled);
      // After a short write the rest is offered again: if 1000 of 4096 bytes were taken, 3096
      // remain. The min keeps subspan within the piece, since a larger offset would be undefined
      // behaviour.
      chunk = chunk.subspan(std::min(*n, chunk.size()));
    }
  }
  return {};
}

Status print_to_route(const PrinterRoute& route, ByteSpan bytes,
                      platform::UsbPrinterDevices& usb_devices) {
  if (const auto* n = std::get_if<Network>(&route)) return send_network(*n, bytes);
  if (const auto* s = std::get_if<Serial>(&route)) return send_serial(*s, bytes);
  if (const auto* p = std::get_if<Spooler>(&route)) return send_spooler(*p, bytes);
  // std::get relies on the three checks above having covered every other alternative. Only this
  // transport needs usb_devices.
  return send_usb(std::get<Usb>(route), bytes, usb_devices);
}

}  // namespace vokar::printing
