// The hub records' readers: each record is read through a table of its
// fields on core::JsonFields, so every reader refuses in the same words.
#include "hub/records.h"

#include <limits>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

namespace vokar::hub {
namespace {

using core::Json;
using core::JsonFields;

// Reads every element of `array` with `read`; an element's failure names
// its place, e.g. "items[2]: missing field `name`".
template <class T, class Read>
std::vector<T> read_each(JsonFields& f, std::string_view key, const Json& array, Read read) {
  std::vector<T> out;
  out.reserve(array.size());
  std::size_t index = 0;
  for (const Json& element : array) {
    auto item = read(element);
    if (!item) {
      // An element's own message is kept behind its place, so failures nest: a state file ticket
      // whose second line lacks its quantity reads tickets["a1"]: items[1]: missing field `qty`.
      // Reading stops at the first bad element, and the empty list returned here is thrown away
      // with the rest of the record by finish().
      f.fail(std::string(key) + "[" + std::to_string(index) + "]: " + item.error());
      return {};
    }
    out.push_back(std::move(*item));
    ++index;
  }
  return out;
}

// The match is exact, so "Open" is as unknown as "opened". An unknown word gives no value rather
// than a default, which lets read_status() name the word in its refusal.
std::optional<TicketStatus> ticket_status_of(std::string_view word) {
  if (word == "open") return TicketStatus::kOpen;
  if (word == "cancelled") return TicketStatus::kCancelled;
  return std::nullopt;
}

std::optional<ItemStatus> item_status_of(std::string_view word) {
  if (word == "queued") return ItemStatus::kQueued;
  if (word == "cooking") return ItemStatus::kCooking;
  if (word == "ready") return ItemStatus::kReady;
  if (word == "served") return ItemStatus::kServed;
  if (word == "cancelled") return ItemStatus::kCancelled;
  return std::nullopt;
}

// Turns the text of the member "status" into an enum value through `lookup`. `expected` is only
// the list of words quoted in the refusal, so a word added to a lookup must be added to the list
// at its call as well.
template <class Status, class Lookup>
Status read_status(JsonFields& f, Lookup lookup, std::string_view expected) {
  std::string word = f.text("status");
  // An earlier field's failure ends the reading here too. The value returned is a placeholder that
  // finish() never lets out.
  if (f.failed()) return Status{};
  auto status = lookup(word);
  if (!status) {
    f.fail("unknown variant `" + word + "` for field `status`, expected one of " +
           std::string(expected));
    return Status{};
  }
  return *status;
}

// Gives the value only if no field failed. Callers pass a temporary or std::move(record): a plain
// variable would make T a reference, and Expected would then be asked to hold a reference instead
// of a record.
template <class T>
Expected<T> finish(JsonFields& f, T&& value) {
  if (auto err = f.error()) return unexpected(*err);
  return std::forward<T>(value);
}

// --- field tables ----------------------------------------------------------
//
// A record is read through a table of its fields, one row a field, in the
// order they are read (the first failure is the one reported). The member's
// type chooses the reading:
//   std::string                 text (`kEmpty`: "" when missing)
//   std::optional<std::string>  text or null (missing and null: absent)
//   int64_t                     integer (`kEmpty`: 0 when missing)
//   std::optional<int64_t>      integer or null (missing and null: absent)
//   uint64_t                    count, always required
//   bool                        true or false (`kEmpty`: false when missing)
//   std::vector<std::string>    list of texts, empty when missing
// and a row of its own reading (nested records, statuses) names a function.

enum class Missing { kRefused, kEmpty };

// One row of a table. `Own` is a plain function pointer, so a lambda written in a row must capture
// nothing; that is also what lets the tables be constexpr.
template <class R>
struct Field {
  using Own = void (*)(JsonFields&, std::string_view key, R&);
  using Member = std::variant<std::string R::*, std::optional<std::string> R::*, int64_t R::*,
                              std::optional<int64_t> R::*, uint64_t R::*, bool R::*,
                              std::vector<std::string> R::*, Own>;
  std::string_view key;
  Member member;
  // Only plain text, int64_t and bool look at this. The other readings have one fixed answer to a
  // missing member, so setting kEmpty on a uint64_t row changes nothing.
  Missing missing = Missing::kRefused;
};

// The read_value overloads are picked by the type of the record's member. A new member type needs
// an overload here and an alternative in Field::Member.
void read_value(JsonFields& f, std::string_view key, Missing missing, std::string& out) {
  out = missing == Missing::kEmpty ? f.text_or(key, "") : f.text(key);
}
void read_value(JsonFields& f, std::string_view key, Missing, std::optional<std::string>& out) {
  out = f.optional_text(key);
}
void read_value(JsonFields& f, std::string_view key, Missing missing, int64_t& out) {
  out = missing == Missing::kEmpty ? f.integer_or(key, 0) : f.integer(key);
}
void read_value(JsonFields& f, std::string_view key, Missing, std::optional<int64_t>& out) {
  out = f.optional_integer(key);
}
// A separate overload from int64_t, because a count is read with count() and has no form for a
// missing member.
void read_value(JsonFields& f, std::string_view key, Missing, uint64_t& out) { out = f.count(key); }
void read_value(JsonFields& f, std::string_view key, Missing missing, bool& out) {
  out = missing == Missing::kEmpty ? f.boolean_or(key, false) : f.boolean(key);
}
void read_value(JsonFields& f, std::string_view key, Missing, std::vector<std::string>& out) {
  out = f.texts_or_empty(key);
}

template <class R, std::size_t N>
void read_fields(JsonFields& f, R& record, const Field<R> (&fields)[N]) {
  // The loop does not stop at a failed field: later rows still run on the same `f`. A row's own
  // function must therefore cope with an `f` that has failed already, as read_status() and
  // read_tickets() do by checking failed() first.
  for (const Field<R>& field : fields) {
    std::visit(
        [&](auto member) {
          // This has to be decided at compile time, since `record.*member` does not compile when
          // `member` is a function pointer.
          if constexpr (std::is_same_v<decltype(member), typename Field<R>::Own>) {
            member(f, field.key, record);
          } else {
            read_value(f, field.key, field.missing, record.*member);
          }
        },
        field.member);
  }
}

// The usual reader: a default record is filled row by row and handed out only when no row failed,
// so a caller never sees a half-read one. Rules that span several fields do not fit here;
// read_hub_ticket() shows how they are added.
template <class R, std::size_t N>
Expected<R> read_record(const Json& value, const Field<R> (&fields)[N]) {
  JsonFields f(value);
  R record;
  read_fields(f, record, fields);
  return finish(f, std::move(record));
}

// A till event's fields, after its "type".
template <class E, std::size_t N>
Expected<TillEvent> read_event(JsonFields& f, const Field<E> (&fields)[N]) {
  E event;
  read_fields(f, event, fields);
  // Wrapped before finish(), so that the result is an Expected<TillEvent> and not an Expected of
  // the single event type.
  return finish(f, TillEvent(std::move(event)));
}

constexpr Missing kEmpty = Missing::kEmpty;

// Only `id`, `name` and `qty` must be present. A missing `station_name` or `notes` stays absent
// here, whereas the stored HubItem reads them as empty text.
constexpr Field<FireItem> kFireItem[] = {
    {"id", &FireItem::id},
    {"station_id", &FireItem::station_id},
    {"station_name", &FireItem::station_name},
    {"name", &FireItem::name},
    {"name_alt", &FireItem::name_alt},
    {"qty", &FireItem::qty},
    {"modifiers", &FireItem::modifiers},
    {"notes", &FireItem::notes},
    {"seat_no", &FireItem::seat_no},
    {"course", &FireItem::course},
};

constexpr Field<VoidLine> kVoidLine[] = {
    {"id", &VoidLine::id},
    {"qty", &VoidLine::qty},
};

constexpr Field<FireEvent> kFireEvent[] = {
    {"cid", &FireEvent::cid},
    {"ticket_no", &FireEvent::ticket_no},
    {"order_type", &FireEvent::order_type},
    {"table", &FireEvent::table},
    {"covers", &FireEvent::covers},
    {"server", &FireEvent::server},
    {"notes", &FireEvent::notes},
    {"allergen_alert", &FireEvent::allergen_alert, kEmpty},
    {"allergen_note", &FireEvent::allergen_note},
    {"round", &FireEvent::round},
    {"fired_at", &FireEvent::fired_at},
    {"items",
     [](JsonFields& f, std::string_view key, FireEvent& e) {
       // The line's message comes from read_record() and its place from read_each(): a second line
       // without a name gives items[1]: missing field `name`.
       e.items = read_each<FireItem>(f, key, f.array(key),
                                     [](const Json& v) { return read_record(v, kFireItem); });
     }},
};

constexpr Field<VoidEvent> kVoidEvent[] = {
    {"cid", &VoidEvent::cid},
    {"items",
     [](JsonFields& f, std::string_view key, VoidEvent& e) {
       e.items = read_each<VoidLine>(f, key, f.array(key),
                                     [](const Json& v) { return read_record(v, kVoidLine); });
     }},
    {"reason", &VoidEvent::reason},
};

constexpr Field<CancelEvent> kCancelEvent[] = {
    {"cid", &CancelEvent::cid},
    {"reason", &CancelEvent::reason},
};

// `fired_at` is text, while the four times from `started_at` to `cancelled_at` are integers.
constexpr Field<HubItem> kHubItem[] = {
    {"id", &HubItem::id},
    {"station_id", &HubItem::station_id},
    {"station_name", &HubItem::station_name, kEmpty},
    {"name", &HubItem::name},
    {"name_alt", &HubItem::name_alt},
    {"qty", &HubItem::qty},
    {"modifiers", &HubItem::modifiers},
    {"notes", &HubItem::notes, kEmpty},
    {"seat_no", &HubItem::seat_no},
    {"course", &HubItem::course},
    {"round", &HubItem::round},
    {"status",
     [](JsonFields& f, std::string_view, HubItem& item) {
       item.status = read_status<ItemStatus>(
           f, item_status_of, "`queued`, `cooking`, `ready`, `served`, `cancelled`");
     }},
    {"fired_at", &HubItem::fired_at},
    {"started_at", &HubItem::started_at},
    {"ready_at", &HubItem::ready_at},
    {"served_at", &HubItem::served_at},
    {"cancelled_at", &HubItem::cancelled_at},
    {"by", &HubItem::by},
};

// `seq` and both times must be present: a ticket without them is refused, not given zeros. The
// rule about line ids is not in this table but in read_hub_ticket().
constexpr Field<HubTicket> kHubTicket[] = {
    {"cid", &HubTicket::cid},
    {"ticket_no", &HubTicket::ticket_no},
    {"order_type", &HubTicket::order_type, kEmpty},
    {"table", &HubTicket::table},
    {"covers", &HubTicket::covers},
    {"server", &HubTicket::server},
    {"notes", &HubTicket::notes, kEmpty},
    {"allergen_alert", &HubTicket::allergen_alert, kEmpty},
    {"allergen_note", &HubTicket::allergen_note},
    {"status",
     [](JsonFields& f, std::string_view, HubTicket& ticket) {
       ticket.status = read_status<TicketStatus>(f, ticket_status_of, "`open`, `cancelled`");
     }},
    {"cancel_reason", &HubTicket::cancel_reason},
    {"created_ms", &HubTicket::created_ms},
    {"updated_ms", &HubTicket::updated_ms},
    {"seq", &HubTicket::seq},
    {"items",
     [](JsonFields& f, std::string_view key, HubTicket& ticket) {
       ticket.items = read_each<HubItem>(f, key, f.array(key), read_hub_item);
     }},
};

// Every key of `tickets` is its ticket's `cid`.
void read_tickets(JsonFields& f, std::string_view key, HubData& data) {
  const Json& tickets = f.member(key);
  // Stops on a failure of an earlier field as well, so the tickets are not read when, say,
  // `branch` is already wrong.
  if (f.failed()) return;
  if (!tickets.is_object()) {
    f.fail("invalid type for field `tickets`: expected an object, found " + core::describe_type(tickets));
    return;
  }
  for (const auto& [cid, entry] : tickets.items()) {
    auto ticket = read_hub_ticket(entry);
    if (!ticket) return f.fail("tickets[\"" + cid + "\"]: " + ticket.error());
    // The id is held twice, as the map's key and inside the ticket. If the two could differ, a
    // ticket found under one id would call itself by another.
    if (ticket->cid != cid) return f.fail("tickets[\"" + cid + "\"]: the key differs from the ticket's `cid`");
    // The members come in byte order, the same order as the map's, so the hint at the end spares a
    // search for each ticket. A wrong hint would only cost time, not misplace a ticket.
    data.tickets.emplace_hint(data.tickets.end(), cid, std::move(*ticket));
  }
}

constexpr Field<HubData> kHubData[] = {
    {"v",
     [](JsonFields& f, std::string_view key, HubData& data) {
       uint64_t v = f.count(key);
       // Checked before the cast, which would otherwise wrap: 4294967296 would become 0. The
       // number is not compared with kHubDataVersion here, so a reader of the record that cares
       // about the version must look at it.
       if (!f.failed() && v > std::numeric_limits<uint32_t>::max())
         f.fail("invalid value for field `v`: expected an unsigned 32-bit integer");
       data.v = static_cast<uint32_t>(v);
     }},
    {"branch", &HubData::branch},
    {"epoch", &HubData::epoch},
    {"seq", &HubData::seq},
    {"tickets", read_tickets},
};

// `action` is taken as any text; its words are not checked at this point.
constexpr Field<BumpRequest> kBumpRequest[] = {
    {"ticket", &BumpRequest::ticket},
    {"items", &BumpRequest::items},
    {"action", &BumpRequest::action},
};

constexpr Field<Peer> kPeer[] = {
    {"device", &Peer::device},
    {"user", &Peer::user},
    {"perms", &Peer::perms},
    {"tag", &Peer::tag, kEmpty},
    {"name", &Peer::name, kEmpty},
    {"key_b64", &Peer::key_b64},
};

constexpr Field<Member> kMember[] = {
    {"user", &Member::user},
    {"name", &Member::name, kEmpty},
    {"perms", &Member::perms},
};

// No member is required: an empty object reads as no key text, no members, time 0 and nothing
// revoked.
constexpr Field<FloorAuth> kFloorAuth[] = {
    {"pass_key", &FloorAuth::pass_key, kEmpty},
    {"members",
     [](JsonFields& f, std::string_view key, FloorAuth& floor) {
       floor.members = read_each<Member>(f, key, f.array_or_empty(key), read_member);
     }},
    {"at", &FloorAuth::at, kEmpty},
    {"revoked", &FloorAuth::revoked},
};

constexpr Field<Envelope> kEnvelope[] = {
    {"d", &Envelope::d},
    {"ts", &Envelope::ts},
    {"n", &Envelope::n},
    {"c", &Envelope::c},
};

}  // namespace

Expected<HubItem> read_hub_item(const Json& value) { return read_record(value, kHubItem); }

// Uses the table like read_record(), then adds the rule that line ids are unique, which needs the
// whole list of items.
Expected<HubTicket> read_hub_ticket(const Json& value) {
  JsonFields f(value);
  HubTicket ticket;
  read_fields(f, ticket, kHubTicket);
  if (!f.failed()) {
    // The set holds views into the items' ids, so `ticket` must not be moved or changed while it
    // lives. With ids a, b, a the third insert reports no insertion and the ticket is refused.
    std::set<std::string_view> ids;
    for (const HubItem& item : ticket.items)
      if (!ids.insert(item.id).second) f.fail("duplicate line id `" + item.id + "`");
  }
  return finish(f, std::move(ticket));
}

Expected<HubData> read_hub_data(const Json& value) { return read_record(value, kHubData); }

Expected<HubData> read_hub_data(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return unexpected(json.error());
  return read_hub_data(*json);
}

// The member "type" is read first because it picks the table for the rest. An unknown word is
// refused at once, before any other field is looked at.
Expected<TillEvent> read_till_event(const Json& value) {
  JsonFields f(value);
  std::string type = f.text("type");
  if (f.failed()) return unexpected(*f.error());
  if (type == "fire") return read_event(f, kFireEvent);
  if (type == "void") return read_event(f, kVoidEvent);
  if (type == "cancel") return read_event(f, kCancelEvent);
  return unexpected("unknown variant `" + type + "`, expected one of `fire`, `void`, `cancel`");
}

Expected<TillEvent> read_till_event(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return unexpected(json.error());
  return read_till_event(*json);
}

Expected<BumpRequest> read_bump_request(const Json& value) {
  return read_record(value, kBumpRequest);
}

Expected<Peer> read_peer(const Json& value) { return read_record(value, kPeer); }

Expected<Member> read_member(const Json& value) { return read_record(value, kMember); }

Expected<FloorAuth> read_floor_auth(const Json& value) { return read_record(value, kFloorAuth); }

Expected<Envelope> read_envelope(const Json& value) { return read_record(value, kEnvelope); }

}  // namespace vokar::hub
