// Plain TCP client connections for talking to network printers: resolve
// with the system resolver, connect with a time limit per address, send and
// receive with time limits. One connection per call; closed when dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expected.h"

namespace vokar::platform {

// One resolved socket address (IPv4 or IPv6), kept as the system's bytes.
struct SocketAddress {
  std::vector<uint8_t> bytes;
};

// The addresses of host and port in the resolver's order (a literal address
// is taken as it is); nullopt when the name cannot be resolved.
std::optional<std::vector<SocketAddress>> resolve_tcp(const std::string& host, uint16_t port);

class TcpConnection {
 public:
  TcpConnection() = default;
  ~TcpConnection();
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Tries the addresses in order, each for at most `timeout`; the first that
  // connects is used. nullopt when none does (or the list is empty).
  static std::optional<TcpConnection> connect_first(const std::vector<SocketAddress>& addresses,
                                                    std::chrono::milliseconds timeout);

  // Socket options; false when the system refused one (callers ignore it).
  bool set_send_timeout(std::chrono::milliseconds timeout);
  bool set_receive_timeout(std::chrono::milliseconds timeout);
  bool set_no_delay();

  // Sends every byte, going on after partial and interrupted sends. False
  // when a send fails, times out or takes nothing.
  bool send_all(std::span<const uint8_t> bytes);
  // One receive into a one-byte buffer: the byte, or nullopt on failure,
  // time-out or end of stream.
  std::optional<uint8_t> receive_byte();

  // Ends a print job's connection without losing its tail: shuts the
  // sending direction down, then discards whatever the printer sends
  // (automatic status bytes, answers to bytes inside the job) until it has
  // acknowledged every byte. Closing with unread input would reset the
  // connection and drop the part of the job still waiting in the send
  // buffer.
  // True as soon as every byte (and the end of the stream) is acknowledged;
  // false when the connection fails, or when `limit` passes without the
  // printer acknowledging anything more while bytes are still unacknowledged:
  // a printer that stopped taking bytes has not printed the job.
  bool finish_sending(std::chrono::milliseconds limit);

  void shutdown_send();
  void shutdown_both();
  void close();

 private:
  explicit TcpConnection(intptr_t socket) : socket_(socket) {}
  intptr_t socket_ = -1;
  uint64_t sent_ = 0;  // bytes handed to the system so far
};

}  // namespace vokar::platform
