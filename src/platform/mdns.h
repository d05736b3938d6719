// Multicast DNS service discovery (DNS-SD over mDNS): advertising a service
// and browsing for services of given types.
//
// Linux uses the Avahi daemon through its client library; Windows uses the
// system's DnsService* functions, loaded at run time. Both run their own
// threads; the objects here are safe to use from any one thread at a time and
// clean up everything they started when destroyed.
//
// Service types and names are written the DNS-SD way: a type is
// "_zazarozu._tcp.local." (the ".local." domain and its final dot may be left
// out), a host name is "name.local." (final dot optional).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/expected.h"

namespace vokar::platform::mdns {

using Deadline = std::chrono::steady_clock::time_point;

struct ServiceRecord {
  std::string type;      // "_zazarozu._tcp.local."
  std::string instance;  // the instance name, unescaped ("zazarozu-KitchenM")
  std::string host;      // our own host name for the service ("zazarozu-KitchenM.local.")
  // Dotted-decimal IPv4 addresses published for `host`, one address record
  // each. Must not be empty.
  std::vector<std::string> addresses;
  uint16_t port = 0;
  // TXT properties, published in this order as "key=value".
  std::vector<std::pair<std::string, std::string>> txt;
};

// A registered service. Destroying it withdraws the service and its address
// records and shuts the responder connection down.
class Advertisement {
 public:
  virtual ~Advertisement() = default;
  // The registered service's full name ("zazarozu-KitchenM._zazarozu._tcp.local.").
  // It can differ from the requested instance when the name was already taken
  // on the network and the responder chose an alternative.
  virtual const std::string& full_name() const = 0;
};

// Creates a responder and registers `record`, waiting at most `limit` for the
// registration to be confirmed. Fails with a readable reason when the
// responder is unavailable, the record is refused, or the registration fails or
// is not confirmed in time; nothing stays registered after a failure.
Expected<std::unique_ptr<Advertisement>> advertise(
    const ServiceRecord& record, std::chrono::milliseconds limit = std::chrono::seconds(5));

// One resolved service instance.
struct ResolvedService {
  std::string full_name;    // "Kitchen._pdl-datastream._tcp.local." (DNS escapes kept)
  std::string instance;     // the instance label, unescaped ("Kitchen")
  std::string type_domain;  // "_pdl-datastream._tcp.local."
  std::string host;         // the target host name ("printer-12.local.")
  uint16_t port = 0;
  // TXT properties; a key without "=" has the empty value; for a key given
  // twice the first value stays.
  std::map<std::string, std::string> txt;
  // IPv4 addresses in dotted decimal, in the order found.
  std::vector<std::string> addresses;
};

// Browses service types and delivers resolved instances. A host advertised on
// several addresses can arrive as several events for the same service, each
// carrying the addresses not delivered before for it.
class Browser {
 public:
  virtual ~Browser() = default;
  // The next resolved service, waiting until `deadline` at most. nullopt when
  // the deadline passed first or the event stream has ended (see ended()).
  // A deadline in the past takes an event already waiting, without blocking.
  virtual std::optional<ResolvedService> next(Deadline deadline) = 0;
  // True once no further events can come (the responder went away).
  virtual bool ended() const = 0;
};

// Starts a browser for `types`; a type whose browse cannot start is left out.
// Fails when the responder is unavailable or no type could be browsed.
Expected<std::unique_ptr<Browser>> browse(std::span<const std::string> types);

}  // namespace vokar::platform::mdns
