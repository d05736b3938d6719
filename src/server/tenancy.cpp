// The organisation's shops, branches and registers; enrolment codes, the
// tills' enrolment, and the enrolled devices.
#include <sodium.h>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// Columns are read by position, so the query behind it must select them in the order of
// kShopColumns.
Json shop_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)}, {"name", r.text(i, 1)}, {"timezone", r.text(i, 2)}, {"currency", r.text(i, 3)}};
}
// Expects id, shop_id, name in that order, from the list query and from the insert's RETURNING
// alike.
Json branch_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)}, {"shopId", r.text(i, 1)}, {"name", r.text(i, 2)}};
}
// Expects id, branch_id, shop_id, name, tag. The list, the insert and route_enrol each spell that
// order out, so a new column has to be added in all three.
Json register_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)},
              {"branchId", r.text(i, 1)},
              {"shopId", r.text(i, 2)},
              {"name", r.text(i, 3)},
              {"tag", r.text(i, 4)}};
}
// SQL NULL becomes a JSON null, so the key stays in the reply instead of disappearing.
Json optional_json(const Rows& r, int i, int col) {
  auto v = r.maybe(i, col);
  return v ? Json(*v) : Json(nullptr);
}
// The indexes follow the select list of kDeviceSelect. Only the last two columns may be null here:
// a device not yet seen, or not revoked.
Json device_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)},        {"registerId", r.text(i, 1)}, {"shopId", r.text(i, 2)},
              {"branchId", r.text(i, 3)},  {"name", r.text(i, 4)},       {"enrolledAt", r.text(i, 5)},
              {"lastSeenAt", optional_json(r, i, 6)}, {"revokedAt", optional_json(r, i, 7)}};
}

// Used both in SELECT and in RETURNING. Reordering it means reordering shop_json.
constexpr const char* kShopColumns = "id, name, timezone, currency";
// Callers append their WHERE straight to this, hence the space at its end. Shop and branch come
// from the register through the join. Times are text in UTC with milliseconds, as in
// 2024-05-01T09:30:00.000Z; to_char of NULL is NULL, which optional_json then passes on.
constexpr const char* kDeviceSelect =
    "SELECT d.id, d.register_id, r.shop_id, r.branch_id, d.name, "
    "to_char(d.enrolled_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "to_char(d.last_seen_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "to_char(d.revoked_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') "
    "FROM devices d JOIN registers r ON r.id = d.register_id ";

// A name of nothing but spaces and tabs is refused like an empty one. An accepted name is returned
// as sent, with its outer spaces.
std::string need_name(const Json& body) {
  std::string name = need_text(body, "name", 120);
  if (name.find_first_not_of(" \t") == std::string::npos) bad_request("\"name\" must not be empty.");
  return name;
}

// The shop's id when it belongs to the caller's organisation.
void own_shop(Ctx& ctx, const std::string& id) {
  // A shop of another organisation gets the same answer as one that does not exist.
  if (ctx.sql("SELECT 1 FROM shops WHERE id = $1 AND organisation_id = $2", {id, ctx.caller.organisation_id}).empty()) {
    not_found();
  }
}

// Leaves out I, L, O, 0 and 1, which are easily misread. It must stay upper case without spaces or
// dashes, because route_enrol brings what was typed into that form before looking it up.
constexpr char kCodeAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

}  // namespace

Reply route_organisation(Ctx& ctx) {
  auto r = ctx.sql("SELECT id, name FROM organisations WHERE id = $1", {ctx.caller.organisation_id});
  if (r.empty()) not_found();
  return json_reply(200, Json{{"id", r.text(0, 0)}, {"name", r.text(0, 1)}});
}

Reply route_shops(Ctx& ctx) {
  auto r = ctx.sql(std::string("SELECT ") + kShopColumns + " FROM shops WHERE organisation_id = $1 ORDER BY name",
                   {ctx.caller.organisation_id});
  Json shops = Json::array();
  for (int i = 0; i < r.size(); ++i) shops.push_back(shop_json(r, i));
  return json_reply(200, Json{{"shops", shops}});
}

Reply route_shop_create(Ctx& ctx) {
  Json body = ctx.body();
  std::string name = need_name(body);
  std::string timezone = opt_text(body, "timezone", 64).value_or("UTC");
  std::string currency = opt_text(body, "currency", 3).value_or("EUR");
  // The database's own list decides, and the match is exact: "Europe/Berlin" passes,
  // "europe/berlin" does not.
  if (ctx.sql("SELECT 1 FROM pg_timezone_names WHERE name = $1", {timezone}).empty()) {
    bad_request("\"timezone\" must be a time zone name such as \"Europe/Berlin\".");
  }
  // The length needs its own test, since "EU" holds no forbidden character. Lower case is refused,
  // not converted: "eur" fails.
  if (currency.size() != 3 || currency.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    bad_request("\"currency\" must be a three-letter currency code such as \"EUR\".");
  }
  auto r = ctx.sql(std::string("INSERT INTO shops (organisation_id, name, timezone, currency) VALUES ($1, $2, $3, $4) "
                               "RETURNING ") + kShopColumns,
                   {ctx.caller.organisation_id, name, timezone, currency});
  return json_reply(201, shop_json(r, 0));
}

Reply route_branches(Ctx& ctx) {
  // Without this check a foreign or unknown shop would answer with an empty list instead of not
  // found.
  own_shop(ctx, ctx.path[0]);
  auto r = ctx.sql("SELECT id, shop_id, name FROM branches WHERE shop_id = $1 AND organisation_id = $2 ORDER BY name",
                   {ctx.path[0], ctx.caller.organisation_id});
  Json list = Json::array();
  for (int i = 0; i < r.size(); ++i) list.push_back(branch_json(r, i));
  return json_reply(200, Json{{"branches", list}});
}

Reply route_branch_create(Ctx& ctx) {
  // The insert takes the shop's id from the path, so its ownership has to be settled first.
  own_shop(ctx, ctx.path[0]);
  std::string name = need_name(ctx.body());
  auto r = ctx.sql("INSERT INTO branches (organisation_id, shop_id, name) VALUES ($1, $2, $3) RETURNING id, shop_id, name",
                   {ctx.caller.organisation_id, ctx.path[0], name});
  return json_reply(201, branch_json(r, 0));
}

Reply route_registers(Ctx& ctx) {
  if (ctx.sql("SELECT 1 FROM branches WHERE id = $1 AND organisation_id = $2", {ctx.path[0], ctx.caller.organisation_id})
          .empty()) {
    not_found();
  }
  auto r = ctx.sql(
      "SELECT id, branch_id, shop_id, name, tag FROM registers WHERE branch_id = $1 AND organisation_id = $2 "
      "ORDER BY tag",
      {ctx.path[0], ctx.caller.organisation_id});
  Json list = Json::array();
  for (int i = 0; i < r.size(); ++i) list.push_back(register_json(r, i));
  return json_reply(200, Json{{"registers", list}});
}

Reply route_register_create(Ctx& ctx) {
  // The shop is taken from the branch's row, not from the request, so a new register cannot name a
  // shop other than its branch's.
  auto branch = ctx.sql("SELECT shop_id FROM branches WHERE id = $1 AND organisation_id = $2",
                        {ctx.path[0], ctx.caller.organisation_id});
  if (branch.empty()) not_found();
  Json body = ctx.body();
  std::string name = need_name(body);
  std::string tag = need_text(body, "tag", 8);
  // The empty tag is tested separately because the character search finds nothing wrong in it.
  // "T1" passes, "T-1" does not.
  if (tag.empty() ||
      tag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
    bad_request("\"tag\" must be 1 to 8 letters or digits, such as \"T1\".");
  }
  auto r = ctx.sql(
      "INSERT INTO registers (organisation_id, shop_id, branch_id, name, tag) VALUES ($1, $2, $3, $4, $5) "
      "RETURNING id, branch_id, shop_id, name, tag",
      {ctx.caller.organisation_id, branch.text(0, 0), ctx.path[0], name, tag});
  return json_reply(201, register_json(r, 0));
}

Reply route_enrolment_code(Ctx& ctx) {
  if (ctx.sql("SELECT 1 FROM registers WHERE id = $1 AND organisation_id = $2", {ctx.path[0], ctx.caller.organisation_id})
          .empty()) {
    not_found();
  }
  (void)ctx.body();
  // Must come before the first random draw. Repeated calls are fine: sodium_init returns 1 when
  // already initialised, and only a negative result is a failure.
  if (sodium_init() < 0) refuse(500, "internal", "The random source is not available.");
  std::string code;
  // sizeof counts the closing zero byte, so one less gives 31 letters and indexes 0 to 30. Eight
  // draws make about 853 billion possible codes.
  for (int i = 0; i < 8; ++i) code += kCodeAlphabet[randombytes_uniform(sizeof kCodeAlphabet - 1)];
  // Each new code also clears out old ones, across all organisations, once they are a day past
  // expiry.
  ctx.sql("DELETE FROM enrolment_codes WHERE expires_at < now() - interval '1 day'");
  // The expiry is set by the database's clock, the same one route_enrol compares it with.
  auto r = ctx.sql(
      "INSERT INTO enrolment_codes (code, organisation_id, register_id, created_by, expires_at) "
      "VALUES ($1, $2, $3, $4, now() + interval '15 minutes') "
      "RETURNING to_char(expires_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')",
      {code, ctx.caller.organisation_id, ctx.path[0], ctx.caller.user_id});
  return json_reply(201, Json{{"code", code}, {"registerId", ctx.path[0]}, {"expiresAt", r.text(0, 0)}});
}

// Trades a code for a device credential. Organisation and register come from the code's row, not
// from ctx.caller.
Reply route_enrol(Ctx& ctx) {
  Json body = ctx.body();
  std::string typed = need_text(body, "code", 40);
  std::string name = opt_text(body, "name", 120).value_or("");
  std::string code;
  // "abcd-2345" becomes "ABCD2345". Other characters are kept and simply match no code.
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The check and the record share this key, so failures count per peer. The check runs before the
  // UPDATE, which would use up the code.
  std::string key = "enrol-from:" + ctx.req.peer;
  check_attempts(ctx, key);
  // Testing and claiming the code in one statement means that of two tills sending it at once, at
  // most one gets the row.
  auto found = ctx.sql(
      "UPDATE enrolment_codes SET used_at = now() WHERE code = $1 AND used_at IS NULL AND expires_at > now() "
      "RETURNING organisation_id, register_id",
      {code});
  // Unknown, used and expired codes get the same answer. The attempt is recorded first because
  // bad_request leaves the function.
  if (found.empty()) {
    record_attempt(ctx, key);
    bad_request(
        "This enrolment code is not valid. Ask the back office for a new one; a code works once, for 15 minutes.");
  }
  // The plain credential appears only in this reply; the devices row receives its hash.
  std::string credential = random_token(32);
  auto device = ctx.sql(
      "INSERT INTO devices (organisation_id, register_id, name, credential_hash) VALUES ($1, $2, $3, $4::bytea) "
      "RETURNING id",
      {found.text(0, 0), found.text(0, 1), name, sha256_hex(credential)});
  // Read back through the shared select, since the insert alone has no shop or branch to return.
  auto d = ctx.sql(std::string(kDeviceSelect) + "WHERE d.id = $1", {device.text(0, 0)});
  auto reg = ctx.sql("SELECT id, branch_id, shop_id, name, tag FROM registers WHERE id = $1", {found.text(0, 1)});
  auto shop = ctx.sql(std::string("SELECT ") + kShopColumns + " FROM shops WHERE id = $1", {reg.text(0, 2)});
  auto org = ctx.sql("SELECT id, name FROM organisations WHERE id = $1", {found.text(0, 0)});
  return json_reply(200, Json{{"credential", credential},
                              {"device", device_json(d, 0)},
                              {"register", register_json(reg, 0)},
                              {"shop", shop_json(shop, 0)},
                              {"organisation", Json{{"id", org.text(0, 0)}, {"name", org.text(0, 1)}}}});
}

Reply route_devices(Ctx& ctx) {
  // Revoked devices are listed too, told apart by revokedAt; the earliest enrolled comes first.
  auto r = ctx.sql(std::string(kDeviceSelect) + "WHERE d.organisation_id = $1 ORDER BY d.enrolled_at",
                   {ctx.caller.organisation_id});
  Json list = Json::array();
  for (int i = 0; i < r.size(); ++i) list.push_back(device_json(r, i));
  return json_reply(200, Json{{"devices", list}});
}

Reply route_device_revoke(Ctx& ctx) {
  (void)ctx.body();
  // coalesce keeps the first revocation: a device revoked at 09:00 and again at 11:00 still shows
  // 09:00, and the second request succeeds as well.
  auto r = ctx.sql(
      "UPDATE devices SET revoked_at = coalesce(revoked_at, now()) WHERE id = $1 AND organisation_id = $2 RETURNING id",
      {ctx.path[0], ctx.caller.organisation_id});
  if (r.empty()) not_found();
  // The id alone is enough here, as the UPDATE has already matched the organisation.
  auto d = ctx.sql(std::string(kDeviceSelect) + "WHERE d.id = $1", {ctx.path[0]});
  return json_reply(200, device_json(d, 0));
}

}  // namespace vokar::server
