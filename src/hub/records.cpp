// The hub records' writing: generic writing on core::Json, and a
// hand-written compact writer for the state file (it runs after every change,
// on files of up to some twenty megabytes). Reading is in records_read.cpp.
#include "hub/records.h"

#include <array>
#include <charconv>

#include "core/text.h"

namespace vokar::hub {
namespace {

using core::Json;

// An empty optional becomes a null member and is not left out, so a record has the same members
// whatever it holds.
template <class T>
Json opt(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// --- compact writing -------------------------------------------------------

// Bytes that a JSON string cannot hold as they are (control characters,
// quote, backslash) or that start a multi-byte sequence to be checked.
constexpr std::array<bool, 256> kSpecialByte = [] {
  // Filled at compile time, so the loop in put_string makes one table lookup for each byte. 0x7F
  // is not marked: JSON allows it unescaped.
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return table;
}();

// Copies stretches of plain bytes in one go and stops only at marked ones. `run` is where the
// uncopied stretch begins and `i` the byte being looked at. For a"b it stops at 1, appends a and
// the escaped quote, sets both to 2, and the last append brings b. Text that is not valid UTF-8 is
// repaired, not refused, so the output can always be read back as JSON.
void put_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  const std::size_t size = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  while (i < size) {
    while (i < size && !kSpecialByte[bytes[i]]) ++i;  // the common run, kept tight
    if (i == size) break;
    auto c = bytes[i];
    if (c >= 0x80) {
      std::size_t at = i;
      char32_t cp = core::next_code_point(text, i);
      // next_code_point moves `i` past what it read. U+FFFD after a single byte means that byte
      // was invalid; a U+FFFD really in the text takes three bytes, so it counts as valid and is
      // copied unchanged.
      if (!(cp == 0xFFFD && i == at + 1)) continue;  // valid sequence: copied with its run
      out.append(text.data() + run, at - run);
      out.append("\xEF\xBF\xBD");
      // The bad byte is skipped and exactly one replacement character stands for it: a, 0xFF, b
      // comes out as a, U+FFFD, b.
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    // Steps over the escaped byte, so that the next stretch starts behind it.
    run = ++i;
  }
  // The stretch after the last marked byte; it is the whole text when there was none, and may be
  // empty.
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

template <class Int>
void put_int(std::string& out, Int value) {
  // Enough for any 64-bit value: the longest, -9223372036854775808, has 20 characters. to_chars
  // writes no terminating zero, so the length comes from `end`.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void put_opt(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    put_string(out, *value);
  } else {
    out.append("null");
  }
}

void put_opt(std::string& out, const std::optional<int64_t>& value) {
  if (value) {
    put_int(out, *value);
  } else {
    out.append("null");
  }
}

void put_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

// Writes the same members as to_json(HubItem), each key with its comma and colon as one fixed
// text. A new member has to be added in both places, and its value must go through put_string or
// put_int, since nothing checks the finished text.
void write_hub_item(std::string& out, const HubItem& item) {
  out.append("{\"id\":");
  put_string(out, item.id);
  out.append(",\"station_id\":");
  put_opt(out, item.station_id);
  out.append(",\"station_name\":");
  put_string(out, item.station_name);
  out.append(",\"name\":");
  put_string(out, item.name);
  out.append(",\"name_alt\":");
  put_opt(out, item.name_alt);
  out.append(",\"qty\":");
  put_string(out, item.qty);
  out.append(",\"modifiers\":[");
  for (std::size_t i = 0; i < item.modifiers.size(); ++i) {
    if (i) out.push_back(',');
    put_string(out, item.modifiers[i]);
  }
  out.append("],\"notes\":");
  put_string(out, item.notes);
  out.append(",\"seat_no\":");
  put_opt(out, item.seat_no);
  out.append(",\"course\":");
  put_opt(out, item.course);
  out.append(",\"round\":");
  put_opt(out, item.round);
  out.append(",\"status\":");
  put_string(out, to_string(item.status));
  out.append(",\"fired_at\":");
  put_opt(out, item.fired_at);
  out.append(",\"started_at\":");
  put_opt(out, item.started_at);
  out.append(",\"ready_at\":");
  put_opt(out, item.ready_at);
  out.append(",\"served_at\":");
  put_opt(out, item.served_at);
  out.append(",\"cancelled_at\":");
  put_opt(out, item.cancelled_at);
  out.append(",\"by\":");
  put_opt(out, item.by);
  out.push_back('}');
}

}  // namespace

// The switch has no default, so a compiler can warn when a new status is not handled. The return
// after it serves a value outside the enum. These words go into the state file, so changing one
// affects files already written.
std::string_view to_string(TicketStatus status) {
  switch (status) {
    case TicketStatus::kOpen: return "open";
    case TicketStatus::kCancelled: return "cancelled";
  }
  return "open";
}

std::string_view to_string(ItemStatus status) {
  switch (status) {
    case ItemStatus::kQueued: return "queued";
    case ItemStatus::kCooking: return "cooking";
    case ItemStatus::kReady: return "ready";
    case ItemStatus::kServed: return "served";
    case ItemStatus::kCancelled: return "cancelled";
  }
  return "queued";
}

// --- generic writing -------------------------------------------------------

Json to_json(const HubItem& item) {
  return Json{{"id", item.id},
              {"station_id", opt(item.station_id)},
              {"station_name", item.station_name},
              {"name", item.name},
              {"name_alt", opt(item.name_alt)},
              {"qty", item.qty},
              {"modifiers", item.modifiers},
              {"notes", item.notes},
              {"seat_no", opt(item.seat_no)},
              {"course", opt(item.course)},
              {"round", opt(item.round)},
              {"status", to_string(item.status)},
              {"fired_at", opt(item.fired_at)},
              {"started_at", opt(item.started_at)},
              {"ready_at", opt(item.ready_at)},
              {"served_at", opt(item.served_at)},
              {"cancelled_at", opt(item.cancelled_at)},
              {"by", opt(item.by)}};
}

Json to_json(const HubTicket& ticket) {
  // Starts as an array, so a ticket without items gives [] and not null.
  Json items = Json::array();
  for (const HubItem& item : ticket.items) items.push_back(to_json(item));
  return Json{{"cid", ticket.cid},
              {"ticket_no", ticket.ticket_no},
              {"order_type", ticket.order_type},
              {"table", opt(ticket.table)},
              {"covers", opt(ticket.covers)},
              {"server", opt(ticket.server)},
              {"notes", ticket.notes},
              {"allergen_alert", ticket.allergen_alert},
              {"allergen_note", opt(ticket.allergen_note)},
              {"status", to_string(ticket.status)},
              {"cancel_reason", opt(ticket.cancel_reason)},
              {"created_ms", ticket.created_ms},
              {"updated_ms", ticket.updated_ms},
              {"seq", ticket.seq},
              {"items", std::move(items)}};
}

Json to_json(const HubData& data) {
  Json tickets = Json::object();
  // The cid stands twice: as the key here and as a member of the ticket itself.
  for (const auto& [cid, ticket] : data.tickets) tickets[cid] = to_json(ticket);
  return Json{{"v", data.v},
              {"branch", data.branch},
              {"epoch", data.epoch},
              {"seq", data.seq},
              {"tickets", std::move(tickets)}};
}

// Each kind of event gets its own object, told apart by `type`. std::visit needs an overload for
// every alternative, so a new kind of event does not compile until it is written here.
Json to_json(const TillEvent& event) {
  struct Visitor {
    Json operator()(const FireEvent& e) const {
      Json items = Json::array();
      for (const FireItem& i : e.items) {
        items.push_back(Json{{"id", i.id},
                             {"station_id", opt(i.station_id)},
                             {"station_name", opt(i.station_name)},
                             {"name", i.name},
                             {"name_alt", opt(i.name_alt)},
                             {"qty", i.qty},
                             {"modifiers", i.modifiers},
                             {"notes", opt(i.notes)},
                             {"seat_no", opt(i.seat_no)},
                             {"course", opt(i.course)}});
      }
      return Json{{"type", "fire"},
                  {"cid", e.cid},
                  {"ticket_no", e.ticket_no},
                  {"order_type", opt(e.order_type)},
                  {"table", opt(e.table)},
                  {"covers", opt(e.covers)},
                  {"server", opt(e.server)},
                  {"notes", opt(e.notes)},
                  {"allergen_alert", e.allergen_alert},
                  {"allergen_note", opt(e.allergen_note)},
                  {"round", opt(e.round)},
                  {"fired_at", opt(e.fired_at)},
                  {"items", std::move(items)}};
    }
    Json operator()(const VoidEvent& e) const {
      Json items = Json::array();
      // A line without a quantity is written with qty null, the id still naming the line.
      for (const VoidLine& l : e.items) items.push_back(Json{{"id", l.id}, {"qty", opt(l.qty)}});
      return Json{{"type", "void"}, {"cid", e.cid}, {"items", std::move(items)}, {"reason", opt(e.reason)}};
    }
    Json operator()(const CancelEvent& e) const {
      return Json{{"type", "cancel"}, {"cid", e.cid}, {"reason", opt(e.reason)}};
    }
  };
  return std::visit(Visitor{}, event);
}

Json to_json(const BumpRequest& request) {
  return Json{{"ticket", request.ticket}, {"items", request.items}, {"action", request.action}};
}

// The peer's own key (key_b64) is left out on purpose of this form: what is written from it must
// not carry the key.
Json to_json(const Peer& peer) {
  return Json{{"device", peer.device},
              {"user", opt(peer.user)},
              {"perms", peer.perms},
              {"tag", peer.tag},
              {"name", peer.name}};
}

Json to_json(const Member& member) {
  return Json{{"user", member.user}, {"name", member.name}, {"perms", member.perms}};
}

Json to_json(const FloorAuth& floor) {
  Json members = Json::array();
  for (const Member& m : floor.members) members.push_back(to_json(m));
  return Json{{"pass_key", floor.pass_key},
              {"members", std::move(members)},
              {"at", floor.at},
              {"revoked", floor.revoked}};
}

Json to_json(const Envelope& envelope) {
  return Json{{"d", envelope.d}, {"ts", envelope.ts}, {"n", envelope.n}, {"c", envelope.c}};
}

// --- state file writing ----------------------------------------------------

namespace {

// The counterpart of to_json(HubTicket), with the same members; keep the two in step.
// HubDataWriter keeps this text for as long as the ticket's seq stays the same, so it may depend
// on nothing but the ticket.
void write_hub_ticket(std::string& out, const HubTicket& ticket) {
  out.append("{\"cid\":");
  put_string(out, ticket.cid);
  out.append(",\"ticket_no\":");
  put_string(out, ticket.ticket_no);
  out.append(",\"order_type\":");
  put_string(out, ticket.order_type);
  out.append(",\"table\":");
  put_opt(out, ticket.table);
  out.append(",\"covers\":");
  put_opt(out, ticket.covers);
  out.append(",\"server\":");
  put_opt(out, ticket.server);
  out.append(",\"notes\":");
  put_string(out, ticket.notes);
  out.append(",\"allergen_alert\":");
  put_bool(out, ticket.allergen_alert);
  out.append(",\"allergen_note\":");
  put_opt(out, ticket.allergen_note);
  out.append(",\"status\":");
  put_string(out, to_string(ticket.status));
  out.append(",\"cancel_reason\":");
  put_opt(out, ticket.cancel_reason);
  out.append(",\"created_ms\":");
  put_int(out, ticket.created_ms);
  out.append(",\"updated_ms\":");
  put_int(out, ticket.updated_ms);
  out.append(",\"seq\":");
  put_int(out, ticket.seq);
  out.append(",\"items\":[");
  for (std::size_t i = 0; i < ticket.items.size(); ++i) {
    if (i) out.push_back(',');
    write_hub_item(out, ticket.items[i]);
  }
  out.append("]}");
}

// Leaves two objects open, the file's and `tickets`; whoever calls it has to close them with }}
// after the last ticket.
void write_header(std::string& out, const HubData& data) {
  out.append("{\"v\":");
  put_int(out, data.v);
  out.append(",\"branch\":");
  put_string(out, data.branch);
  out.append(",\"epoch\":");
  put_string(out, data.epoch);
  out.append(",\"seq\":");
  put_int(out, data.seq);
  out.append(",\"tickets\":{");
}

}  // namespace

std::string write_hub_data(const HubData& data) {
  std::string out;
  // A line takes some 300 to 400 bytes; reserving avoids most regrowth.
  std::size_t lines = 0;
  // Counts each ticket as one line more than its items: a single ticket with 3 items reserves 128
  // + 4 * 400 = 1728 bytes. Longer texts only cost a regrowth.
  for (const auto& [cid, ticket] : data.tickets) lines += ticket.items.size() + 1;
  out.reserve(128 + lines * 400);
  write_header(out, data);
  bool first = true;
  for (const auto& [cid, ticket] : data.tickets) {
    // The comma goes before every ticket but the first, so an empty table gives "tickets":{}
    // without a stray one.
    if (!first) out.push_back(',');
    first = false;
    put_string(out, cid);
    out.push_back(':');
    write_hub_ticket(out, ticket);
  }
  out.append("}}");
  return out;
}

std::string write_envelope(const Envelope& envelope) {
  std::string out;
  // The 48 bytes are 22 for keys and punctuation, 6 for the quotes of the three texts and 20 for
  // the longest 64-bit timestamp. Only characters that need escaping can take more.
  out.reserve(envelope.c.size() + envelope.d.size() + envelope.n.size() + 48);
  // The keys are written in byte order: c, d, n, ts.
  out.append("{\"c\":");
  put_string(out, envelope.c);
  out.append(",\"d\":");
  put_string(out, envelope.d);
  out.append(",\"n\":");
  put_string(out, envelope.n);
  out.append(",\"ts\":").append(std::to_string(envelope.ts)).push_back('}');
  return out;
}

// Gives the same text as write_hub_data, cut into views, and renders only the tickets whose seq
// has changed since the last call. The views point into this writer's own strings, so they are
// good only until the next call and while the writer lives.
const std::vector<std::string_view>& HubDataWriter::parts(const HubData& data) {
  // Walk tickets and kept pieces side by side (both in `cid` order):
  // drop pieces of vanished tickets, write new and changed tickets.
  auto piece = pieces_.begin();
  for (const auto& [cid, ticket] : data.tickets) {
    while (piece != pieces_.end() && piece->first < cid) piece = pieces_.erase(piece);
    // `piece` now stands at the first kept cid not below this one, so any other cid there means
    // the ticket is new. With a and c kept and a and b in the data, b is put in before c, and c
    // goes with the erase after the loop.
    bool fresh = piece == pieces_.end() || piece->first != cid;
    if (fresh) piece = pieces_.emplace_hint(piece, cid, Piece{});
    // The seq alone tells whether a ticket has changed: one altered without a new seq would keep
    // going out with its old text.
    if (fresh || piece->second.seq != ticket.seq) {
      std::string& text = piece->second.text;
      text.clear();
      put_string(text, cid);
      text.push_back(':');
      write_hub_ticket(text, ticket);
      piece->second.seq = ticket.seq;
    }
    ++piece;
  }
  // What is left sorts after the last ticket, so those tickets are gone. With no tickets at all
  // this empties the map.
  pieces_.erase(piece, pieces_.end());

  // Written anew on each call, since the hub's seq is part of it. The views are taken only after
  // this and after the pieces are done: appending to a string may move its bytes.
  header_.clear();
  write_header(header_, data);
  parts_.clear();
  // Three tickets need 7 parts: the header, 3 pieces, 2 commas and the end, with room reserved for
  // 8. With none there are 2.
  parts_.reserve(2 * pieces_.size() + 2);
  parts_.emplace_back(header_);
  bool first = true;
  for (const auto& [cid, kept] : pieces_) {
    if (!first) parts_.emplace_back(",");
    first = false;
    parts_.emplace_back(kept.text);
  }
  parts_.emplace_back("}}");
  return parts_;
}

// Joins the parts into one text, for callers that need it in one piece. Adding up the sizes first
// means the buffer grows at most once. The reference leads to text_, which the next call
// overwrites.
const std::string& HubDataWriter::write(const HubData& data) {
  const std::vector<std::string_view>& all = parts(data);
  std::size_t size = 0;
  for (std::string_view part : all) size += part.size();
  text_.clear();
  text_.reserve(size);
  for (std::string_view part : all) text_.append(part);
  return text_;
}

}  // namespace vokar::hub
