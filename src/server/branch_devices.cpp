// The devices of a branch that talk to its kitchen hub (kitchen screens,
// order boards): a manager adds one and gets a one-time code; the device's
// page pairs with the code and fetches its hub configuration with the
// credential it got. The branch's hub keys, made here (or taken from the
// till that registers first), are kept sealed (key_seal.h) and handed to
// the branch's enrolled till when it registers its hub's addresses.
#include <sodium.h>

#include "server/key_seal.h"
#include "server/office.h"
#include "server/waiter_devices.h"

namespace vokar::server {

using core::Json;

namespace {

// I, L, O, 0 and 1 are left out because they are easily misread when a code is typed from a
// screen. The 31 remaining characters give 31^12, about 7.9 * 10^17, different codes.
constexpr char kCodeAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr int kCodeLength = 12;
constexpr std::size_t kMaxAddresses = 16;
constexpr const char* kTime = "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'";

constexpr const char* kCodeRefused =
    "This pairing code is not valid. Ask the back office for a new one; a code works once, for 15 minutes.";
constexpr const char* kDeviceRevoked =
    "This device was removed from the back office. Ask a manager to add it again and pair it with the new code.";

// The column name is pasted into the SQL text, so it must be a literal from this code and not
// request data. A NULL time stays NULL through to_char, which is why the optional times are read
// with maybe_json.
std::string iso(const char* column) {
  return std::string("to_char(") + column + " AT TIME ZONE 'UTC', " + kTime + ")";
}

// The column order is a contract: device_json reads 0 to 9, route_device_config takes revoked_at
// from 9, and route_branch_device_create takes the code's expiry from 10. Add new columns at the
// end. The text ends in a blank so that a WHERE clause can be appended.
std::string device_select() {
  return "SELECT d.id, d.branch_id, b.shop_id, d.kind, d.name, d.station, " + iso("d.created_at") + ", " +
         iso("d.paired_at") + ", " + iso("d.last_seen_at") + ", " + iso("d.revoked_at") + ", " +
         iso("d.code_expires_at") + " FROM branch_devices d JOIN branches b ON b.id = d.branch_id ";
}

// Keeps SQL NULL apart from an empty text: NULL becomes JSON null, so the key is present in each
// answer.
Json maybe_json(const Rows& r, int i, int col) {
  auto v = r.maybe(i, col);
  return v ? Json(*v) : Json(nullptr);
}

// Expects a row of device_select. The code's expiry in column 10 is left out here and is sent only
// when the device is created.
Json device_json(const Rows& r, int i) {
  return Json{{"id", r.text(i, 0)},          {"branchId", r.text(i, 1)},         {"shopId", r.text(i, 2)},
              {"kind", r.text(i, 3)},        {"name", r.text(i, 4)},             {"station", maybe_json(r, i, 5)},
              {"createdAt", r.text(i, 6)},   {"pairedAt", maybe_json(r, i, 7)},  {"lastSeenAt", maybe_json(r, i, 8)},
              {"revokedAt", maybe_json(r, i, 9)}};
}

// The purpose ties a sealed text to its use and its branch. The text given to unseal must equal
// the one given to seal, so changing a prefix here would cut off the keys already stored.
std::string branch_key_purpose(const std::string& branch) { return "branch-key|" + branch; }
std::string board_key_purpose(const std::string& branch) { return "board-key|" + branch; }

// Checked before any sealing or opening, so a server without its key file answers with a clear 503
// and not with an error about a key that does not open.
void need_server_key() {
  if (!has_server_key()) {
    refuse(503, "unavailable", "This server was started without its key file, so it holds no hub keys.");
  }
}

// The branch's hub keys, made when the branch has none yet (from `given`,
// the till's own key, when it sent one). Returns the branch key.
std::string branch_key(Ctx& ctx, const std::string& organisation, const std::string& branch,
                       const std::optional<std::string>& given = std::nullopt) {
  need_server_key();
  auto row = ctx.sql("SELECT branch_key_sealed FROM branch_hubs WHERE branch_id = $1", {branch});
  if (row.empty()) {
    // The till's key is taken only when the branch has no row yet. For a branch that has one,
    // `given` is ignored here, and rotation_wanted decides whether it replaces the stored key.
    std::string key = given.value_or(random_key());
    auto sealed_branch = seal(key, branch_key_purpose(branch));
    auto sealed_board = seal(board_key_of(key), board_key_purpose(branch));
    if (!sealed_branch || !sealed_board) refuse(503, "unavailable", "The hub keys could not be sealed.");
    // Two requests can both find no row and both make a key. DO NOTHING lets the first insert win,
    // and reading the row again makes both return the key that was stored, not the one each made
    // for itself.
    ctx.sql(
        "INSERT INTO branch_hubs (branch_id, organisation_id, branch_key_sealed, board_key_sealed) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT (branch_id) DO NOTHING",
        {branch, organisation, *sealed_branch, *sealed_board});
    row = ctx.sql("SELECT branch_key_sealed FROM branch_hubs WHERE branch_id = $1", {branch});
  }
  auto key = unseal(row.text(0, 0), branch_key_purpose(branch));
  // The stored text was sealed under another server key, or was altered. Making a new key here
  // would silently part the server from devices that already hold the old one, so the request
  // fails.
  if (!key) refuse(500, "internal", "The branch's hub key does not open with this server's key.");
  return *key;
}

// Brings a typed code to the form that was hashed at creation: "abcd-efgh 2345" becomes
// "ABCDEFGH2345". Any other character is kept and simply leads to a hash that matches no row.
std::string canonical_code(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return code;
}

// Tests length and character set only and does not parse the address. 45 characters is the longest
// IPv6 text, the form with an IPv4 address at its end. Host names fail on their other letters.
bool address_text(std::string_view a) {
  return !a.empty() && a.size() <= 45 && a.find_first_not_of("0123456789abcdefABCDEF.:") == std::string_view::npos;
}

bool hex_text(std::string_view a, std::size_t size) {
  return a.size() == size && a.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool device_id_text(std::string_view a) {
  if (a.empty() || a.size() > 64) return false;
  for (char c : a) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An absent key and a null both give nullopt; a value that is present but wrong is refused. The
// caller picks the lower bound: 1 for "port", 0 for "pagesPort", where 0 says that there is no
// such port.
std::optional<long long> opt_port(const Json& body, std::string_view key, long long low) {
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_number_integer() || found->get<long long>() < low || found->get<long long>() > 65535) {
    bad_request("\"" + std::string(key) + "\" must be a port number.");
  }
  return found->get<long long>();
}

// A 32-byte key in standard Base64, or nullopt.
std::optional<std::string> key_from_base64(const std::string& text) {
  // 32 bytes take 44 Base64 characters including one '='. Without padding 44 characters would hold
  // 33 bytes, so the buffer has room for 33 and the decoded length is checked as well.
  if (text.size() != 44) return std::nullopt;
  std::string raw(33, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(), text.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != 32) {
    return std::nullopt;
  }
  raw.resize(len);
  return raw;
}

// While a rotation is wanted, a registration with a key other than the
// branch's brings the new key: it replaces the branch key and the board key
// (`key` becomes it) and the rotation is done. Gives whether the till is
// still to be asked to rotate.
bool rotation_wanted(Ctx& ctx, const std::string& branch, const std::optional<std::string>& given, std::string& key) {
  auto wanted = ctx.sql("SELECT 1 FROM branch_hubs WHERE branch_id = $1 AND rotate_wanted_at IS NOT NULL", {branch});
  // With no rotation wanted, a differing key from the till changes nothing; the till gets the
  // stored branch key in the answer.
  if (wanted.empty()) return false;
  // The till sent no key, or still the old one, so it has to be asked again. Example: a device is
  // revoked, the till registers with key A and is told to rotate; it registers with key B, B is
  // stored, and the mark is cleared.
  if (!given || *given == key) return true;
  auto sealed_branch = seal(*given, branch_key_purpose(branch));
  auto sealed_board = seal(board_key_of(*given), board_key_purpose(branch));
  if (!sealed_branch || !sealed_board) refuse(503, "unavailable", "The hub keys could not be sealed.");
  // Both keys and the mark change in one statement, since the board key is derived from the branch
  // key and the two must stay a pair.
  ctx.sql(
      "UPDATE branch_hubs SET branch_key_sealed = $2, board_key_sealed = $3, rotate_wanted_at = NULL "
      "WHERE branch_id = $1",
      {branch, *sealed_branch, *sealed_board});
  // The old key is wiped before the assignment, which may give its buffer back without clearing
  // it.
  sodium_memzero(key.data(), key.size());
  key = *given;
  return false;
}

}  // namespace

// Creates the row and its one-time code. The plain code appears in this answer alone, because the
// table gets its hash; a lost code cannot be shown again.
Reply route_branch_device_create(Ctx& ctx) {
  auto branch = ctx.sql("SELECT shop_id FROM branches WHERE id = $1 AND organisation_id = $2",
                        {ctx.path[0], ctx.caller.organisation_id});
  if (branch.empty()) not_found();
  Json body = ctx.body();
  std::string kind = need_text(body, "kind", 20);
  if (kind != "kitchen" && kind != "board" && kind != "waiter") {
    bad_request(
        "\"kind\" must be \"kitchen\" (a kitchen screen), \"board\" (an order board) or \"waiter\" (a waiter's "
        "device).");
  }
  std::string name = need_text(body, "name", 120);
  if (name.find_first_not_of(" \t") == std::string::npos) bad_request("\"name\" must not be empty.");
  auto station = opt_text(body, "station", 64);
  if (station && kind != "kitchen") bad_request("Only a kitchen screen shows one station.");
  // The keys exist before a device can ask for them.
  (void)branch_key(ctx, ctx.caller.organisation_id, ctx.path[0]);
  if (sodium_init() < 0) refuse(500, "internal", "The random source is not available.");
  std::string code;
  // sizeof counts the closing NUL, so the minus 1 leaves indexes 0 to 30. randombytes_uniform
  // picks among them evenly, where a plain remainder of a random byte would favour some
  // characters.
  for (int i = 0; i < kCodeLength; ++i) code += kCodeAlphabet[randombytes_uniform(sizeof kCodeAlphabet - 1)];
  // A waiter's device gets a key of its own, sealed for its row.
  const std::string id = ctx.sql("SELECT gen_random_uuid()::text", {}).text(0, 0);
  std::optional<WaiterKey> waiter;
  if (kind == "waiter") waiter = new_waiter_key(id);
  auto made = ctx.sql(
      "INSERT INTO branch_devices (id, organisation_id, branch_id, kind, name, station, code_hash, code_expires_at, "
      "created_by, device_key_sealed, hub_user) VALUES ($1::uuid, $2, $3, $4, $5, $6, $7::bytea, "
      "now() + interval '15 minutes', $8, $9, $10::integer) RETURNING id",
      {id, ctx.caller.organisation_id, ctx.path[0], kind, name, station, sha256_hex(code), ctx.caller.user_id,
       waiter ? std::optional<std::string>(waiter->sealed) : std::nullopt,
       waiter ? std::optional<std::string>(std::to_string(waiter->user)) : std::nullopt});
  // Read back through device_select so that the answer has the same shape and time format as the
  // list.
  auto d = ctx.sql(device_select() + "WHERE d.id = $1", {made.text(0, 0)});
  // The dashes are for reading only: twelve characters are shown as "ABCD-EFGH-JKMN", while the
  // hash was taken without dashes. canonical_code removes them again at pairing.
  std::string shown = code.substr(0, 4) + "-" + code.substr(4, 4) + "-" + code.substr(8, 4);
  return json_reply(201, Json{{"device", device_json(d, 0)}, {"code", shown}, {"expiresAt", d.text(0, 10)}});
}

Reply route_branch_devices(Ctx& ctx) {
  // The branch is checked on its own first, so a branch of another organisation gives "not found",
  // whereas an own branch without devices gives an empty list.
  if (ctx.sql("SELECT 1 FROM branches WHERE id = $1 AND organisation_id = $2", {ctx.path[0], ctx.caller.organisation_id})
          .empty()) {
    not_found();
  }
  auto r = ctx.sql(device_select() + "WHERE d.branch_id = $1 ORDER BY d.created_at", {ctx.path[0]});
  Json list = Json::array();
  for (int i = 0; i < r.size(); ++i) list.push_back(device_json(r, i));
  return json_reply(200, Json{{"devices", list}});
}

Reply route_branch_device_revoke(Ctx& ctx) {
  (void)ctx.body();
  // The third column is true only for a device that has paired and is not yet revoked. It must be
  // read before the update below changes revoked_at, and FOR UPDATE keeps a second request from
  // changing the row in between.
  auto before = ctx.sql(
      "SELECT branch_id, kind, revoked_at IS NULL AND paired_at IS NOT NULL FROM branch_devices "
      "WHERE id = $1 AND organisation_id = $2 FOR UPDATE",
      {ctx.path[0], ctx.caller.organisation_id});
  if (before.empty()) not_found();
  // coalesce keeps the time of the first removal when the call is repeated, and clearing code_hash
  // kills a code not used yet. The credential's hash stays, so that route_device_config can still
  // recognise the device and tell it that it was removed.
  ctx.sql("UPDATE branch_devices SET revoked_at = coalesce(revoked_at, now()), code_hash = NULL WHERE id = $1",
          {ctx.path[0]});
  // A kitchen screen or board that paired held a hub key: the branch's till
  // rotates it at its next registration, so the removed device's copy stops
  // working.
  if (before.text(0, 1) != "waiter" && before.text(0, 2) == "t") {
    ctx.sql("UPDATE branch_hubs SET rotate_wanted_at = now() WHERE branch_id = $1", {before.text(0, 0)});
  }
  auto d = ctx.sql(device_select() + "WHERE d.id = $1", {ctx.path[0]});
  return json_reply(200, device_json(d, 0));
}

// Swaps a one-time code for a lasting credential. The caller has no identity yet, so wrong codes
// are counted by peer address, with the same limit of ten in 15 minutes as for sign-in.
Reply route_device_pair(Ctx& ctx) {
  Json body = ctx.body();
  std::string code = canonical_code(need_text(body, "code", 40));
  std::string key = "pair-from:" + ctx.req.peer;
  check_attempts(ctx, key);
  std::string credential = random_token(32);
  // The code's hash leaves the row as it is used: a code works once.
  auto found = ctx.sql(
      "UPDATE branch_devices SET code_hash = NULL, credential_hash = $2::bytea, paired_at = now() "
      "WHERE code_hash = $1::bytea AND code_expires_at > now() AND revoked_at IS NULL RETURNING id",
      {sha256_hex(code), sha256_hex(credential)});
  if (found.empty()) {
    record_attempt(ctx, key);
    bad_request(kCodeRefused);
  }
  auto d = ctx.sql(device_select() + "WHERE d.id = $1", {found.text(0, 0)});
  // The credential leaves the server here in plain form; the row holds its hash, so a device that
  // loses it must be added and paired again.
  return json_reply(200, Json{{"credential", credential}, {"device", device_json(d, 0)}});
}

Reply route_device_config(Ctx& ctx) {
  std::string_view auth = ctx.req.authorization;
  if (!auth.starts_with("Bearer ") || auth.size() > 7 + 100) {
    refuse(401, "unauthorized", "This device is not paired with the back office.");
  }
  auto d = ctx.sql(device_select() + "WHERE d.credential_hash = $1::bytea", {sha256_hex(auth.substr(7))});
  if (d.empty()) refuse(401, "unauthorized", "This device is not paired with the back office.");
  if (d.maybe(0, 9)) refuse(403, "device_revoked", kDeviceRevoked);
  const std::string id = d.text(0, 0);
  const std::string branch = d.text(0, 1);
  const std::string kind = d.text(0, 3);
  ctx.sql("UPDATE branch_devices SET last_seen_at = now() WHERE id = $1", {id});
  // Several refusals can follow, for example when the hub's place is not known. The flag asks for
  // the commit all the same, so the contact just noted is kept.
  ctx.commit_anyway = true;
  need_server_key();
  // A row can exist without a hub: adding a device already creates it to hold the keys, and hub_id
  // is filled when the till registers. The condition on hub_id therefore tells "keys made" from
  // "hub known".
  auto hub = ctx.sql(
      "SELECT branch_key_sealed, board_key_sealed, hub_id, branch_hash, addresses::text, port, pages_port "
      "FROM branch_hubs WHERE branch_id = $1 AND hub_id IS NOT NULL",
      {branch});
  if (hub.empty()) {
    refuse(409, "hub_unknown",
           "The branch's till has not told the back office where its kitchen hub is. Start the kitchen hub on the "
           "till, then try again.");
  }
  auto addresses = core::parse_json(hub.text(0, 4));
  Json config{{"hub_device_id", hub.text(0, 2)},
              {"branch_hash", hub.text(0, 3)},
              {"addresses", addresses ? *addresses : Json::array()},
              {"port", hub.integer(0, 5)},
              {"tag", ""}};
  if (kind == "waiter") {
    // A waiter's device holds its own key only, never the branch key.
    auto own = ctx.sql("SELECT device_key_sealed, hub_user FROM branch_devices WHERE id = $1", {id});
    add_waiter_config(config, id, own.text(0, 0), own.integer(0, 1));
  } else {
    // Each kind opens just the key it may hold: a board gets the board key, a kitchen screen the
    // branch key. The key's name in the answer differs too, so the device can tell which one it
    // was given.
    std::optional<std::string> key = kind == "board" ? unseal(hub.text(0, 1), board_key_purpose(branch))
                                                     : unseal(hub.text(0, 0), branch_key_purpose(branch));
    if (!key) refuse(500, "internal", "The branch's hub key does not open with this server's key.");
    config[kind == "board" ? "board_key" : "key"] = key_base64(*key);
    // The raw key is wiped once its Base64 form is in the configuration.
    sodium_memzero(key->data(), key->size());
  }
  auto pages = hub.maybe(0, 6);
  return json_reply(200, Json{{"kind", kind},
                              {"name", d.text(0, 4)},
                              {"station", maybe_json(d, 0, 5)},
                              {"shop", d.text(0, 2)},
                              {"branch", branch},
                              {"device", id},
                              {"pagesPort", pages ? Json(std::stoll(*pages)) : Json(nullptr)},
                              {"config", config}});
}

// Called by the till that runs the hub. All fields are checked before the keys are touched, so a
// malformed registration neither creates nor rotates a key.
Reply route_hub_register(Ctx& ctx) {
  Json body = ctx.body();
  auto list = body.find("addresses");
  if (list == body.end() || !list->is_array() || list->size() > kMaxAddresses) {
    bad_request("\"addresses\" must be a list of at most 16 addresses.");
  }
  Json addresses = Json::array();
  for (const auto& a : *list) {
    if (!a.is_string() || !address_text(a.get<std::string>())) bad_request("\"addresses\" must hold IP addresses.");
    addresses.push_back(a);
  }
  auto port = opt_port(body, "port", 1);
  if (!port) bad_request("\"port\" must be a port number.");
  auto pages_port = opt_port(body, "pagesPort", 0);
  std::string hub_id = need_text(body, "hubId", 64);
  if (!device_id_text(hub_id)) bad_request("\"hubId\" must be 1 to 64 letters, digits, - or _.");
  std::string hash = need_text(body, "branchHash", 16);
  if (!hex_text(hash, 16)) bad_request("\"branchHash\" must be 16 lower-case hexadecimal digits.");
  // The till's own key serves the branch when the back office holds none yet.
  std::optional<std::string> given;
  // A text that does not decode to 32 bytes leaves `given` empty and counts as no key sent; it
  // does not fail the registration.
  if (auto own = opt_text(body, "key", 64)) given = key_from_base64(*own);
  // This call must come before rotation_wanted and the update below: it makes sure that the
  // branch's row exists, and an UPDATE without a row would store nothing.
  std::string key = branch_key(ctx, ctx.caller.organisation_id, ctx.caller.branch_id, given);
  const bool rotate = rotation_wanted(ctx, ctx.caller.branch_id, given, key);
  if (given) sodium_memzero(given->data(), given->size());
  ctx.sql(
      "UPDATE branch_hubs SET hub_id = $2, branch_hash = $3, addresses = $4::jsonb, port = $5, pages_port = $6, "
      "registered_at = now() WHERE branch_id = $1",
      {ctx.caller.branch_id, hub_id, hash, core::write_json(addresses), std::to_string(*port),
       pages_port && *pages_port > 0 ? std::optional<std::string>(std::to_string(*pages_port)) : std::nullopt});
  // Built after a possible rotation, so the till gets the key that is now valid, whether it is the
  // stored one or the one it just sent.
  Json answer{{"branch_key", key_base64(key)}, {"waiters", branch_waiters(ctx, ctx.caller.branch_id)}};
  if (rotate) answer["rotate_key"] = true;
  Reply reply = json_reply(200, answer);
  // Wiped only after the answer was built, as key_base64 above still reads it.
  sodium_memzero(key.data(), key.size());
  return reply;
}

}  // namespace vokar::server
