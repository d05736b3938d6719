/*
 * Turns one HTTP request into one reply through a table of routes. Office::handle() finds the
 * route, checks the content type, path ids and query, takes a connection with an open transaction,
 * establishes the caller, and only then runs the handler. Handlers read their input through the
 * helpers here, which throw Refusal for bad input, while Ctx::sql() throws DbFailure when a
 * statement fails. handle() catches both, ends the transaction and picks the status, so a handler
 * can be written as if each step succeeds.
 */
#include "server/office.h"

#include <array>

namespace vokar::server {

using core::Json;

// Leaves by exception and never returns, which is why callers such as need_text() may dereference
// a value right after the check that refuses its absence.
void refuse(unsigned status, std::string code, std::string message) {
  throw Refusal{status, std::move(code), std::move(message)};
}
void bad_request(std::string message) { refuse(400, "bad_request", std::move(message)); }
void not_found() { refuse(404, "not_found", "There is no such record."); }

// The match is exact and case-sensitive; any other text gives nullopt, and the caller decides what
// that means.
std::optional<Role> role_from(std::string_view text) {
  if (text == "owner") return Role::kOwner;
  if (text == "manager") return Role::kManager;
  if (text == "staff") return Role::kStaff;
  return std::nullopt;
}

// Runs inside the transaction that handle() opened. A failed statement becomes a DbFailure, so
// handlers use the rows without checking for an error.
Rows Ctx::sql(std::string_view text, const Params& params) {
  auto rows = db.run(text, params);
  if (!rows) throw DbFailure{std::move(rows.error())};
  return std::move(*rows);
}

// An empty body counts as an empty object, so a route that needs a member answers that it is
// missing rather than reporting a syntax error.
Json Ctx::body() const {
  if (req.body.empty()) return Json::object();
  auto parsed = core::parse_json(req.body);
  if (!parsed) bad_request("The request body is not valid JSON: " + parsed.error() + ".");
  if (!parsed->is_object()) bad_request("The request body must be a JSON object.");
  return std::move(*parsed);
}

Reply json_reply(unsigned status, const Json& value) { return Reply{status, core::write_json(value), {}}; }

Reply error_reply(unsigned status, std::string_view code, std::string_view message) {
  core::OrderedJson body;
  body["error"] = code;
  body["message"] = message;
  return Reply{status, core::write_json(body), {}};
}

namespace {

// Gives a pointer into obj, or null when the key is absent; it is good only while obj lives and is
// not changed.
const Json* member(const Json& obj, std::string_view key) {
  auto found = obj.find(key);
  return found == obj.end() ? nullptr : &*found;
}

}  // namespace

// Absent and JSON null both count as missing. An empty string is a value and passes, so a route
// that needs some content must check for that itself.
std::string need_text(const Json& obj, std::string_view key, std::size_t max_bytes) {
  auto value = opt_text(obj, key, max_bytes);
  if (!value) bad_request("\"" + std::string(key) + "\" is missing.");
  return *value;
}

// Gives nullopt for an absent member or JSON null, and refuses any other type instead of
// converting it. The limit counts bytes, so a text with non-ASCII characters reaches it with fewer
// characters than max_bytes.
std::optional<std::string> opt_text(const Json& obj, std::string_view key, std::size_t max_bytes) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) bad_request("\"" + std::string(key) + "\" must be text, not " + core::describe_type(*v) + ".");
  const auto& s = v->get_ref<const std::string&>();
  // PostgreSQL text values cannot hold this character, so it is refused here with the member's
  // name instead of reaching a statement.
  if (s.find('\0') != std::string::npos) bad_request("\"" + std::string(key) + "\" must not contain the character U+0000.");
  if (s.size() > max_bytes) {
    bad_request("\"" + std::string(key) + "\" is longer than " + std::to_string(max_bytes) + " bytes.");
  }
  return s;
}

// Reads an optional minus, the whole digits, then an optional point with at least one digit after
// it. "0.5" and "-0.50" pass; ".5", "5.", "+5" and "007" do not.
bool is_decimal_text(std::string_view t) {
  if (t.empty() || t.size() > 30) return false;
  std::size_t i = 0;
  bool negative = t[0] == '-';
  if (negative) ++i;
  std::size_t whole_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  std::size_t whole = i - whole_start;
  // At least one whole digit is needed, and a leading zero may only stand alone: "0" has whole = 1
  // and passes, "05" has whole = 2 and fails.
  if (whole == 0 || (whole > 1 && t[whole_start] == '0')) return false;
  // Records whether a digit other than 0 occurs on either side of the point; only the minus sign
  // check at the end needs it.
  bool nonzero = false;
  for (std::size_t k = whole_start; k < i; ++k) nonzero |= t[k] != '0';
  if (i < t.size()) {
    if (t[i] != '.') return false;
    std::size_t frac_start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') nonzero |= t[i++] != '0';
    // The first test refuses "5.", where no digit follows the point; the second refuses anything
    // left over, as in "5.1x" or "5.1.2".
    if (i == frac_start || i != t.size()) return false;
  }
  // Zero has one sign only: "-0" and "-0.00" are refused, while "-0.01" passes because its last
  // digit set nonzero.
  return !(negative && !nonzero);
}

// A JSON number is refused even when it is whole, so the amount stays the exact text that was
// sent. `what` is put directly before the key in the message, so the caller includes any separator
// it wants.
std::optional<std::string> opt_decimal(const Json& obj, std::string_view key, std::string_view what) {
  const Json* v = member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string() || !is_decimal_text(v->get_ref<const std::string&>())) {
    std::string shown = v->is_string() ? v->get<std::string>().substr(0, 40) : core::write_json(*v).substr(0, 40);
    bad_request(std::string(what) + std::string(key) + " must be decimal text like \"12.50\", not " + shown + ".");
  }
  return v->get<std::string>();
}

std::string need_decimal(const Json& obj, std::string_view key, std::string_view what) {
  auto value = opt_decimal(obj, key, what);
  if (!value) bad_request(std::string(what) + std::string(key) + " is missing.");
  return *value;
}

namespace {

// Checks the bounds as it goes, so a text that ends too early gives false instead of being read
// past its end.
bool digits(std::string_view t, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i) {
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}
// Checks neither bounds nor characters: call it only after digits() has accepted the same range.
// The callers here pass at most four digits, so the int cannot overflow.
int number(std::string_view t, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}
// Keeps the year within 2000 to 2199 and tests the month before it is used as an index into the
// table.
bool valid_day(int y, int m, int d) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 2000 || y > 2199 || m < 1 || m > 12 || d < 1) return false;
  // February gains a day in leap years by the Gregorian rule: 2028 and 2000 give 29, while 2100,
  // divisible by 100 but not by 400, gives 28.
  int last = days[static_cast<std::size_t>(m - 1)] + (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0) ? 1 : 0);
  return d <= last;
}

}  // namespace

// The order of the tests matters: the length comes first, so that t[4] and t[7] exist, and
// digits() clears each range before number() converts it.
bool is_date(std::string_view t) {
  return t.size() == 10 && digits(t, 0, 4) && t[4] == '-' && digits(t, 5, 2) && t[7] == '-' && digits(t, 8, 2) &&
         valid_day(number(t, 0, 4), number(t, 5, 2), number(t, 8, 2));
}

// The length bounds follow from the form: 20 characters without a fraction, and up to 30 with one,
// which leaves room for nine digits between the point and the Z.
bool is_iso_time(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fff...]Z
  if (t.size() < 20 || t.size() > 30 || !is_date(t.substr(0, 10)) || t[10] != 'T' || !digits(t, 11, 2) ||
      t[13] != ':' || !digits(t, 14, 2) || t[16] != ':' || !digits(t, 17, 2) || t.back() != 'Z') {
    return false;
  }
  // Seconds stop at 59, so a leap second written as 60 is refused.
  if (number(t, 11, 2) > 23 || number(t, 14, 2) > 59 || number(t, 17, 2) > 59) return false;
  // Position 19 follows the seconds and holds either the point or the final Z. The scan must end
  // exactly on the last character: without a fraction i stays 19 of 20 characters, and with ".5Z"
  // it reaches 21 of 22.
  std::size_t i = 19;
  if (t[i] == '.') {
    ++i;
    if (!digits(t, i, 1)) return false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  }
  return i == t.size() - 1;
}

// The cap of 40 bytes is above the 30 that is_iso_time() allows, so a text slightly too long still
// gets the sentence about the time format; beyond 40 bytes, opt_text() refuses it for its length.
std::string need_time(const Json& obj, std::string_view key, std::string_view what) {
  auto value = opt_text(obj, key, 40);
  if (!value || !is_iso_time(*value)) {
    bad_request(std::string(what) + std::string(key) +
                " must be a UTC time like \"2027-01-02T11:30:00.000Z\" between the years 2000 and 2199.");
  }
  return *value;
}

// Accepts only the lowercase form with hyphens, so an id written with capital letters does not
// pass. The version and variant digits are not looked at.
bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Walks arrays and objects to any depth and throws at the first float it meets. What counts is how
// the number is held, not its value, so a float that happens to be whole is refused too.
void refuse_floats(const Json& value, std::string_view what) {
  if (value.is_number_float()) {
    bad_request(std::string(what) + " holds the number " + core::write_json(value).substr(0, 40) +
                ": amounts must be decimal text like \"12.50\", and other numbers whole.");
  }
  if (value.is_structured()) {
    for (const auto& item : value) refuse_floats(item, what);
  }
}

// ---------------------------------------------------------------- dispatch

namespace {

// Decides how handle() finds the caller: kOpen skips the check, kDevice asks device_caller(), and
// the other three ask session_caller() and then set the lowest role allowed. Roles are compared
// through Role, so the order of the names here carries no meaning.
enum class Access { kOpen, kStaff, kManager, kOwner, kDevice };

struct Route {
  const char* method;
  const char* pattern;  // "{}" is one id
  Access access;
  Reply (*fn)(Ctx&);
};

// The route table: each route one step from its handler.
constexpr Route kRoutes[] = {
    {"GET", "/api/v1/health", Access::kOpen, route_health},
    {"POST", "/api/v1/login", Access::kOpen, route_login},
    {"POST", "/api/v1/logout", Access::kStaff, route_logout},
    {"GET", "/api/v1/session", Access::kStaff, route_session},
    {"GET", "/api/v1/users", Access::kManager, route_users},
    {"POST", "/api/v1/users", Access::kOwner, route_user_create},
    {"GET", "/api/v1/organisation", Access::kStaff, route_organisation},
    {"GET", "/api/v1/shops", Access::kStaff, route_shops},
    {"POST", "/api/v1/shops", Access::kOwner, route_shop_create},
    {"GET", "/api/v1/shops/{}/branches", Access::kStaff, route_branches},
    {"POST", "/api/v1/shops/{}/branches", Access::kManager, route_branch_create},
    {"PUT", "/api/v1/shops/{}/prices", Access::kManager, route_prices},
    {"PUT", "/api/v1/shops/{}/settings", Access::kManager, route_settings},
    {"PUT", "/api/v1/shops/{}/staff", Access::kManager, route_staff},
    {"GET", "/api/v1/branches/{}/registers", Access::kStaff, route_registers},
    {"POST", "/api/v1/branches/{}/registers", Access::kManager, route_register_create},
    {"POST", "/api/v1/registers/{}/enrolment-codes", Access::kManager, route_enrolment_code},
    {"POST", "/api/v1/enrol", Access::kOpen, route_enrol},
    {"GET", "/api/v1/devices", Access::kManager, route_devices},
    {"POST", "/api/v1/devices/{}/revoke", Access::kManager, route_device_revoke},
    {"GET", "/api/v1/branches/{}/devices", Access::kManager, route_branch_devices},
    {"POST", "/api/v1/branches/{}/devices", Access::kManager, route_branch_device_create},
    {"POST", "/api/v1/branch-devices/{}/revoke", Access::kManager, route_branch_device_revoke},
    {"POST", "/api/v1/device-pair", Access::kOpen, route_device_pair},
    {"GET", "/api/v1/device-config", Access::kOpen, route_device_config},
    {"POST", "/api/v1/sync/hub", Access::kDevice, route_hub_register},
    {"POST", "/api/v1/sync/push", Access::kDevice, route_push},
    {"GET", "/api/v1/sync/pull", Access::kDevice, route_pull},
    {"PUT", "/api/v1/catalogue", Access::kManager, route_catalogue},
    {"POST", "/api/v1/catalogue/import", Access::kManager, route_catalogue_import},
    {"GET", "/api/v1/catalogue/export", Access::kStaff, route_catalogue_export},
    {"POST", "/api/v1/shops/{}/prices/bulk", Access::kManager, route_bulk_prices},
    {"GET", "/api/v1/orders", Access::kStaff, route_orders},
    {"GET", "/api/v1/orders/{}", Access::kStaff, route_order},
    {"GET", "/api/v1/sales/day", Access::kStaff, route_day_sales},
    {"GET", "/api/v1/branches/{}/stock", Access::kStaff, route_stock},
    {"GET", "/api/v1/branches/{}/stock/ledger", Access::kStaff, route_stock_ledger},
    {"POST", "/api/v1/branches/{}/stock/adjustments", Access::kManager, route_stock_adjustment},
    {"POST", "/api/v1/branches/{}/stock/transfers", Access::kManager, route_stock_transfer},
    {"POST", "/api/v1/branches/{}/stock/counts", Access::kManager, route_stock_count},
    {"PUT", "/api/v1/branches/{}/stock/low-levels", Access::kManager, route_stock_low_levels},
    {"GET", "/api/v1/suppliers", Access::kStaff, route_suppliers},
    {"POST", "/api/v1/suppliers", Access::kManager, route_supplier_create},
    {"GET", "/api/v1/purchase-orders", Access::kStaff, route_purchase_orders},
    {"POST", "/api/v1/purchase-orders", Access::kManager, route_purchase_order_create},
    {"GET", "/api/v1/purchase-orders/{}", Access::kStaff, route_purchase_order},
    {"POST", "/api/v1/purchase-orders/{}/receipts", Access::kManager, route_purchase_receipt},
    {"POST", "/api/v1/purchase-orders/{}/returns", Access::kManager, route_purchase_return},
    {"GET", "/api/v1/purchase-orders/{}/csv", Access::kStaff, route_purchase_order_csv},
    {"GET", "/api/v1/reports/sales", Access::kStaff, route_report_sales},
    {"GET", "/api/v1/reports/tax", Access::kStaff, route_report_tax},
    {"GET", "/api/v1/reports/tenders", Access::kStaff, route_report_tenders},
    {"GET", "/api/v1/reports/refunds", Access::kStaff, route_report_refunds},
    {"GET", "/api/v1/reports/discounts", Access::kStaff, route_report_discounts},
    {"GET", "/api/v1/reports/shifts", Access::kStaff, route_report_shifts},
    {"GET", "/api/v1/journal/check", Access::kManager, route_journal_check},
    {"GET", "/api/v1/accounting/export", Access::kManager, route_accounting_export},
    {"GET", "/api/v1/accounting/periods", Access::kManager, route_accounting_periods},
    {"POST", "/api/v1/accounting/periods", Access::kOwner, route_accounting_close},
};

// The path's {} parts when it matches the pattern.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
  // Takes one segment off both texts per round until both are empty. "/api/v1/orders/{}" against
  // "/api/v1/orders/7" pairs three equal segments, then captures "7". If one side runs out first,
  // its segment is empty and the pair fails, so a trailing slash does not match either.
  std::vector<std::string> parts;
  while (!pattern.empty() || !path.empty()) {
    auto take = [](std::string_view& s) {
      // The search starts at 1 to skip the slash that begins the segment; each segment keeps that
      // slash, which is why the placeholder is compared as "/{}".
      auto slash = s.find('/', 1);
      auto seg = s.substr(0, slash);
      s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
      return seg;
    };
    auto p = take(pattern);
    auto q = take(path);
    if (p == "/{}") {
      // A placeholder needs at least one character after the slash; this also covers a path that
      // has already run out.
      if (q.size() < 2) return std::nullopt;
      parts.emplace_back(q.substr(1));
    } else if (p != q) {
      return std::nullopt;
    }
  }
  return parts;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a query key or value in the form encoding, where + stands for a space and a real plus
// arrives as %2B. A cut-off or non-hex escape makes the whole text invalid instead of being passed
// through.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" goes on to
      // 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Gathers the differences of all bytes before looking at the result, so for texts of equal length
// the loop does not stop at the first mismatch and its length does not show where that was.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

Office::Office(std::string database_url, PoolLimits limits) : pool_(std::move(database_url), limits) {}

// Everything up to the lease is checked without the database, so a malformed request costs no
// connection. path and query are views into req.target, which has to stay unchanged for the whole
// call.
Reply Office::handle(const Request& req) {
  std::string_view target = req.target;
  auto question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

  const Route* route = nullptr;
  std::vector<std::string> parts;
  // Tells a path that exists under another method (405) from one that matches no pattern (404).
  bool path_known = false;
  // The first entry with both path and method wins. A path match with the wrong method keeps
  // searching, because the same pattern may appear again for another method.
  for (const auto& r : kRoutes) {
    auto m = match(r.pattern, path);
    if (!m) continue;
    path_known = true;
    if (req.method == r.method) {
      route = &r;
      parts = std::move(*m);
      break;
    }
  }
  if (!route) {
    return path_known ? error_reply(405, "method_not_allowed", "This route does not take " + req.method + ".")
                      : error_reply(404, "not_found", "There is no such route.");
  }
  // Bodies are JSON, declared as such: a page of another site can send a
  // form or plain text without asking first, but not this.
  if (!req.body.empty()) {
    std::string_view type = req.content_type;
    // Drops parameters before comparing: "application/json; charset=utf-8" becomes
    // "application/json". A request without a body is not asked for a type at all.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    if (type != "application/json") {
      return error_reply(415, "unsupported_media_type", "Send the request body as JSON (Content-Type: application/json).");
    }
  }
  // Ids in paths are UUIDs; anything else names no record.
  for (const auto& p : parts) {
    // This runs before the caller is known, so a malformed id gets 404 even without a sign-in, and
    // handlers can rely on the form of the ids in ctx.path.
    if (!is_uuid(p)) return error_reply(404, "not_found", "There is no such record.");
  }
  std::map<std::string, std::string> args;
  if (!query.empty()) {
    std::size_t count = 0;
    // Cuts one pair off the front per round. In "a=1&&b" the empty middle pair is skipped and b
    // gets an empty value.
    while (!query.empty()) {
      auto amp = query.find('&');
      auto pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
      if (pair.empty()) continue;
      auto eq = pair.find('=');
      auto key = percent_decode(pair.substr(0, eq));
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
      // The count goes up only for pairs that decode, so 20 parameters are accepted and the 21st
      // is refused.
      if (!key || !value || ++count > 20) return error_reply(400, "bad_request", "The query string is not valid.");
      // emplace() leaves an existing key alone and reports it. Keys are compared after decoding,
      // so "a" and "%61" count as the same parameter.
      if (!args.emplace(*key, *value).second) {
        return error_reply(400, "bad_request", "The query parameter \"" + *key + "\" is given twice.");
      }
    }
  }

  // An idle connection may have broken since its last use (the database
  // restarted): BEGIN finds out, and the next one is tried.
  std::optional<Lease> lease;
  // Tries again only when BEGIN failed on a connection that reports itself broken, and gives up
  // after the ninth try (attempts 0 to 8). A failed acquire, or a failure on a working connection,
  // ends the loop at once.
  for (int attempt = 0; !lease; ++attempt) {
    auto got = pool_.acquire();
    // This BEGIN is both the test of the connection and the start of the transaction in which the
    // caller check and the handler run.
    if (got && (*got)->simple("BEGIN")) {
      lease.emplace(std::move(*got));
    } else if (!got || !(*got)->broken() || attempt >= 8) {
      // The health route answers in its own shape, with an "ok" member, so it is told apart by its
      // handler here and again when a statement fails.
      if (route->fn == route_health) {
        return Reply{503, R"({"ok":false,"error":"unavailable","message":"The database does not answer."})", {}};
      }
      return error_reply(503, "unavailable", "The database does not answer. Try again in a moment.");
    }
  }
  // The lease, db and ctx are declared outside the try block because the catch blocks still need
  // them to end the transaction and to read commit_anyway.
  Connection& db = **lease;
  Ctx ctx{req, db, std::move(parts), std::move(args), {}, false};
  try {
    switch (route->access) {
      case Access::kOpen:
        // ctx.caller keeps its defaults here: empty ids and the lowest role. An open route must
        // not take them for a signed-in user.
        break;
      case Access::kDevice: {
        auto caller = device_caller(ctx);
        if (!caller) refuse(401, "unauthorized", "This till is not enrolled with the back office.");
        ctx.caller = std::move(*caller);
        break;
      }
      // Covers kStaff, kManager and kOwner, which all need a session. The order is sign-in (401),
      // then the token, then the role (both 403).
      default: {
        auto caller = session_caller(ctx);
        if (!caller) refuse(401, "unauthorized", "Sign in first.");
        ctx.caller = std::move(*caller);
        // Requests other than GET must also carry the session's csrf value. GET is exempt, so GET
        // handlers should not change data on the strength of the session alone.
        if (req.method != "GET" && !same_text(req.csrf, ctx.caller.csrf)) {
          refuse(403, "csrf", "This request did not come from the back office's own pages. Reload the page and try again.");
        }
        Role needed = route->access == Access::kOwner     ? Role::kOwner
                      : route->access == Access::kManager ? Role::kManager
                                                          : Role::kStaff;
        // The numbers of Role are its ranks: a manager (1) on an owner route (2) is refused since
        // 1 < 2, and an owner passes everywhere. A new role has to take a number that fits this
        // order.
        if (static_cast<int>(ctx.caller.role) < static_cast<int>(needed)) {
          refuse(403, "forbidden", "Your role does not allow this.");
        }
      }
    }
    Reply reply = route->fn(ctx);
    // A handler that returns a status of 400 or more loses its writes just as one that throws
    // does, unless it set commit_anyway.
    if (reply.status < 400 || ctx.commit_anyway) {
      // The reply is sent only after COMMIT succeeds; a failure here goes to the DbFailure branch,
      // so the client is not told of a success that was not stored.
      if (auto done = db.simple("COMMIT"); !done) throw DbFailure{done.error()};
    } else {
      (void)db.simple("ROLLBACK");
    }
    return reply;
  } catch (const Refusal& r) {
    // Refusals from the caller check arrive here as well as those from the handler. When the
    // writes were to be kept but COMMIT fails, 503 replaces the refusal, since what it was to
    // record was not confirmed.
    if (ctx.commit_anyway) {
      if (!db.simple("COMMIT")) return error_reply(503, "unavailable", "The database does not answer. Try again in a moment.");
    } else {
      (void)db.simple("ROLLBACK");
    }
    return error_reply(r.status, r.code, r.message);
  } catch (const DbFailure& f) {
    (void)db.simple("ROLLBACK");
    if (route->fn == route_health) {
      return Reply{503, R"({"ok":false,"error":"unavailable","message":"The database does not answer."})", {}};
    }
    // A lost database is tested first, before any SQLSTATE is read.
    if (f.error.unavailable) return error_reply(503, "unavailable", "The database does not answer. Try again in a moment.");
    // 23505 is PostgreSQL's unique_violation. A handler that wants a more exact sentence for its
    // own key has to check for the duplicate before it writes.
    if (f.error.sqlstate == "23505") return error_reply(409, "conflict", "A record with this name or email already exists.");
    // Class 22 is PostgreSQL's data exceptions, such as a number too large for its type, so the
    // input is blamed and not the server.
    if (f.error.sqlstate.starts_with("22")) return error_reply(400, "bad_request", "A value is out of range.");
    // The database's own message is left out of the reply.
    return error_reply(500, "internal", "The server failed to answer this request.");
  }
}

// The query makes the database answer once more inside the transaction. If it fails, ctx.sql()
// throws and handle() sends the 503 with "ok" false, so only the good case is written here.
Reply route_health(Ctx& ctx) {
  ctx.sql("SELECT 1");
  return Reply{200, R"({"ok":true})", {}};
}

}  // namespace vokar::server
