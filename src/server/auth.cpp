// Back-office users and their sessions, the sign-in rate limit, and the
// tills' bearer credentials.
#include <sodium.h>

#include <cstring>

#include "server/office.h"

namespace vokar::server {

using core::Json;

namespace {

// The name is used in three places that must agree: cookie_value looks for it, route_login sets it
// and route_logout clears it.
constexpr const char* kCookie = "vokar_session";
constexpr int kAttemptsAllowed = 10;  // per 15 minutes, per email and per address

// The function-local static runs sodium_init once, even when several threads arrive together. A
// return of 1 means the library was already initialised, so any value from 0 up counts as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Walks the Cookie header pair by pair. For "a=1; vokar_session=xyz" the first pair does not
// match, pos moves past the semicolon, the space is skipped and "xyz" is returned. An absent
// cookie gives an empty string, which session_caller takes as no session.
std::string cookie_value(std::string_view header) {
  std::string_view name = kCookie;
  std::size_t pos = 0;
  while (pos < header.size()) {
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == ';')) ++pos;
    auto end = header.find(';', pos);
    auto pair = header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // The size test comes first so that indexing at name.size() stays in range. Requiring '='
    // right there keeps a cookie whose name merely begins the same way, such as
    // "vokar_session2=x", from matching.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads columns by position, so each query that feeds it must select id, email, role and name
// first and in this order. session_json appends its organisation columns after them, at 4 and 5.
Json user_json(const Rows& rows, int i) {
  // id, email, role, name
  return Json{{"id", rows.text(i, 0)}, {"email", rows.text(i, 1)}, {"role", rows.text(i, 2)}, {"name", rows.text(i, 3)}};
}

// A shape check, not a full address grammar: something on both sides of the first '@', no blanks,
// quotes or angle brackets. "a@b" is the shortest text that passes, "@ab" fails on at > 0 and
// "ab@" on at + 1.
bool valid_email(std::string_view e) {
  auto at = e.find('@');
  return e.size() >= 3 && e.size() <= 254 && at != std::string_view::npos && at > 0 && at + 1 < e.size() &&
         e.find_first_of(" \t\r\n<>\"") == std::string_view::npos;
}

// Looks the user up through ctx.caller.user_id, so the caller must be filled in before this runs;
// route_login does that itself because no session exists yet at that point.
Json session_json(Ctx& ctx, const std::string& csrf) {
  auto rows = ctx.sql(
      "SELECT u.id, u.email, u.role, u.name, o.id, o.name FROM users u JOIN organisations o ON o.id = "
      "u.organisation_id WHERE u.id = $1",
      {ctx.caller.user_id});
  if (rows.empty()) not_found();
  return Json{{"user", user_json(rows, 0)},
              {"organisation", Json{{"id", rows.text(0, 4)}, {"name", rows.text(0, 5)}}},
              {"csrf", csrf}};
}

}  // namespace

// Returns the random bytes as URL-safe Base64 without padding, which can stand in a cookie or a
// header unescaped. 32 bytes become 43 characters, well within the 100 that the token checks
// accept.
std::string random_token(std::size_t bytes) {
  (void)sodium_ready();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string out(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The encoded length counts the terminating NUL that sodium writes. Cutting at strlen drops it;
  // otherwise it would travel along in the cookie and change the hash.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The result is in PostgreSQL's hex input form for bytea: "\x" and then 64 lower-case digits, so
// it can be bound to a $n::bytea parameter as it is. The tables hold this hash, and the token
// itself goes to the client alone.
std::string sha256_hex(std::string_view text) {
  (void)sodium_ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  for (unsigned char b : digest) {
    // High half first: the byte 0xaf gives index 10, 'a', and then index 15, 'f'.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The string sodium writes carries its own salt and cost settings, so one text column is enough
// and check_password needs no other parameters. Hashing can fail when its working memory cannot be
// allocated, hence the optional.
std::optional<std::string> hash_password(std::string_view password) {
  if (!sodium_ready()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool check_password(const std::string& hash, std::string_view password) {
  if (!sodium_ready()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Finds the session by the token's hash and renews it in the same statement, so each accepted
// request moves the expiry to 12 hours from now. An expired row no longer matches and cannot be
// revived. The device, register, shop and branch fields of the caller stay unset.
std::optional<Caller> session_caller(Ctx& ctx) {
  std::string token = cookie_value(ctx.req.cookie);
  if (token.empty() || token.size() > 100) return std::nullopt;
  auto rows = ctx.sql(
      "UPDATE sessions s SET expires_at = now() + interval '12 hours' FROM users u "
      "WHERE s.token_hash = $1::bytea AND s.expires_at > now() AND u.id = s.user_id "
      "RETURNING u.id, u.organisation_id, u.role, s.csrf",
      {sha256_hex(token)});
  if (rows.empty()) return std::nullopt;
  Caller c;
  c.user_id = rows.text(0, 0);
  c.organisation_id = rows.text(0, 1);
  // A role text that role_from does not know is treated as staff instead of failing the request.
  c.role = role_from(rows.text(0, 2)).value_or(Role::kStaff);
  c.csrf = rows.text(0, 3);
  return c;
}

// The till's counterpart of session_caller. An unknown credential gives nullopt, while a revoked
// one is refused with its own 403 code so that the till can tell its user to enrol again. The 7 is
// the length of "Bearer ", and substr(7) cuts it off before hashing.
std::optional<Caller> device_caller(Ctx& ctx) {
  std::string_view auth = ctx.req.authorization;
  if (!auth.starts_with("Bearer ") || auth.size() > 7 + 100) return std::nullopt;
  // The device, and its last contact noted (at most once a minute).
  auto rows = ctx.sql(
      "WITH d AS (SELECT d.id, d.organisation_id, d.register_id, r.shop_id, r.branch_id, "
      "d.revoked_at IS NOT NULL AS revoked, d.last_seen_at FROM devices d JOIN registers r ON r.id = d.register_id "
      "WHERE d.credential_hash = $1::bytea), "
      "u AS (UPDATE devices SET last_seen_at = now() FROM d WHERE devices.id = d.id AND NOT d.revoked "
      "AND (d.last_seen_at IS NULL OR d.last_seen_at < now() - interval '1 minute')) "
      "SELECT id, organisation_id, register_id, shop_id, branch_id, revoked FROM d",
      {sha256_hex(auth.substr(7))});
  if (rows.empty()) return std::nullopt;
  // The update inside the statement skips revoked devices, so last_seen_at keeps the time of the
  // last contact before the removal.
  if (rows.boolean(0, 5)) {
    refuse(403, "device_revoked", "This till was removed from the back office. Enrol it again with a new code.");
  }
  Caller c;
  c.device_id = rows.text(0, 0);
  c.organisation_id = rows.text(0, 1);
  c.register_id = rows.text(0, 2);
  c.shop_id = rows.text(0, 3);
  c.branch_id = rows.text(0, 4);
  return c;
}

// Counts the attempts of the last 15 minutes under `key`; refuses at the limit.
void check_attempts(Ctx& ctx, const std::string& key) {
  auto rows = ctx.sql("SELECT count(*) FROM attempts WHERE key = $1 AND at > now() - interval '15 minutes'", {key});
  // Ten recorded attempts within the window are let through and the eleventh is refused. Rows age
  // out one at a time, so the way opens again as soon as the count drops to nine.
  if (rows.integer(0, 0) >= kAttemptsAllowed) {
    refuse(429, "rate_limited", "Too many attempts. Wait 15 minutes and try again.");
  }
}

// Callers refuse the request right after this, so the flag asks for the transaction to be
// committed all the same. Without it the recorded attempt would be undone together with the
// refused request and the limit would not be reached.
void record_attempt(Ctx& ctx, const std::string& key) {
  ctx.sql("INSERT INTO attempts (key) VALUES ($1)", {key});
  ctx.commit_anyway = true;
}

// Both limits are checked before any password hashing, so a blocked caller does not cost the
// server that work. The limit by email covers guesses spread over many addresses, the one by
// address covers one peer trying many emails.
Reply route_login(Ctx& ctx) {
  Json body = ctx.body();
  std::string email = lower(need_text(body, "email", 254));
  std::string password = need_text(body, "password", 256);
  ctx.sql("DELETE FROM attempts WHERE at < now() - interval '15 minutes'");
  std::string by_email = "login:" + email;
  std::string by_peer = "login-from:" + ctx.req.peer;
  check_attempts(ctx, by_email);
  check_attempts(ctx, by_peer);
  auto rows = ctx.sql("SELECT id, organisation_id, password_hash FROM users WHERE lower(email) = $1", {email});
  // An unknown email costs the same hashing as a wrong password.
  static const std::string unknown = hash_password("no such user").value_or("");
  // The password check stands first so that it runs in either case; with rows.empty() first, the
  // || would skip it. The second test is still needed, because a password equal to the text hashed
  // above would verify although no user was found.
  if (!check_password(rows.empty() ? unknown : rows.text(0, 2), password) || rows.empty()) {
    record_attempt(ctx, by_email);
    record_attempt(ctx, by_peer);
    refuse(401, "unauthorized", "The email or password is wrong.");
  }
  std::string token = random_token(32);
  std::string csrf = random_token(32);
  // session_json below reads the user id from the caller.
  ctx.caller.user_id = rows.text(0, 0);
  ctx.sql(
      "INSERT INTO sessions (token_hash, user_id, organisation_id, csrf, expires_at) "
      "VALUES ($1::bytea, $2, $3, $4, now() + interval '12 hours')",
      {sha256_hex(token), rows.text(0, 0), rows.text(0, 1), csrf});
  // A good sign-in clears the count for this email but leaves the one for the address, so one
  // working account does not reset the limit for guesses at others from the same peer.
  ctx.sql("DELETE FROM attempts WHERE key = $1", {by_email});
  ctx.sql("DELETE FROM sessions WHERE expires_at < now() - interval '1 day'");
  Reply reply = json_reply(200, session_json(ctx, csrf));
  // Max-Age is 43200 seconds, the same 12 hours as the new session row.
  std::string cookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=43200";
  if (ctx.req.tls) cookie += "; Secure";
  reply.headers.emplace_back("Set-Cookie", cookie);
  return reply;
}

// Deletes the row first, so the token is dead even if the browser keeps the cookie. The clearing
// cookie repeats the name and Path of the one set at sign-in, since a browser replaces a cookie
// only when these agree; Max-Age=0 then removes it.
Reply route_logout(Ctx& ctx) {
  ctx.sql("DELETE FROM sessions WHERE token_hash = $1::bytea", {sha256_hex(cookie_value(ctx.req.cookie))});
  Reply reply{204, "", {}};
  std::string cookie = std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
  if (ctx.req.tls) cookie += "; Secure";
  reply.headers.emplace_back("Set-Cookie", cookie);
  return reply;
}

Reply route_session(Ctx& ctx) { return json_reply(200, session_json(ctx, ctx.caller.csrf)); }

Reply route_users(Ctx& ctx) {
  auto rows = ctx.sql("SELECT id, email, role, name FROM users WHERE organisation_id = $1 ORDER BY email",
                      {ctx.caller.organisation_id});
  Json users = Json::array();
  for (int i = 0; i < rows.size(); ++i) users.push_back(user_json(rows, i));
  return json_reply(200, Json{{"users", users}});
}

Reply route_user_create(Ctx& ctx) {
  Json body = ctx.body();
  std::string email = need_text(body, "email", 254);
  std::string password = need_text(body, "password", 256);
  std::string role = need_text(body, "role", 20);
  std::string name = opt_text(body, "name", 200).value_or("");
  if (!valid_email(email)) bad_request("\"email\" is not an email address.");
  if (password.size() < 8) bad_request("The password must have at least 8 characters.");
  if (!role_from(role)) bad_request("\"role\" must be \"owner\", \"manager\" or \"staff\".");
  // The search covers all organisations, not just the caller's, because route_login finds a user
  // by email alone and has no organisation to tell two of them apart.
  auto taken = ctx.sql("SELECT 1 FROM users WHERE lower(email) = lower($1)", {email});
  if (!taken.empty()) refuse(409, "conflict", "A user with this email already exists.");
  auto hash = hash_password(password);
  if (!hash) refuse(500, "internal", "The password could not be hashed.");
  auto rows = ctx.sql(
      "INSERT INTO users (organisation_id, email, role, name, password_hash) VALUES ($1, $2, $3, $4, $5) "
      "RETURNING id, email, role, name",
      {ctx.caller.organisation_id, email, role, name, *hash});
  return json_reply(201, user_json(rows, 0));
}

// Creates an organisation and its first user without a request context, so it opens its own
// transaction and reports problems as text. Both inserts commit together, and an organisation
// without an owner is not left behind. On success the value is the new organisation's id.
Expected<std::string> create_owner(Connection& db, std::string_view email, std::string_view password,
                                   std::string_view organisation) {
  if (!valid_email(email)) return unexpected(std::string("The email address is not valid."));
  if (password.size() < 8 || password.size() > 256) {
    return unexpected(std::string("The password must have 8 to 256 characters."));
  }
  // Hashing is slow on purpose and is done before BEGIN, so the transaction is not held open
  // meanwhile.
  auto hash = hash_password(password);
  if (!hash) return unexpected(std::string("The password could not be hashed."));
  auto fail = [](const DbError& e) { return unexpected("The database refused: " + e.message); };
  if (auto b = db.simple("BEGIN"); !b) return fail(b.error());
  auto taken = db.run("SELECT 1 FROM users WHERE lower(email) = lower($1)", {std::string(email)});
  if (!taken) return fail(taken.error());
  if (!taken->empty()) {
    (void)db.simple("ROLLBACK");
    return unexpected("A user with the email " + std::string(email) + " already exists.");
  }
  auto org = db.run("INSERT INTO organisations (name) VALUES ($1) RETURNING id", {std::string(organisation)});
  if (!org) return fail(org.error());
  auto user = db.run(
      "INSERT INTO users (organisation_id, email, role, password_hash) VALUES ($1, $2, 'owner', $3) RETURNING id",
      {org->text(0, 0), std::string(email), *hash});
  if (!user) return fail(user.error());
  // The id is returned only once the commit has succeeded, as a failed commit means that neither
  // row exists.
  if (auto c = db.simple("COMMIT"); !c) return fail(c.error());
  return org->text(0, 0);
}

}  // namespace vokar::server
