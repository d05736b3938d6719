// The schema's migrations, health, sign-in with CSRF and the rate limit,
// enrolment and revocation.
#include <gtest/gtest.h>

#include <thread>

#include "office_harness.h"

namespace vokar::server::testing {
namespace {

// The expected names, counts and highest version are written out here and in the next two tests,
// so a new migration means changing all three.
TEST(Migrations, FreshDatabaseGetsEverySchemaUpdateOnceAndARerunChangesNothing) {
  TestDatabase db;
  auto first = run_command(db.url(), {"migrate"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // The count and the version differ because the numbering jumps from 3 to 10: versions 1 to 3 and
  // 10 to 18 make 12 updates.
  EXPECT_NE(first.out.find("Applied 12 schema updates; the database is at schema version 18."), std::string::npos)
      << first.out;
  EXPECT_EQ(db.value("SELECT string_agg(version::text || ':' || name, ',' ORDER BY version) FROM schema_migrations"),
            "1:0001_tenancy_and_accounts,2:0002_sales,3:0003_catalogue,10:0010_stock,11:0011_purchases,12:0012_accounting,13:0013_report_index,14:0014_till_stock_writes,15:0015_branch_devices,16:0016_order_line_totals,17:0017_fiscal_journal,18:0018_waiter_devices");
  EXPECT_EQ(db.value("SELECT count(*) FROM information_schema.tables WHERE table_name IN ('orders', 'order_lines', "
                     "'sync_entries', 'devices', 'catalogue_items')"),
            "5");
  auto again = run_command(db.url(), {"migrate"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The second run must find every version recorded and still end with exit code 0, so that
  // migrate can be repeated at will.
  EXPECT_NE(again.out.find("Applied 0 schema updates"), std::string::npos) << again.out;
  EXPECT_EQ(db.value("SELECT count(*) FROM schema_migrations"), "12");
}

TEST(Migrations, AMigrationNumberedBelowTheHighestAppliedStillGoesIn) {
  TestDatabase db;
  ASSERT_EQ(run_command(db.url(), {"migrate"}).exit_code, 0);
  // As a database that got a later range first: 0003 is missing.
  db.sql("DROP TABLE staff, shop_settings, prices, catalogue_items");
  // The sequence goes along with the tables, since the migration is about to run again and must
  // not meet its own objects.
  db.sql("DROP SEQUENCE change_seq");
  // With its row gone version 3 is pending while 18 remains the highest. A runner that only
  // compared with the highest version would pass over it.
  db.sql("DELETE FROM schema_migrations WHERE version = 3");
  auto again = run_command(db.url(), {"migrate"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // Only the missing migration runs, and the reported version is still 18, the highest recorded
  // and not the one just applied. The sentence uses the singular for one update.
  EXPECT_NE(again.out.find("Applied 1 schema update; the database is at schema version 18."), std::string::npos)
      << again.out;
  EXPECT_EQ(db.value("SELECT count(*) FROM information_schema.tables WHERE table_name = 'catalogue_items'"), "1");
}

TEST(Migrations, ADatabaseNewerThanTheProgramIsRefusedWithASentence) {
  TestDatabase db;
  ASSERT_EQ(run_command(db.url(), {"migrate"}).exit_code, 0);
  // Only the record is added, with no change to the schema, so the refusal must come from the
  // version number alone.
  db.sql("INSERT INTO schema_migrations (version, name) VALUES (9999, '9999_from_the_future')");
  // Both ways of reaching the schema are tried, the migrate command and a normal server start.
  // Port 0 lets the system pick a free port, so a port in use cannot be the reason for the
  // failure.
  for (auto args : {std::vector<std::string>{"migrate"}, std::vector<std::string>{"--listen", "127.0.0.1:0"}}) {
    auto refused = run_command(db.url(), args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("The database is at schema version 9999, newer than this vokarstand-server knows (version "
                               "18)"),
              std::string::npos)
        << refused.err;
  }
  // The 12 real migrations and the row added above: neither refused run wrote or removed a record.
  EXPECT_EQ(db.value("SELECT count(*) FROM schema_migrations"), "13");
}

TEST(Migrations, TwoServersStartingAtOnceOnAFreshDatabaseTakeTurns) {
  TestDatabase db;
  std::unique_ptr<ServerProcess> one, two;
  auto start = [&](std::unique_ptr<ServerProcess>& into) {
    // An exception that leaves a thread's function ends the whole test program. Caught here, it
    // leaves the pointer empty, and the assertion after the joins reports the failed start.
    try {
      into = std::make_unique<ServerProcess>(db.url());
    } catch (const std::exception&) {
    }
  };
  std::thread a([&] { start(one); });
  std::thread b([&] { start(two); });
  // Both threads must be done before the pointers are read. Each thread writes only its own
  // pointer, so the joins are all the synchronisation needed.
  a.join();
  b.join();
  ASSERT_TRUE(one && two);
  // Every migration applied once, as one server alone applies them.
  TestDatabase alone;
  ASSERT_EQ(run_command(alone.url(), {"migrate"}).exit_code, 0);
  // Count and highest version are joined into one value and compared with a database migrated by a
  // single process, so this test needs no change when a migration is added.
  const std::string applied = "SELECT count(*) || ' ' || max(version) FROM schema_migrations";
  EXPECT_EQ(db.value(applied), alone.value(applied));
  EXPECT_EQ(Api(one->port()).get("/api/v1/health").status, 200);
  EXPECT_EQ(Api(two->port()).get("/api/v1/health").status, 200);
}

TEST(CommandLine, VersionHelpAndAMissingDatabaseSetting) {
  auto version = run_command("", {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // rfind with position 0 can only match at the very start, so this checks the prefix and leaves
  // the version itself open.
  EXPECT_EQ(version.out.rfind("vokarstand-server ", 0), 0u) << version.out;
  auto help = run_command("", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("create-owner EMAIL"), std::string::npos);
  auto missing = run_command("", {"migrate"});
  // A missing setting ends with 2, unlike the 1 of a refused database, and the message names the
  // variable to set.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("VOKARSTAND_DATABASE_URL"), std::string::npos) << missing.err;
}

TEST(Health, OkOnlyWhileTheDatabaseAnswers) {
  TestDatabase db;
  ServerProcess server(db.url());
  Api api(server.port());
  Answer ok = api.get("/api/v1/health");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(core::write_json(ok.body), R"({"ok":true})");

  // The database stops taking connections and drops the server's.
  auto admin = connect_or_fail(cluster_url("postgres"));
  ASSERT_TRUE(admin->simple("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS false"));
  // New connections are barred before the existing ones are ended. The other way round, the server
  // could reconnect in between and still report itself healthy.
  ASSERT_TRUE(admin->run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1", {db.name()}));
  Answer down = api.get("/api/v1/health");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.body["ok"], false);
  EXPECT_EQ(down.body["error"], "unavailable");

  ASSERT_TRUE(admin->simple("ALTER DATABASE " + db.name() + " ALLOW_CONNECTIONS true"));
  // The same server process must recover by itself once connections are allowed again, without a
  // restart.
  EXPECT_EQ(api.get("/api/v1/health").status, 200);
}

TEST(SignIn, SessionCookieCsrfAndRoles) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Roles");

  Api stranger(server.port());
  EXPECT_FALSE(stranger.login(t.email, "wrong password"));
  // login only tells whether it worked, so the attempt is repeated as a plain request to see the
  // status and the sentence.
  Answer wrong = stranger.post("/api/v1/login", Json{{"email", t.email}, {"password", "wrong password"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body["message"], "The email or password is wrong.");
  EXPECT_EQ(stranger.get("/api/v1/shops").status, 401);

  // A form a page of another site could post: refused before anything else.
  {
    // The request is written out by hand because it needs a form content type in place of JSON.
    // The password in it is wrong too, so 415 instead of 401 shows that the content type is judged
    // before the credentials.
    Client client(server.port(), 30);
    std::string form = "email=" + t.email + "&password=x";
    Response r = client.exchange("POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(r.status, 415);
  }

  Api owner(server.port());
  ASSERT_TRUE(owner.login(t.email, kPassword));
  // The second sign-in is there for its response headers, which login does not hand out.
  Answer login = owner.post("/api/v1/login", Json{{"email", t.email}, {"password", kPassword}});
  const std::string cookie = login.headers["set-cookie"];
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain HTTP on loopback

  // A state-changing request without the session's CSRF token, or with
  // another one, is refused and writes nothing.
  Answer no_token = owner.call("POST", "/api/v1/shops", R"({"name":"Forged"})", false);
  EXPECT_EQ(no_token.status, 403);
  EXPECT_EQ(no_token.body["error"], "csrf");
  // The copy takes over the signed-in state of owner, so the token is the only thing that differs
  // from a request that would succeed.
  Api forged = owner;
  forged.csrf = "not-the-token";
  EXPECT_EQ(forged.post("/api/v1/shops", Json{{"name", "Forged"}}).status, 403);
  // Both refused requests used this name, so one count covers them. The next request, with the
  // right token, shows that the owner may create shops.
  EXPECT_EQ(db.value("SELECT count(*) FROM shops WHERE name = 'Forged'"), "0");
  EXPECT_EQ(owner.post("/api/v1/shops", Json{{"name", "Second"}}).status, 201);

  // Roles: staff reads, a manager creates codes, only an owner makes shops.
  ASSERT_EQ(owner.post("/api/v1/users", Json{{"email", "staff@" + t.email}, {"password", "staff pass 1"}, {"role", "staff"}})
                .status,
            201);
  ASSERT_EQ(owner.post("/api/v1/users", Json{{"email", "boss@" + t.email}, {"password", "boss pass 1"}, {"role", "manager"}})
                .status,
            201);
  // Each role gets a client of its own, so that one sign-in does not replace the other's session.
  Api staff(server.port()), manager(server.port());
  ASSERT_TRUE(staff.login("staff@" + t.email, "staff pass 1"));
  ASSERT_TRUE(manager.login("boss@" + t.email, "boss pass 1"));
  EXPECT_EQ(staff.get("/api/v1/shops").status, 200);
  EXPECT_EQ(staff.post("/api/v1/registers/" + t.register_id + "/enrolment-codes", Json::object()).status, 403);
  EXPECT_EQ(manager.post("/api/v1/registers/" + t.register_id + "/enrolment-codes", Json::object()).status, 201);
  // The manager who just created a code is refused here, which separates the manager's rights from
  // the owner's.
  EXPECT_EQ(manager.post("/api/v1/shops", Json{{"name", "Third"}}).status, 403);

  // Signing out ends the session.
  EXPECT_EQ(owner.post("/api/v1/logout", Json::object()).status, 204);
  EXPECT_EQ(owner.get("/api/v1/session").status, 401);
}

TEST(SignIn, AttemptsAreLimitedPerEmailAcrossServers) {
  TestDatabase db;
  ServerProcess one(db.url());
  Tenant t = make_tenant(db.url(), one.port(), "Limit");
  // The second server shares nothing with the first but the database.
  ServerProcess two(db.url());
  Api a(one.port()), b(two.port());
  for (int i = 0; i < 10; ++i) {
    // The ten guesses alternate, five to each server. Counted per process, neither would have seen
    // more than five and the next attempt would go through.
    Api& api = i % 2 ? a : b;  // the count is in the database, not in a process
    EXPECT_EQ(api.post("/api/v1/login", Json{{"email", t.email}, {"password", "guess " + std::to_string(i)}}).status, 401);
  }
  // The eleventh attempt has the right password and is still refused, so a guesser learns nothing
  // from going on.
  Answer limited = a.post("/api/v1/login", Json{{"email", t.email}, {"password", kPassword}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body["error"], "rate_limited");
  EXPECT_EQ(db.value("SELECT count(*) FROM sessions s JOIN users u ON u.id = s.user_id WHERE u.email = $1", {t.email}),
            "1");  // make_tenant's own
  // Fifteen minutes later the email may try again.
  db.sql("UPDATE attempts SET at = at - interval '16 minutes'");
  // Moving the stored attempts back 16 minutes puts them outside the 15-minute window without
  // waiting. The sign-in goes through the other server, which must see the same rows.
  EXPECT_TRUE(b.login(t.email, kPassword));
}

TEST(Enrolment, ACodeWorksOnceForFifteenMinutesAndARevokedTillIsRefused) {
  TestDatabase db;
  ServerProcess server(db.url());
  Tenant t = make_tenant(db.url(), server.port(), "Enrol");
  // The credential is kept only as its SHA-256.
  EXPECT_EQ(db.value("SELECT count(*) FROM devices WHERE credential_hash = sha256(convert_to($1, 'UTF8'))", {t.till.bearer}),
            "1");
  EXPECT_EQ(t.till.bearer.size(), 43u);
  EXPECT_EQ(t.till.get("/api/v1/sync/pull").status, 200);
  Answer devices = t.owner.get("/api/v1/devices");
  ASSERT_EQ(devices.body["devices"].size(), 1u);
  EXPECT_TRUE(devices.body["devices"][0]["lastSeenAt"].is_string());
  EXPECT_EQ(devices.body["devices"][0]["name"], "front till");

  Answer code = t.owner.post("/api/v1/registers/" + t.register_id + "/enrolment-codes", Json::object());
  ASSERT_EQ(code.status, 201);
  std::string text = code.body["code"];
  EXPECT_EQ(text.size(), 8u);
  Api till(server.port());
  std::string lower_spaced;
  // Each character is lowered and followed by a space, so AB12 becomes "a b 1 2 ". Enrolment must
  // accept a code however it is typed.
  for (char c : text) lower_spaced += static_cast<char>(std::tolower(c)), lower_spaced += ' ';
  ASSERT_EQ(till.post("/api/v1/enrol", Json{{"code", lower_spaced}}).status, 200);
  // The code as it was issued counts as the same code as the spaced one, so it is already used up.
  Answer again = till.post("/api/v1/enrol", Json{{"code", text}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body["message"],
            "This enrolment code is not valid. Ask the back office for a new one; a code works once, for 15 minutes.");

  std::string late = t.owner.post("/api/v1/registers/" + t.register_id + "/enrolment-codes", Json::object()).body["code"];
  // The expiry is moved into the past instead of waiting. This code was never used, so its age is
  // the only reason for the refusal.
  db.sql("UPDATE enrolment_codes SET expires_at = now() - interval '1 second' WHERE code = $1", {late});
  EXPECT_EQ(till.post("/api/v1/enrol", Json{{"code", late}}).status, 400);

  // Revoked: the till is refused with a sentence; its records stay.
  ASSERT_EQ(t.till.post("/api/v1/sync/push", push_body(1, 1)).status, 200);
  Answer revoked = t.owner.post("/api/v1/devices/" + t.device_id + "/revoke", Json::object());
  ASSERT_EQ(revoked.status, 200);
  EXPECT_TRUE(revoked.body["revokedAt"].is_string());
  // Both directions of the sync are tried after the revocation, and both must give the till the
  // same sentence to show.
  for (Answer a : {t.till.post("/api/v1/sync/push", push_body(2, 1)), t.till.get("/api/v1/sync/pull")}) {
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body["error"], "device_revoked");
    EXPECT_EQ(a.body["message"], "This till was removed from the back office. Enrol it again with a new code.");
  }
  // The order pushed before the revocation is still there, and the one pushed after it was not
  // stored.
  EXPECT_EQ(db.value("SELECT count(*) FROM orders"), "1");
  Api unknown(server.port());
  unknown.bearer = "not-a-credential";
  // A credential nobody was given gets 401, while a revoked one gets 403, so a till can tell the
  // two cases apart.
  EXPECT_EQ(unknown.get("/api/v1/sync/pull").status, 401);
}

TEST(Enrolment, GuessingCodesIsRateLimited) {
  TestDatabase db;
  ServerProcess server(db.url());
  Api guesser(server.port());
  // The codes run from AAAA0000 to AAAA0009 and have the eight characters of a real one. Each is
  // refused as a wrong code, and the eleventh attempt meets the limit.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(guesser.post("/api/v1/enrol", Json{{"code", "AAAA000" + std::to_string(i)}}).status, 400);
  EXPECT_EQ(guesser.post("/api/v1/enrol", Json{{"code", "AAAAAAAA"}}).status, 429);
}

}  // namespace
}  // namespace vokar::server::testing
