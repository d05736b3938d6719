// The kitchen hub's records: what it stores (HubData, HubTicket, HubItem),
// what tills send (TillEvent), what kitchen screens send (BumpRequest), what
// the till tells it about devices and staff (Peer, Member, FloorAuth) and
// the sealed wrapper of every request (Envelope).
//
// Reading is strict: a member given twice, a missing required member or a
// value of the wrong JSON type is refused with a message naming it
// (quantities must be text, never numbers); unknown members are ignored.
// Writing comes in two forms:
//   - the state file's compact text, every record's fields in declared
//     order (write_hub_data);
//   - generic JSON values whose members sort in byte order, for replies and
//     command results (to_json).
// Both write absent optional values as null, never leaving the key out.
// How the records change is the ticket engine's business, not this file's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.h"
#include "core/json.h"

namespace vokar::hub {

enum class TicketStatus { kOpen, kCancelled };
enum class ItemStatus { kQueued, kCooking, kReady, kServed, kCancelled };

std::string_view to_string(TicketStatus status);
std::string_view to_string(ItemStatus status);

// One line of a ticket.
struct HubItem {
  std::string id;
  std::optional<std::string> station_id;
  std::string station_name;
  std::string name;
  std::optional<std::string> name_alt;
  std::string qty;
  std::vector<std::string> modifiers;
  std::string notes;
  std::optional<int64_t> seat_no;
  std::optional<std::string> course;
  std::optional<int64_t> round;
  ItemStatus status = ItemStatus::kQueued;
  std::optional<std::string> fired_at;
  std::optional<int64_t> started_at;
  std::optional<int64_t> ready_at;
  std::optional<int64_t> served_at;
  std::optional<int64_t> cancelled_at;
  std::optional<std::string> by;

  friend bool operator==(const HubItem&, const HubItem&) = default;
};

// One kitchen ticket: one order of one till, keyed by its `cid`.
struct HubTicket {
  std::string cid;
  std::string ticket_no;
  std::string order_type;
  std::optional<std::string> table;
  std::optional<int64_t> covers;
  std::optional<std::string> server;
  std::string notes;
  bool allergen_alert = false;
  std::optional<std::string> allergen_note;
  TicketStatus status = TicketStatus::kOpen;
  std::optional<std::string> cancel_reason;
  int64_t created_ms = 0;
  int64_t updated_ms = 0;
  uint64_t seq = 0;
  std::vector<HubItem> items;

  friend bool operator==(const HubTicket&, const HubTicket&) = default;
};

inline constexpr uint32_t kHubDataVersion = 1;

// The whole ticket state of one hub, and the content of its state file.
// `tickets` sorts by byte order of the `cid`, the order the file and the
// board list them in.
struct HubData {
  uint32_t v = kHubDataVersion;
  std::string branch;
  std::string epoch;
  uint64_t seq = 0;
  std::map<std::string, HubTicket> tickets;

  friend bool operator==(const HubData&, const HubData&) = default;
};

struct FireItem {
  std::string id;
  std::optional<std::string> station_id;
  std::optional<std::string> station_name;
  std::string name;
  std::optional<std::string> name_alt;
  std::string qty;
  std::vector<std::string> modifiers;
  std::optional<std::string> notes;
  std::optional<int64_t> seat_no;
  std::optional<std::string> course;
};

struct FireEvent {
  std::string cid;
  std::string ticket_no;
  std::optional<std::string> order_type;
  std::optional<std::string> table;
  std::optional<int64_t> covers;
  std::optional<std::string> server;
  std::optional<std::string> notes;
  bool allergen_alert = false;
  std::optional<std::string> allergen_note;
  std::optional<int64_t> round;
  std::optional<std::string> fired_at;
  std::vector<FireItem> items;
};

struct VoidLine {
  std::string id;
  std::optional<std::string> qty;  // absent: the whole line
};

struct VoidEvent {
  std::string cid;
  std::vector<VoidLine> items;
  std::optional<std::string> reason;
};

struct CancelEvent {
  std::string cid;
  std::optional<std::string> reason;
};

// Tagged by the member "type": "fire", "void" or "cancel".
using TillEvent = std::variant<FireEvent, VoidEvent, CancelEvent>;

struct BumpRequest {
  std::string ticket;
  std::vector<std::string> items;  // empty: every line of the ticket
  std::string action;
};

struct Peer {
  std::string device;
  std::optional<int64_t> user;
  std::vector<std::string> perms;
  std::string tag;
  std::string name;
  // The floor device's own key (standard Base64 of 32 bytes), made when it
  // was paired; absent for a device paired before devices had keys of
  // their own. Read, never written back out (to_json leaves it out).
  std::optional<std::string> key_b64;
};

struct Member {
  int64_t user = 0;
  std::string name;
  std::vector<std::string> perms;
};

struct FloorAuth {
  std::string pass_key;
  std::vector<Member> members;
  int64_t at = 0;
  std::vector<std::string> revoked;
};

struct Envelope {
  std::string d;
  int64_t ts = 0;
  std::string n;
  std::string c;
};

// Reading. Each fails with a message naming the problem, e.g.
// "missing field `qty`", "invalid type for field `qty`: expected a string,
// found a number", "duplicate field `cid`" (from parse_json) or
// "unknown variant `refund`, expected one of `fire`, `void`, `cancel`".
Expected<HubItem> read_hub_item(const core::Json& value);
Expected<HubTicket> read_hub_ticket(const core::Json& value);
// Besides the field rules: every key of `tickets` equals its ticket's `cid`
// and line ids are unique within a ticket.
Expected<HubData> read_hub_data(const core::Json& value);
Expected<HubData> read_hub_data(std::string_view text);
Expected<TillEvent> read_till_event(const core::Json& value);
Expected<TillEvent> read_till_event(std::string_view text);
Expected<BumpRequest> read_bump_request(const core::Json& value);
Expected<Peer> read_peer(const core::Json& value);
Expected<Member> read_member(const core::Json& value);
Expected<FloorAuth> read_floor_auth(const core::Json& value);
Expected<Envelope> read_envelope(const core::Json& value);

// Generic JSON values (members in byte order).
core::Json to_json(const HubItem& item);
core::Json to_json(const HubTicket& ticket);
core::Json to_json(const HubData& data);
core::Json to_json(const TillEvent& event);
core::Json to_json(const BumpRequest& request);
// Without the peer's key: a key never leaves the hub.
core::Json to_json(const Peer& peer);
core::Json to_json(const Member& member);
core::Json to_json(const FloorAuth& floor);
core::Json to_json(const Envelope& envelope);

// An envelope's compact text, the same bytes as write_json(to_json(e))
// (members in byte order: c, d, n, ts) without building a JSON value: a
// reply's `c` is long, and this is written for every sealed reply.
std::string write_envelope(const Envelope& envelope);

// The state file's compact text: declared field order, no white space,
// standard escapes only, other characters unescaped (invalid UTF-8, which
// a record read from JSON never holds, is written as U+FFFD).
std::string write_hub_data(const HubData& data);

// Writes the state file's text again and again for one changing HubData,
// keeping each ticket's writing between calls: a change rewrites only the
// tickets it touched, the rest is copied. The hub rewrites a file of
// several megabytes after every change, so this is most of its work.
//
// A ticket's writing is reused while its `seq` is unchanged. That rests on
// the rule that every change to a ticket stamps it with the raised counter,
// so it only serves a HubData whose counter never repeats (one ticket
// history, as the ticket engine keeps it).
class HubDataWriter {
 public:
  // The same text as write_hub_data(data).
  const std::string& write(const HubData& data);
  // That text in parts, in order (the state file is written from these
  // without joining them); they point into the writer and hold until its
  // next call.
  const std::vector<std::string_view>& parts(const HubData& data);

 private:
  struct Piece {
    uint64_t seq = 0;
    std::string text;  // "cid":{ticket}
  };
  std::map<std::string, Piece, std::less<>> pieces_;
  std::string header_;
  std::vector<std::string_view> parts_;
  std::string text_;
};

}  // namespace vokar::hub
