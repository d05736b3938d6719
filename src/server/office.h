// The back office's request handling: the route table, the caller of each
// request (a signed-in user or an enrolled till), and the helpers the
// routes share. Each request runs in one database transaction, committed
// when its answer is a success and rolled back otherwise.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "server/http_server.h"
#include "server/pg.h"

namespace vokar::server {

inline constexpr std::size_t kPushEntryCap = 100;
inline constexpr std::size_t kPushJournalCap = 200;

// A request refused: its status, error code and sentence. Thrown by the
// route helpers and answered by the dispatcher (or, inside a push, by the
// entry it belongs to).
struct Refusal {
  unsigned status;
  std::string code;
  std::string message;
};
[[noreturn]] void refuse(unsigned status, std::string code, std::string message);
[[noreturn]] void bad_request(std::string message);
[[noreturn]] void not_found();

// A database failure inside a route: 503 when the database does not
// answer, 409 for a unique key taken, 500 otherwise.
struct DbFailure {
  DbError error;
};

enum class Role { kStaff = 0, kManager = 1, kOwner = 2 };
std::optional<Role> role_from(std::string_view text);

struct Caller {
  std::string organisation_id;
  // A user (browser session).
  std::string user_id;
  Role role = Role::kStaff;
  std::string csrf;
  // A till.
  std::string device_id;
  std::string register_id;
  std::string shop_id;
  std::string branch_id;
};

struct Ctx {
  const Request& req;
  Connection& db;
  std::vector<std::string> path;  // the route's {} parts, in order
  std::map<std::string, std::string> query;
  Caller caller;
  // Commit the writes even though the answer is a failure (a sign-in
  // attempt recorded with its refusal).
  bool commit_anyway = false;

  Rows sql(std::string_view text, const Params& params = {});
  // The body as a JSON object (strict: a member given twice, a syntax
  // error or another type is 400).
  core::Json body() const;
};

// Reply helpers.
Reply json_reply(unsigned status, const core::Json& value);
Reply error_reply(unsigned status, std::string_view code, std::string_view message);

// Members of a request object; each refuses with 400 and a sentence
// naming the member.
std::string need_text(const core::Json& obj, std::string_view key, std::size_t max_bytes = 200);
std::optional<std::string> opt_text(const core::Json& obj, std::string_view key, std::size_t max_bytes = 200);
// Plain decimal text as the tills write it ("12.50", "-3", "0.125"): no
// exponent, no leading zeros, no "-0"; at most 30 characters.
bool is_decimal_text(std::string_view text);
std::string need_decimal(const core::Json& obj, std::string_view key, std::string_view what);
std::optional<std::string> opt_decimal(const core::Json& obj, std::string_view key, std::string_view what);
// An ISO 8601 UTC time such as the tills write ("2027-01-02T11:30:00.000Z"),
// years 2000 to 2199.
bool is_iso_time(std::string_view text);
std::string need_time(const core::Json& obj, std::string_view key, std::string_view what);
// A calendar date YYYY-MM-DD, years 2000 to 2199.
bool is_date(std::string_view text);
bool is_uuid(std::string_view text);
// No fractional number anywhere inside (documents kept whole).
void refuse_floats(const core::Json& value, std::string_view what);

class Office {
 public:
  Office(std::string database_url, PoolLimits limits);
  Reply handle(const Request& req);
  Pool& pool() { return pool_; }

 private:
  Pool pool_;
};

// Routes (one function each), grouped by file.
Reply route_health(Ctx&);
Reply route_login(Ctx&);
Reply route_logout(Ctx&);
Reply route_session(Ctx&);
Reply route_users(Ctx&);
Reply route_user_create(Ctx&);
Reply route_organisation(Ctx&);
Reply route_shops(Ctx&);
Reply route_shop_create(Ctx&);
Reply route_branches(Ctx&);
Reply route_branch_create(Ctx&);
Reply route_registers(Ctx&);
Reply route_register_create(Ctx&);
Reply route_enrolment_code(Ctx&);
Reply route_enrol(Ctx&);
Reply route_devices(Ctx&);
Reply route_device_revoke(Ctx&);
Reply route_push(Ctx&);
Reply route_pull(Ctx&);
Reply route_catalogue(Ctx&);
Reply route_prices(Ctx&);
Reply route_settings(Ctx&);
Reply route_staff(Ctx&);
Reply route_orders(Ctx&);
Reply route_order(Ctx&);
Reply route_day_sales(Ctx&);
// The organisation's catalogue lock, taken by every write of what the
// tills pull before it draws its change numbers (catalogue.cpp).
void lock_catalogue_changes(Ctx& ctx);
// Catalogue import and export, bulk price change (catalogue_io.cpp).
Reply route_catalogue_import(Ctx&);
Reply route_catalogue_export(Ctx&);
Reply route_bulk_prices(Ctx&);
// Stock (stock.cpp).
Reply route_stock(Ctx&);
Reply route_stock_ledger(Ctx&);
Reply route_stock_adjustment(Ctx&);
Reply route_stock_transfer(Ctx&);
Reply route_stock_count(Ctx&);
Reply route_stock_low_levels(Ctx&);
// The user who books a write; null for a till.
inline Param caller_user(const Caller& caller) { return caller.user_id.empty() ? Param() : Param(caller.user_id); }
// A count sheet of `branch` ("countedAt"? and "lines" of `body`), booked as
// one movement per product: {"id", "branchId", "countedAt", "lines"}.
core::Json book_count(Ctx& ctx, const std::string& branch, const core::Json& body, const std::string& note);
// The levels of the products that keep stock at the calling till's branch,
// as of now (sent with every pull), at most kTillStockRows of them.
inline constexpr std::size_t kTillStockRows = 5000;
core::Json till_stock(Ctx& ctx);
// Purchases (purchases.cpp).
Reply route_suppliers(Ctx&);
Reply route_supplier_create(Ctx&);
Reply route_purchase_orders(Ctx&);
Reply route_purchase_order_create(Ctx&);
Reply route_purchase_order(Ctx&);
Reply route_purchase_receipt(Ctx&);
Reply route_purchase_return(Ctx&);
Reply route_purchase_order_csv(Ctx&);
// A delivery of a purchase order (its "lines"), booked at `at` (null: now)
// with the product costs moved: the receipt {"id", "lines"}. A till books
// only the orders of its own branch.
core::Json book_delivery(Ctx& ctx, const std::string& order_id, const core::Json& lines,
                         const std::optional<std::string>& at);
// The purchase orders of the calling till's branch still to be received
// (of its last kTillPurchaseOrders), as PurchaseOrder (sent with every pull).
inline constexpr std::size_t kTillPurchaseOrders = 50;
core::Json till_purchase_orders(Ctx& ctx);
// Reports (reports.cpp).
Reply route_report_sales(Ctx&);
Reply route_report_tax(Ctx&);
Reply route_report_tenders(Ctx&);
Reply route_report_refunds(Ctx&);
Reply route_report_discounts(Ctx&);
Reply route_report_shifts(Ctx&);
// The tills' fiscal journals (fiscal.cpp).
Reply route_journal_check(Ctx&);
// Accounting (accounting.cpp).
Reply route_accounting_export(Ctx&);
Reply route_accounting_periods(Ctx&);
Reply route_accounting_close(Ctx&);
// The devices of a branch's kitchen hub (branch_devices.cpp).
Reply route_branch_devices(Ctx&);
Reply route_branch_device_create(Ctx&);
Reply route_branch_device_revoke(Ctx&);
Reply route_device_pair(Ctx&);
Reply route_device_config(Ctx&);
Reply route_hub_register(Ctx&);
// The sales report's statement for a grouping ($1 organisation, $2 shop or
// null, $3 and $4 the first and last day), as the route runs it.
std::optional<std::string> sales_report_sql(std::string_view by);
// The same report summed over every line of the period, whatever the
// grouping (the shape of the product and category groupings).
std::optional<std::string> sales_report_line_sql(std::string_view by);

// One CSV record (RFC 4180, CRLF): fields quoted when they hold a comma, a
// quote or a line break; a text starting = + - @ (not a number) gets a
// leading ' so a spreadsheet does not run it as a formula.
std::string csv_row(const std::vector<std::string>& fields);

// Authentication (auth.cpp): the caller of a request from its cookie or
// bearer credential; nullopt when there is none or it is not valid (the
// refusal for a revoked till is thrown).
std::optional<Caller> session_caller(Ctx& ctx);
std::optional<Caller> device_caller(Ctx& ctx);
// The sign-in and enrolment rate limit: refuses with 429 when `key` had
// its share of attempts in the last 15 minutes; records one more attempt
// (kept even though the request fails).
void check_attempts(Ctx& ctx, const std::string& key);
void record_attempt(Ctx& ctx, const std::string& key);

// Password hashing (Argon2id through libsodium).
std::optional<std::string> hash_password(std::string_view password);
bool check_password(const std::string& hash, std::string_view password);
// Random bytes as Base64url without padding.
std::string random_token(std::size_t bytes);
// SHA-256 of the text as PostgreSQL bytea hex input ("\\x...").
std::string sha256_hex(std::string_view text);

// The command-line action: an organisation with its first owner.
Expected<std::string> create_owner(Connection& db, std::string_view email, std::string_view password,
                                   std::string_view organisation);

}  // namespace vokar::server
