// Strict reading of the hub records and their two writings.
#include "hub/records.h"

#include <gtest/gtest.h>

namespace vokar::hub {
namespace {

using core::Json;

// Takes the value without a check, so it is meant for text that is valid JSON.
core::Json parse(std::string_view text) { return core::parse_json(text).value(); }

// Sets nearly every member and leaves two times empty, so one item covers values and nulls. Its
// name and notes hold quotes, a backslash, a non-ASCII letter and control characters to exercise
// the escapes.
HubItem full_item() {
  HubItem item;
  item.id = "L1";
  item.station_id = "grill";
  item.station_name = "Grill";
  item.name = "Steak \"au poivre\"\\ é";
  item.name_alt = "Bife";
  item.qty = "1.5";
  item.modifiers = {"rare", "no salt"};
  item.notes = "line\nbreak\t\x01\x7f";
  item.seat_no = 2;
  item.course = "main";
  item.round = 3;
  item.status = ItemStatus::kReady;
  item.fired_at = "2026-12-14T12:00:00Z";
  item.started_at = 10;
  item.ready_at = 20;
  item.served_at = std::nullopt;
  item.cancelled_at = std::nullopt;
  item.by = "kds1";
  return item;
}

// Leaves the optional members unset, which lets the tests check that they are written as null.
HubItem plain_item(std::string id, std::string name, std::string qty) {
  HubItem item;
  item.id = std::move(id);
  item.name = std::move(name);
  item.qty = std::move(qty);
  return item;
}

HubData sample_data() {
  HubData data;
  data.branch = "1cfdcab5979029fa";
  data.epoch = "0123456789abcdef";
  data.seq = 42;
  // Inserted with A9 first, although "A10" sorts before it by bytes, so the written order cannot
  // come from the order of insertion.
  for (const char* cid : {"A9", "A10", "B1"}) {
    HubTicket t;
    t.cid = cid;
    t.ticket_no = std::string("#") + cid;
    t.order_type = "dine_in";
    t.table = "T4";
    t.covers = -1;
    t.notes = "ticket note";
    t.allergen_alert = true;
    t.status = TicketStatus::kOpen;
    t.created_ms = 1765700000000;
    t.updated_ms = 1765700000001;
    t.seq = 41;
    t.items = {full_item(), plain_item("L2", "Soup", "2")};
    // The map key has to equal the ticket's cid, or read_hub_data refuses the text.
    data.tickets.emplace(cid, t);
  }
  return data;
}

// Takes an ordered_json because the plain form sorts its keys, which would hide the order in the
// text.
std::vector<std::string> keys_in_written_order(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST(HubRecords, StateFileFormIsCompactInDeclaredOrderAndReadsBack) {
  HubData data = sample_data();
  std::string text = write_hub_data(data);
  auto back = read_hub_data(std::string_view(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, data);

  auto ordered = nlohmann::ordered_json::parse(text);
  // Compact: exactly what the generic writer makes of the same members in
  // the same order.
  EXPECT_EQ(core::write_json(ordered), text);
  EXPECT_EQ(keys_in_written_order(ordered),
            (std::vector<std::string>{"v", "branch", "epoch", "seq", "tickets"}));
  // Keys of `tickets` in byte order: A10 before A9.
  EXPECT_EQ(keys_in_written_order(ordered["tickets"]), (std::vector<std::string>{"A10", "A9", "B1"}));
  EXPECT_EQ(keys_in_written_order(ordered["tickets"]["A9"]),
            (std::vector<std::string>{"cid", "ticket_no", "order_type", "table", "covers", "server", "notes",
                                      "allergen_alert", "allergen_note", "status", "cancel_reason",
                                      "created_ms", "updated_ms", "seq", "items"}));
  EXPECT_EQ(keys_in_written_order(ordered["tickets"]["A9"]["items"][1]),
            (std::vector<std::string>{"id", "station_id", "station_name", "name", "name_alt", "qty",
                                      "modifiers", "notes", "seat_no", "course", "round", "status",
                                      "fired_at", "started_at", "ready_at", "served_at", "cancelled_at",
                                      "by"}));
  // Absent optional values are written as null, never left out.
  EXPECT_TRUE(ordered["tickets"]["A9"]["items"][1]["station_id"].is_null());
  EXPECT_TRUE(ordered["tickets"]["A9"]["server"].is_null());
  // Both writings carry the same content, with the same escapes.
  EXPECT_EQ(parse(text), to_json(data));
  // The expected escapes come from the generic writer and are not spelled out here, so both
  // writers must escape alike.
  EXPECT_NE(text.find(core::write_json(Json(full_item().name))), std::string::npos);
  EXPECT_NE(text.find(core::write_json(Json(full_item().notes))), std::string::npos);
}

TEST(HubRecords, WriterKeepingTicketsWritesWhatAFreshWriteDoes) {
  HubData data = sample_data();
  // One writer serves all the writes below, so text it keeps from an earlier write must not show
  // up once a ticket is changed, added or removed.
  HubDataWriter writer;
  EXPECT_EQ(writer.write(data), write_hub_data(data));
  // A change stamps its tickets with the raised counter.
  data.seq = 43;
  data.tickets.at("A9").notes = "changed";
  // The ticket's seq is raised together with its content. Code that changes a ticket must do the
  // same, as a change under an old seq is not covered here.
  data.tickets.at("A9").seq = 43;
  EXPECT_EQ(writer.write(data), write_hub_data(data));
  data.seq = 44;
  data.tickets.erase("A10");
  HubTicket added = data.tickets.at("B1");
  added.cid = "A0";
  added.seq = 44;
  data.tickets.emplace("A0", added);
  // The copy still carries cid "A0", so it is corrected in place to match its key. A0 sorts before
  // the kept tickets and C after them, which tests insertion at both ends.
  data.tickets.emplace("C", added).first->second.cid = "C";
  data.tickets.at("C").seq = 44;
  EXPECT_EQ(writer.write(data), write_hub_data(data));
  data.seq = 45;
  data.tickets.clear();
  EXPECT_EQ(writer.write(data), write_hub_data(data));
}

TEST(HubRecords, GenericFormSortsKeysAndWritesNulls) {
  Json item = to_json(plain_item("L2", "Soup", "2"));
  EXPECT_TRUE(item.contains("station_id"));
  EXPECT_TRUE(item["station_id"].is_null());
  std::string text = core::write_json(to_json(sample_data().tickets.at("A9")));
  // rfind with position 0 matches only at the start of the text, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("{\"allergen_alert\":true,\"allergen_note\":null,\"cancel_reason\":null,\"cid\":", 0), 0u)
      << text;
}

TEST(HubRecords, InvalidUtf8IsWrittenAsReplacementCharacter) {
  HubData data = sample_data();
  // \xC3 opens a two-byte sequence, but "(" cannot continue it. Only the broken byte becomes
  // U+FFFD, written as EF BF BD, and the "(" is kept.
  data.tickets.at("B1").notes = "a\xC3(b";
  std::string text = write_hub_data(data);
  EXPECT_NE(text.find("\"a\xEF\xBF\xBD(b\""), std::string::npos);
  EXPECT_TRUE(read_hub_data(std::string_view(text)));
}

TEST(HubRecords, TicketReadBackFillsDefaults) {
  auto t = read_hub_ticket(parse(
      R"({"cid":"c","ticket_no":"1","status":"open","created_ms":1,"updated_ms":2,"seq":3,"items":[]})"));
  ASSERT_TRUE(t) << t.error();
  // Absent text members become empty strings, while an absent `table` stays without a value. An
  // explicit null for `order_type` is refused, as the strict reading test shows.
  EXPECT_EQ(t->order_type, "");
  EXPECT_EQ(t->notes, "");
  EXPECT_FALSE(t->allergen_alert);
  EXPECT_FALSE(t->table);
}

TEST(HubRecords, StrictReadingRefusesBadInput) {
  // A ticket's members without braces or items, so that each case can add its own ending.
  const std::string ticket =
      R"("cid":"c","ticket_no":"1","status":"open","created_ms":1,"updated_ms":2,"seq":3)";
  struct Case {
    std::string text;
    std::string error_part;
  } events[] = {
      {R"({"type":"fire","cid":"c","ticket_no":"1","items":[{"id":"a","name":"n","qty":2}]})",
       "items[0]: invalid type for field `qty`"},
      {R"({"type":"refund","cid":"c"})", "unknown variant `refund`"},
      {R"({"cid":"c"})", "missing field `type`"},
      {R"({"type":"void","cid":"c"})", "missing field `items`"},
      {R"({"type":"cancel","cid":"c","cid":"d"})", "duplicate field `cid`"},
      {R"({"type":"cancel","cid":7})", "invalid type for field `cid`"},
      {R"({"type":"fire","cid":"c","ticket_no":"1","covers":2.5,"items":[]})", "field `covers`"},
      {R"({"type":"fire","cid":"c","ticket_no":"1","allergen_alert":null,"items":[]})",
       "field `allergen_alert`"},
      {R"({"type":"fire","cid":"c","ticket_no":"1","items":[{"id":"a","name":"n","qty":"1","modifiers":[1]}]})",
       "field `modifiers`"},
  };
  for (const auto& c : events) {
    // Read from the text itself, since a parsed object keeps one value per key and the repeated
    // `cid` would no longer be seen.
    auto e = read_till_event(std::string_view(c.text));
    ASSERT_FALSE(e) << c.text;
    EXPECT_NE(e.error().find(c.error_part), std::string::npos) << e.error();
  }
  EXPECT_FALSE(read_hub_ticket(parse("{" + ticket + "}")));  // no items
  EXPECT_FALSE(read_hub_ticket(parse(R"({"cid":"c","ticket_no":"1","status":"closed","created_ms":1,"updated_ms":2,"seq":3,"items":[]})")));
  EXPECT_FALSE(read_hub_ticket(parse("{" + ticket + R"(,"order_type":null,"items":[]})")));
  // Two items with the same id make the whole ticket unreadable.
  EXPECT_FALSE(read_hub_ticket(parse(
      "{" + ticket + R"(,"items":[{"id":"a","name":"n","qty":"1","status":"queued"},{"id":"a","name":"m","qty":"1","status":"queued"}]})")));

  // HubData: every member required, `v` a 32-bit count, keys equal to cids.
  EXPECT_FALSE(read_hub_data(std::string_view(R"({"v":1,"branch":"b","epoch":"e","tickets":{}})")));
  // 4294967296 is 2^32, one more than a 32-bit count can hold.
  EXPECT_FALSE(read_hub_data(std::string_view(R"({"v":4294967296,"branch":"b","epoch":"e","seq":0,"tickets":{}})")));
  EXPECT_FALSE(read_hub_data(std::string_view(R"({"v":1,"branch":"b","epoch":"e","seq":0,"tickets":[]})")));
  EXPECT_FALSE(read_hub_data(std::string_view(
      R"({"v":1,"branch":"b","epoch":"e","seq":0,"tickets":{"x":{)" + ticket + R"(,"items":[]}}})")));
  // The same text as before with the key "c" in place of "x", which shows that the mismatch with
  // the cid alone caused the refusal.
  EXPECT_TRUE(read_hub_data(std::string_view(
      R"({"v":1,"branch":"b","epoch":"e","seq":0,"tickets":{"c":{)" + ticket + R"(,"items":[]}}})")));
}

TEST(HubRecords, TillEventsReadEveryKind) {
  // The unknown member `extra` is ignored, and a null `table` reads like an absent one.
  auto fire = read_till_event(std::string_view(
      R"({"type":"fire","cid":"c","ticket_no":"7","table":null,"round":2,"items":[{"id":"a","name":"n","qty":"2","extra":1}]})"));
  ASSERT_TRUE(fire) << fire.error();
  const auto& f = std::get<FireEvent>(*fire);
  EXPECT_EQ(f.round, 2);
  EXPECT_FALSE(f.table);
  EXPECT_EQ(f.items.at(0).qty, "2");
  EXPECT_TRUE(f.items.at(0).modifiers.empty());

  auto v = read_till_event(std::string_view(R"({"type":"void","cid":"c","items":[{"id":"a"},{"id":"b","qty":"0.5"}]})"));
  ASSERT_TRUE(v) << v.error();
  // A void item without `qty` stays without a value and gets no default, so the code that uses it
  // can tell it from a stated quantity.
  EXPECT_FALSE(std::get<VoidEvent>(*v).items[0].qty);
  EXPECT_EQ(std::get<VoidEvent>(*v).items[1].qty, "0.5");

  auto c = read_till_event(std::string_view(R"({"type":"cancel","cid":"c","reason":"gone"})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(std::get<CancelEvent>(*c).reason, "gone");
  // The generic writing reads back as the same event.
  EXPECT_EQ(to_json(*read_till_event(to_json(*fire))), to_json(*fire));
}

TEST(HubRecords, DeviceAndStaffRecordsTakeTheirDefaults) {
  auto bump = read_bump_request(parse(R"({"ticket":"c","action":"ready"})"));
  ASSERT_TRUE(bump);
  EXPECT_TRUE(bump->items.empty());
  EXPECT_FALSE(read_bump_request(parse(R"({"ticket":"c"})")));

  auto peer = read_peer(parse(R"({"device":"w5","user":null})"));
  ASSERT_TRUE(peer);
  EXPECT_EQ(to_json(*peer), parse(R"({"device":"w5","name":"","perms":[],"tag":"","user":null})"));
  EXPECT_FALSE(peer->key_b64);
  // A floor device's own key is read, and never written back out.
  auto keyed = read_peer(parse(R"({"device":"w6","key_b64":"c2VjcmV0"})"));
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->key_b64, "c2VjcmV0");
  // Code that needs the key must use the record itself, since a copy passed on as JSON has lost
  // it.
  EXPECT_FALSE(to_json(*keyed).contains("key_b64"));
  EXPECT_FALSE(read_peer(parse(R"({"device":"w6","key_b64":7})")));

  auto floor = read_floor_auth(parse(R"({"members":[{"user":5,"perms":["sell"]}]})"));
  ASSERT_TRUE(floor) << floor.error();
  EXPECT_EQ(to_json(*floor),
            parse(R"({"at":0,"members":[{"name":"","perms":["sell"],"user":5}],"pass_key":"","revoked":[]})"));
  auto bad_floor = read_floor_auth(parse(R"({"members":[{"name":"x"}]})"));
  ASSERT_FALSE(bad_floor);
  // The error names the place in the list as well as the field, counting from 0.
  EXPECT_EQ(bad_floor.error(), "members[0]: missing field `user`");

  auto env = read_envelope(parse(R"({"d":"kds1","ts":1765700000000,"n":"AA==","c":"BB=="})"));
  ASSERT_TRUE(env);
  EXPECT_EQ(to_json(*env)["ts"], 1765700000000);
  // The time must be a JSON number; the same digits as a string are refused.
  EXPECT_FALSE(read_envelope(parse(R"({"d":"kds1","ts":"1","n":"AA==","c":"BB=="})")));
}

}  // namespace
}  // namespace vokar::hub
