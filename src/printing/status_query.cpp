/*
 * Picks the channel for a route, runs the three-request exchange over it and hands the collected
 * bytes to decode_status_bytes. The network and serial queries each wrap their connection in a
 * send and a read function, so they share one exchange. A failure to find or open the printer
 * gives an unreachable status, while silence during the exchange only leaves replies empty.
 */
#include "printing/status_query.h"

#include "platform/serial_port.h"
#include "platform/tcp.h"

namespace vokar::printing {

StatusReplies run_status_query(const std::function<bool(std::span<const uint8_t>)>& send,
                               const std::function<std::optional<uint8_t>()>& read) {
  StatusReplies replies;
  if (!send(kDleEot1)) return replies;
  replies.r1 = read();
  // After a silent first request, further reads could each wait out the io timeout, so the
  // exchange ends here.
  if (!replies.r1) return replies;
  // A missing r2 does not stop the r4 request; the decoder works with whichever replies arrived.
  if (send(kDleEot2)) replies.r2 = read();
  if (send(kDleEot4)) replies.r4 = read();
  return replies;
}

namespace {

PrinterStatus query_network(const Network& route, const StatusTimeouts& timeouts) {
  auto addresses = platform::resolve_tcp(route.host, route.port);
  if (!addresses)
    return status_unreachable("Could not find the printer at \"" + route.host + "\".");
  auto connection = platform::TcpConnection::connect_first(*addresses, timeouts.connect);
  if (!connection)
    return status_unreachable("Could not reach the printer at " + route.host + ":" +
                              std::to_string(route.port) + ".");
  connection->set_receive_timeout(timeouts.io);
  connection->set_send_timeout(timeouts.io);
  connection->set_no_delay();
  StatusReplies replies = run_status_query(
      [&](std::span<const uint8_t> request) { return connection->send_all(request); },
      [&] { return connection->receive_byte(); });
  connection->shutdown_both();
  connection->close();
  return decode_status_bytes(replies);
}

PrinterStatus query_serial(const Serial& route, const StatusTimeouts& timeouts) {
  auto port = platform::open_serial_port(route.port, route.baud, timeouts.io);
  if (!port) return status_unreachable("Could not open the printer port " + route.port + ".");
  platform::SerialPort& p = **port;
  // A request counts as sent only once the flush succeeds, so waiting for the reply starts after
  // the bytes have gone out.
  StatusReplies replies = run_status_query(
      [&](std::span<const uint8_t> request) { return p.write_all(request) && p.flush(); },
      [&]() -> std::optional<uint8_t> {
        uint8_t b = 0;
        auto n = p.read(std::span<uint8_t>(&b, 1));
        // A failed read and a read of zero bytes both mean "no reply", so the initial 0 in b is
        // not taken for an answer.
        if (!n || *n != 1) return std::nullopt;
        return b;
      });
  return decode_status_bytes(replies);
}

}  // namespace

PrinterStatus query_printer_status(const PrinterRoute& route, const StatusTimeouts& timeouts) {
  if (std::holds_alternative<Spooler>(route))
    return status_not_reported("A computer's printer does not report its status here.");
  if (std::holds_alternative<Usb>(route))
    return status_not_reported("A USB printer does not report its status here.");
  if (const auto* n = std::get_if<Network>(&route)) return query_network(*n, timeouts);
  // Serial is the last alternative left; std::get would throw if PrinterRoute gained a type not
  // handled above.
  return query_serial(std::get<Serial>(route), timeouts);
}

}  // namespace vokar::printing
