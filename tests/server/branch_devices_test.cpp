// The devices of a branch's kitchen hub through the back office: one-time
// codes (once, for 15 minutes, rate-limited, kept as hashes), the hub's
// registration by the branch's till, the configuration a paired device
// fetches, revocation, and the hub keys sealed at rest.
#include <gtest/gtest.h>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// One sentence serves used, expired, revoked and unknown codes alike, so the answer does not give
// away which of them it was.
constexpr const char* kCodeRefused =
    "This pairing code is not valid. Ask the back office for a new one; a code works once, for 15 minutes.";

// A valid registration without a key. Tests change or add single fields, and those that need a
// certain branch key set "key" themselves.
Json hub_body() {
  return Json{{"addresses", Json::array({"127.0.0.1"})}, {"port", 47321}, {"pagesPort", 47322},
              {"hubId", "till-front"}, {"branchHash", "0123456789abcdef"}};
}

// Each test gets a fixture of its own, with a fresh database, key directory, server and tenant, so
// codes, keys and counted attempts do not carry over from one test to the next.
class BranchDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is set here; no test writes the file. The server has to be started before the
    // tenant, which is made through its port.
    key_file_ = keys_.path() + "/server.key";
    server_ = std::make_unique<ServerProcess>(db_.url(), std::vector<std::string>{"--key-file", key_file_});
    t_ = std::make_unique<Tenant>(make_tenant(db_.url(), server_->port(), "Alpha"));
  }
  // A new device of the branch and its code.
  std::pair<std::string, std::string> add(const std::string& kind, const std::string& name) {
    Answer made = t_->owner.post("/api/v1/branches/" + t_->branch_id + "/devices", Json{{"kind", kind}, {"name", name}});
    // An ASSERT returns without a value and cannot be used in a function that returns one, so a
    // failure is only recorded here, with the answer's body.
    EXPECT_EQ(made.status, 201) << core::write_json(made.body);
    return {made.body["device"]["id"].get<std::string>(), made.body["code"].get<std::string>()};
  }
  // A new client without session or credential: the code alone must be enough to pair.
  Answer pair(const std::string& code) const { return Api(server_->port()).post("/api/v1/device-pair", Json{{"code", code}}); }
  // The client carries nothing but the device's credential, so the answer cannot depend on an
  // owner's or a till's sign-in.
  Answer config(const std::string& credential) const {
    Api device(server_->port());
    device.bearer = credential;
    return device.get("/api/v1/device-config");
  }

  // Members are destroyed in reverse order, so the server stops before its key directory and its
  // database go away.
  TestDatabase db_;
  vokar::testing::TempDir keys_;
  std::string key_file_;
  // Held by pointer so that a test can stop the server halfway and start others on the same
  // database.
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Tenant> t_;
};

TEST_F(BranchDevices, APairedBoardGetsTheBoardKeyAndAKitchenScreenTheBranchKey) {
  auto [board_id, board_code] = add("board", "Pick-up board");
  EXPECT_EQ(board_code.size(), 14u);  // XXXX-XXXX-XXXX
  // Only the code's hash is kept.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE code_hash = sha256(convert_to($1, 'UTF8'))",
                      {board_code.substr(0, 4) + board_code.substr(5, 4) + board_code.substr(10, 4)}),
            "1");
  // The whole row is searched as text, so the code's first group must not turn up in any column,
  // including ones added later.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE position($1 in row_to_json(branch_devices)::text) > 0",
                      {board_code.substr(0, 4)}),
            "0");

  // Typed in lower case with spaces, it pairs; the configuration waits for the till's hub.
  std::string typed = board_code;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : typed) c = static_cast<char>(c == '-' ? ' ' : std::tolower(static_cast<unsigned char>(c)));
  Answer paired = pair(typed);
  ASSERT_EQ(paired.status, 200) << core::write_json(paired.body);
  const std::string credential = paired.body["credential"];
  EXPECT_EQ(paired.body["device"]["id"], board_id);
  EXPECT_FALSE(paired.body["device"]["pairedAt"].is_null());
  Answer early = config(credential);
  // The credential itself is accepted, as 409 and not 401 shows; what is missing is a hub
  // registered by the till.
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body["error"], "hub_unknown");

  Answer registered = t_->till.post("/api/v1/sync/hub", hub_body());
  ASSERT_EQ(registered.status, 200) << core::write_json(registered.body);
  // The till sent no key, so this one comes from the server, and the till learns it from this
  // answer.
  const std::string branch_key = registered.body["branch_key"];
  EXPECT_EQ(branch_key.size(), 44u);

  Answer board = config(credential);
  ASSERT_EQ(board.status, 200) << core::write_json(board.body);
  EXPECT_EQ(board.body["kind"], "board");
  EXPECT_EQ(board.body["device"], board_id);
  EXPECT_EQ(board.body["shop"], t_->shop_id);
  EXPECT_EQ(board.body["branch"], t_->branch_id);
  EXPECT_EQ(board.body["pagesPort"], 47322);
  // The registration's fields come back under other names: hubId as hub_device_id and branchHash
  // as branch_hash. The pages port stays outside config.
  const Json& c = board.body["config"];
  EXPECT_EQ(c["addresses"], Json::array({"127.0.0.1"}));
  EXPECT_EQ(c["port"], 47321);
  EXPECT_EQ(c["hub_device_id"], "till-front");
  EXPECT_EQ(c["branch_hash"], "0123456789abcdef");
  EXPECT_FALSE(c.contains("key"));  // a board never holds the branch key
  ASSERT_TRUE(c["board_key"].is_string());
  EXPECT_NE(c["board_key"], branch_key);

  auto [kitchen_id, kitchen_code] = add("kitchen", "Grill screen");
  Answer kitchen_paired = pair(kitchen_code);
  ASSERT_EQ(kitchen_paired.status, 200);
  Answer kitchen = config(kitchen_paired.body["credential"]);
  ASSERT_EQ(kitchen.status, 200);
  EXPECT_EQ(kitchen.body["config"]["key"], branch_key);
  // Each kind gets exactly one of the two keys, under a different field name: key for a kitchen
  // screen, board_key for a board.
  EXPECT_FALSE(kitchen.body["config"].contains("board_key"));

  // A second registration (new addresses) keeps the keys.
  Json moved = hub_body();
  moved["addresses"] = Json::array({"10.0.0.5", "fe80::1"});
  Answer again = t_->till.post("/api/v1/sync/hub", moved);
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["branch_key"], branch_key);
  // The board sees the new addresses with the credential it already has; a hub that moves does not
  // mean pairing again.
  EXPECT_EQ(config(credential).body["config"]["addresses"], Json::array({"10.0.0.5", "fe80::1"}));
}

TEST_F(BranchDevices, AWaitersDeviceGetsAKeyOfItsOwnWhichTheTillLearnsUntilTheDeviceIsRemoved) {
  ASSERT_EQ(t_->till.post("/api/v1/sync/hub", hub_body()).status, 200);
  auto [id, code] = add("waiter", "Ann's phone");
  // The key is kept sealed, never in the clear.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE device_key_sealed IS NOT NULL AND hub_user > 0"), "1");
  Answer paired = pair(code);
  ASSERT_EQ(paired.status, 200) << core::write_json(paired.body);
  const std::string credential = paired.body["credential"];
  Answer waiter = config(credential);
  ASSERT_EQ(waiter.status, 200) << core::write_json(waiter.body);
  EXPECT_EQ(waiter.body["kind"], "waiter");
  const Json& c = waiter.body["config"];
  EXPECT_FALSE(c.contains("key"));  // never the branch key
  EXPECT_FALSE(c.contains("board_key"));
  EXPECT_EQ(c["device_id"], id);
  ASSERT_TRUE(c["device_key"].is_string());
  EXPECT_EQ(c["device_key"].get<std::string>().size(), 44u);
  ASSERT_TRUE(c["device_user"].is_number_integer());
  // The first 16 characters are enough to find the key if it were stored in the clear, even with
  // something before or after it.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE position($1 in device_key_sealed) > 0",
                      {c["device_key"].get<std::string>().substr(0, 16)}),
            "0");

  // The till learns the branch's waiters' devices at its registration:
  // the device's key and number, but no staff member or permissions.
  Answer registered = t_->till.post("/api/v1/sync/hub", hub_body());
  ASSERT_EQ(registered.status, 200);
  EXPECT_NE(registered.body["branch_key"], c["device_key"]);
  // The arrays are compared whole, so a further field in a waiter's entry would fail the test as
  // much as a missing one.
  EXPECT_EQ(registered.body["waiters"],
            Json::array({Json{{"device", id}, {"name", "Ann's phone"}, {"user", c["device_user"]}, {"key", c["device_key"]}}}));

  // Removed: gone from the till's next registration, refused its configuration.
  ASSERT_EQ(t_->owner.post("/api/v1/branch-devices/" + id + "/revoke", Json::object()).status, 200);
  // The list is empty but still present, which tells the till that no waiter's device is left.
  EXPECT_EQ(t_->till.post("/api/v1/sync/hub", hub_body()).body["waiters"], Json::array());
  EXPECT_EQ(config(credential).status, 403);
  // A waiter's device shows no station.
  EXPECT_EQ(t_->owner.post("/api/v1/branches/" + t_->branch_id + "/devices",
                           Json{{"kind", "waiter"}, {"name", "X"}, {"station", "grill"}})
                .status,
            400);
}

TEST_F(BranchDevices, RemovingAPairedKitchenScreenOrBoardAsksTheTillToRotateTheBranchKey) {
  const std::string own = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  const std::string fresh = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
  Json body = hub_body();
  body["key"] = own;
  // The branch had no key yet, so the one sent by the till is taken over. Later a sent key counts
  // only while a rotation is asked for.
  ASSERT_EQ(t_->till.post("/api/v1/sync/hub", body).body["branch_key"], own);
  auto [grill, grill_code] = add("kitchen", "Grill");
  auto [pass, pass_code] = add("board", "Pass");
  // This one is added but never paired, to set it apart from the two devices that do get keys.
  auto [unused, unused_code] = add("kitchen", "Never paired");
  const std::string grill_credential = pair(grill_code).body["credential"];
  const std::string pass_credential = pair(pass_code).body["credential"];
  const std::string old_board = config(pass_credential).body["config"]["board_key"];

  // A device removed before it paired never held a key: nothing to rotate.
  ASSERT_EQ(t_->owner.post("/api/v1/branch-devices/" + unused + "/revoke", Json::object()).status, 200);
  // When nothing is to be rotated the field is left out, not sent as false.
  EXPECT_FALSE(t_->till.post("/api/v1/sync/hub", body).body.contains("rotate_key"));

  ASSERT_EQ(t_->owner.post("/api/v1/branch-devices/" + grill + "/revoke", Json::object()).status, 200);
  // Asked with the old key (or none): rotate, the key unchanged meanwhile.
  Answer asked = t_->till.post("/api/v1/sync/hub", body);
  // The request to rotate is repeated at every registration until a new key arrives, so a till
  // that missed one answer still learns of it.
  EXPECT_EQ(asked.body["rotate_key"], true);
  EXPECT_EQ(asked.body["branch_key"], own);
  EXPECT_EQ(t_->till.post("/api/v1/sync/hub", hub_body()).body["rotate_key"], true);
  // The till's new key replaces the branch key and the board key.
  body["key"] = fresh;
  // A key that differs from the stored one, sent while a rotation is asked for, is taken as the
  // replacement and ends the request.
  Answer rotated = t_->till.post("/api/v1/sync/hub", body);
  EXPECT_EQ(rotated.body["branch_key"], fresh);
  EXPECT_FALSE(rotated.body.contains("rotate_key"));
  Answer board = config(pass_credential);
  ASSERT_EQ(board.status, 200);
  // The till sends only the branch key, yet the board key changes with it. The board that stays
  // fetches the new one with its old credential.
  EXPECT_NE(board.body["config"]["board_key"], old_board);
  auto [other, other_code] = add("kitchen", "Fry");
  EXPECT_EQ(config(pair(other_code).body["credential"]).body["config"]["key"], fresh);
  // Done: another key now changes nothing.
  body["key"] = own;
  // The retired key is sent once more, but no rotation is pending, so the stored one stays. A till
  // holding an old key cannot bring it back.
  EXPECT_EQ(t_->till.post("/api/v1/sync/hub", body).body["branch_key"], fresh);
  EXPECT_EQ(config(grill_credential).status, 403);
}

TEST_F(BranchDevices, ACodeWorksOnceWithinFifteenMinutesAndNotForARevokedDevice) {
  auto [used_id, used] = add("board", "Board");
  ASSERT_EQ(pair(used).status, 200);
  auto [late_id, late] = add("kitchen", "Late");
  // Only the expiry is changed; the device is neither paired nor revoked, so the refusal must come
  // from the age of the code.
  db_.sql("UPDATE branch_devices SET code_expires_at = now() - interval '1 second' WHERE id = $1", {late_id});
  auto [gone_id, gone] = add("kitchen", "Gone");
  ASSERT_EQ(t_->owner.post("/api/v1/branch-devices/" + gone_id + "/revoke", Json::object()).status, 200);

  // The last code has the right form but was not issued in this test. Four wrong attempts stay
  // below the limit of ten, so each one gets 400 and not 429.
  for (const std::string& code : {used, late, gone, std::string("ABCD-EFGH-JKMN")}) {
    Answer refused = pair(code);
    EXPECT_EQ(refused.status, 400) << code;
    EXPECT_EQ(refused.body["message"], kCodeRefused) << code;
  }
  // Only the first board ever received a credential; the refused attempts left none behind.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE credential_hash IS NOT NULL"), "1");
}

TEST_F(BranchDevices, ARevokedDeviceIsRefusedItsConfiguration) {
  ASSERT_EQ(t_->till.post("/api/v1/sync/hub", hub_body()).status, 200);
  auto [id, code] = add("kitchen", "Grill");
  const std::string credential = pair(code).body["credential"];
  // The configuration is fetched once before the revocation, so the later 403 cannot come from a
  // missing hub or a bad credential.
  ASSERT_EQ(config(credential).status, 200);
  Answer revoked = t_->owner.post("/api/v1/branch-devices/" + id + "/revoke", Json::object());
  ASSERT_EQ(revoked.status, 200);
  EXPECT_FALSE(revoked.body["revokedAt"].is_null());
  Answer refused = config(credential);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["error"], "device_revoked");
  EXPECT_EQ(refused.body["message"],
            "This device was removed from the back office. Ask a manager to add it again and pair it with the new code.");
  EXPECT_EQ(config("not-a-credential").status, 401);

  Answer listed = t_->owner.get("/api/v1/branches/" + t_->branch_id + "/devices");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["devices"].size(), 1u);
  // A revoked device stays in the list with its time of revocation, the same one the revoke
  // request answered with.
  EXPECT_EQ(listed.body["devices"][0]["revokedAt"], revoked.body["revokedAt"]);
}

TEST_F(BranchDevices, WrongCodesFromOneAddressAreLimitedLikeSignIn) {
  auto [id, code] = add("board", "Board");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(pair("ZZZZ-ZZZZ-ZZZZ").status, 400) << i;
  // The code is valid and unused, but after ten wrong ones the address is refused before the code
  // can pair.
  Answer limited = pair(code);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "rate_limited");
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE paired_at IS NOT NULL"), "0");
}

TEST_F(BranchDevices, TheHubKeysAreSealedAtRestUnderTheServersKeyFile) {
  // The till's own key serves the branch when the back office had none.
  const std::string own = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  Json body = hub_body();
  body["key"] = own;
  Answer registered = t_->till.post("/api/v1/sync/hub", body);
  ASSERT_EQ(registered.status, 200);
  EXPECT_EQ(registered.body["branch_key"], own);
  // The first 16 characters of the key are looked for in both sealed columns, so neither may hold
  // it in readable form.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_hubs WHERE branch_key_sealed LIKE '%' || $1 || '%' "
                      "OR board_key_sealed LIKE '%' || $1 || '%'",
                      {own.substr(0, 16)}),
            "0");
  auto [id, code] = add("kitchen", "Grill");
  const std::string credential = pair(code).body["credential"];
  // The right key file still opens the stored key. Without this step the failures below could have
  // another cause.
  ASSERT_EQ(config(credential).body["config"]["key"], own);

  // Another key file does not open them; no key file holds no hub keys.
  server_.reset();
  vokar::testing::TempDir other;
  // Same database, different key directory: the credential is known there, but the sealed keys
  // cannot be opened, which ends in 500.
  ServerProcess wrong(db_.url(), {"--key-file", other.path() + "/server.key"});
  Api device(wrong.port());
  device.bearer = credential;
  EXPECT_EQ(device.get("/api/v1/device-config").status, 500);
  ServerProcess none(db_.url());
  // Only the port changes and the credential stays. A server without a key file answers 503, as
  // opposed to the 500 for a wrong one.
  device.set_port(none.port());
  EXPECT_EQ(device.get("/api/v1/device-config").status, 503);
}

TEST_F(BranchDevices, BadRequestsAndOtherOrganisationsAreRefused) {
  // The second organisation is on the same server and database, so only the ownership checks keep
  // the two apart.
  Tenant b = make_tenant(db_.url(), server_->port(), "Beta");
  auto [id, code] = add("board", "Board");
  // The answer is 404 and not 403, so another organisation does not learn that the branch exists.
  EXPECT_EQ(b.owner.get("/api/v1/branches/" + t_->branch_id + "/devices").status, 404);
  EXPECT_EQ(b.owner.post("/api/v1/branches/" + t_->branch_id + "/devices", Json{{"kind", "board"}, {"name", "X"}}).status, 404);
  EXPECT_EQ(b.owner.post("/api/v1/branch-devices/" + id + "/revoke", Json::object()).status, 404);
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_devices WHERE revoked_at IS NOT NULL"), "0");

  // In turn: an unknown kind, a name of spaces only, a station on a board, and no kind at all.
  const std::vector<Json> bad_devices = {
      Json{{"kind", "till"}, {"name", "X"}},
      Json{{"kind", "board"}, {"name", "  "}},
      Json{{"kind", "board"}, {"name", "X"}, {"station", "grill"}},
      Json{{"name", "X"}},
  };
  for (const auto& bad : bad_devices) {
    EXPECT_EQ(t_->owner.post("/api/v1/branches/" + t_->branch_id + "/devices", bad).status, 400) << core::write_json(bad);
  }
  // Each body is valid but for the one field replaced, so a 400 can be traced to that field.
  auto with = [](const char* key, Json value) {
    Json body = hub_body();
    body[key] = std::move(value);
    return body;
  };
  // with can replace a field but not remove one, so the body without hubId is made separately.
  Json no_hub = hub_body();
  no_hub.erase("hubId");
  // Among the cases are an address that is not in a list, 17 addresses, ports on both sides of the
  // range 1 to 65535, a port sent as text, a hubId with a space and a branchHash that is too
  // short.
  const std::vector<Json> bad_hubs = {
      with("addresses", "127.0.0.1"),
      with("addresses", Json::array({"127.0.0.1; DROP"})),
      with("addresses", Json(std::vector<std::string>(17, "10.0.0.1"))),
      with("port", 0),
      with("port", 70000),
      with("pagesPort", "47322"),
      with("hubId", "till front"),
      with("branchHash", "0123"),
      no_hub,
  };
  for (const auto& bad : bad_hubs) {
    EXPECT_EQ(t_->till.post("/api/v1/sync/hub", bad).status, 400) << core::write_json(bad);
  }
  // Only an enrolled till registers a hub; a user's session does not.
  EXPECT_EQ(t_->owner.post("/api/v1/sync/hub", hub_body()).status, 401);
  // None of the refused registrations, nor the one with the owner's session, may have left a hub
  // behind.
  EXPECT_EQ(db_.value("SELECT count(*) FROM branch_hubs WHERE hub_id IS NOT NULL"), "0");
}

}  // namespace
}  // namespace vokar::server::testing
