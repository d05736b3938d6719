// What the tills push: their queued writes (orders, refunds, register
// sessions, deliveries received and stock counts) and their restaurant journal, each applied exactly once.
//
// The till's fiscal journal entries ride along ("fiscal"), kept as sent,
// each once per register and seq.
//
// A queue entry is known by (register, entry id): once applied, its
// acknowledgement is kept in sync_entries and a repeated push answers it
// again. Its document is also known by its business key (an order's or a
// refund's clientUuid, a session's key, a journal entry's op_id), so the
// same sale sent under another entry id is not recorded twice either. Each
// entry is checked whole before anything of it is written, and written
// under a savepoint of its own: a refused entry leaves the others standing.
#include "server/fiscal.h"
#include "server/office.h"
#include "server/sync_stock.h"

namespace vokar::server {

using core::Json;

namespace {

// kInsertOrder spells out the same format for itself. The two must stay alike, or a repeated push
// would answer an order's acknowledgement in another form than the first one did.
constexpr const char* kAckTime = "to_char(%s AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

// The column goes into the SQL text as it stands, not as a parameter, so it must be a name fixed
// in the code.
std::string time_of(const char* column) {
  std::string out = kAckTime;
  out.replace(out.find("%s"), 2, column);
  return out;
}

// Returns a reference into `obj`, which must outlive it. An empty list passes, and so does one of
// exactly `cap` items.
const Json& need_array(const Json& obj, std::string_view key, std::size_t cap, std::string_view what) {
  auto found = obj.find(key);
  if (found == obj.end() || !found->is_array()) bad_request(std::string(what) + std::string(key) + " must be a list.");
  if (found->size() > cap) {
    bad_request(std::string(what) + std::string(key) + " holds more than " + std::to_string(cap) + " items.");
  }
  return *found;
}

// A missing member, a value that is not an integer and a negative number get the same refusal; 0
// is accepted.
int64_t need_whole(const Json& obj, std::string_view key, std::string_view what) {
  auto found = obj.find(key);
  auto v = found == obj.end() ? std::nullopt : core::as_int64(*found);
  if (!v || *v < 0) bad_request(std::string(what) + std::string(key) + " must be a whole number.");
  return *v;
}

// Takes a JSON boolean only: neither 1 nor the string "true" passes, and a missing member is
// refused instead of read as false.
bool need_bool(const Json& obj, std::string_view key, std::string_view what) {
  auto found = obj.find(key);
  if (found == obj.end() || !found->is_boolean()) bad_request(std::string(what) + std::string(key) + " must be true or false.");
  return found->get<bool>();
}

std::string text_or_empty(const Json& obj, std::string_view key, std::size_t max) {
  return opt_text(obj, key, max).value_or("");
}

// Turns an absent value into SQL NULL, so that an order without a session, for example, does not
// get an empty session key.
Param opt_param(const std::optional<std::string>& v) { return v ? Param(*v) : Param(std::nullopt); }

// An order document checked member by member; returns its lines,
// payments and taxes as JSON arrays of the checked members.
struct CheckedOrder {
  Json lines = Json::array();
  Json payments = Json::array();
  Json taxes = Json::array();
};

// Copies the known members into new arrays, so nothing unchecked reaches the order tables. It
// checks the form of the amounts and does not compare them with each other or with the order's
// totals. A refusal leaves by exception before any write, which apply_entry depends on.
CheckedOrder check_order(const Json& doc) {
  CheckedOrder out;
  const auto& lines = need_array(doc, "lines", 500, "");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Json& l = lines[i];
    std::string what = "Line " + std::to_string(i + 1) + ": ";
    if (!l.is_object()) bad_request(what + "must be an object.");
    // Decimals stay text until SQL casts them to numeric, so no binary rounding touches them. The
    // member names are those kInsertOrder lists in jsonb_to_recordset; one renamed only here would
    // arrive there as NULL without an error.
    out.lines.push_back(Json{{"id", need_text(l, "id", 64)},
                             {"productId", need_text(l, "productId", 64)},
                             {"name", need_text(l, "name", 200)},
                             {"quantity", need_decimal(l, "quantity", what)},
                             {"unit", text_or_empty(l, "unit", 20)},
                             {"unitPrice", need_decimal(l, "unitPrice", what)},
                             {"amount", need_decimal(l, "amount", what)},
                             {"discount", need_decimal(l, "discount", what)},
                             {"orderShare", need_decimal(l, "orderShare", what)},
                             {"net", need_decimal(l, "net", what)},
                             {"taxRate", need_decimal(l, "taxRate", what)},
                             {"note", text_or_empty(l, "note", 500)}});
  }
  const auto& payments = need_array(doc, "payments", 50, "");
  for (std::size_t i = 0; i < payments.size(); ++i) {
    const Json& p = payments[i];
    std::string what = "Payment " + std::to_string(i + 1) + ": ";
    if (!p.is_object()) bad_request(what + "must be an object.");
    // A payment that does not say what was handed over counts as paid exactly: an amount of 12.50
    // with no tendered is kept as tendered 12.50 and change 0.
    out.payments.push_back(Json{{"method", need_text(p, "method", 40)},
                                {"amount", need_decimal(p, "amount", what)},
                                {"tendered", opt_decimal(p, "tendered", what).value_or(need_decimal(p, "amount", what))},
                                {"change", opt_decimal(p, "change", what).value_or("0")},
                                {"label", text_or_empty(p, "label", 120)}});
  }
  const auto& taxes = need_array(doc, "taxes", 50, "");
  for (std::size_t i = 0; i < taxes.size(); ++i) {
    const Json& t = taxes[i];
    std::string what = "Tax " + std::to_string(i + 1) + ": ";
    if (!t.is_object()) bad_request(what + "must be an object.");
    out.taxes.push_back(Json{{"rate", need_decimal(t, "rate", what)},
                             {"base", need_decimal(t, "base", what)},
                             {"tax", need_decimal(t, "tax", what)}});
  }
  return out;
}

// One statement: the order with the sums of its lines, its lines, payments
// and taxes; nothing when an order with this clientUuid is already there.
constexpr const char* kInsertOrder = R"SQL(
WITH o AS (
  INSERT INTO orders (organisation_id, shop_id, branch_id, register_id, client_uuid, offline_ref, receipt_no, status,
                      created_at, tax_inclusive, subtotal, discount_total, tax_total, total, tip, paid_total,
                      balance_due, change, note, session_key, cashier, line_count, line_quantity, line_sales,
                      line_net)
  SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,
         count(*), coalesce(sum(x.quantity::numeric), 0), coalesce(sum(x.net::numeric), 0),
         coalesce(sum(round(CASE WHEN $10::boolean THEN x.net::numeric * 100 / (100 + x."taxRate"::numeric)
                                 ELSE x.net::numeric END, 2)), 0)
  FROM jsonb_to_recordset($22::jsonb) AS x(quantity text, net text, "taxRate" text)
  ON CONFLICT (organisation_id, client_uuid) DO NOTHING
  RETURNING id),
l AS (
  INSERT INTO order_lines (order_id, position, line_id, product_id, name, quantity, unit, unit_price, amount,
                           discount, order_share, net, tax_rate, note)
  SELECT o.id, x.ord - 1, x.id, x."productId", x.name, x.quantity::numeric, x.unit, x."unitPrice"::numeric,
         x.amount::numeric, x.discount::numeric, x."orderShare"::numeric, x.net::numeric, x."taxRate"::numeric, x.note
  FROM o, ROWS FROM (jsonb_to_recordset($22::jsonb) AS (id text, "productId" text, name text, quantity text,
       unit text, "unitPrice" text, amount text, discount text, "orderShare" text, net text, "taxRate" text,
       note text)) WITH ORDINALITY AS x(id, "productId", name, quantity, unit, "unitPrice", amount, discount,
       "orderShare", net, "taxRate", note, ord)),
p AS (
  INSERT INTO order_payments (order_id, position, method, amount, tendered, change, label)
  SELECT o.id, x.ord - 1, x.method, x.amount::numeric, x.tendered::numeric, x.change::numeric, x.label
  FROM o, ROWS FROM (jsonb_to_recordset($23::jsonb) AS (method text, amount text, tendered text, change text,
       label text)) WITH ORDINALITY AS x(method, amount, tendered, change, label, ord)),
t AS (
  INSERT INTO order_taxes (order_id, position, rate, base, tax)
  SELECT o.id, x.ord - 1, x.rate::numeric, x.base::numeric, x.tax::numeric
  FROM o, ROWS FROM (jsonb_to_recordset($24::jsonb) AS (rate text, base text, tax text))
       WITH ORDINALITY AS x(rate, base, tax, ord)),
s AS (
  INSERT INTO sync_entries (register_id, entry_id, organisation_id, shop_id, seq, kind, business_key, server_id)
  SELECT $4, $25, $1, $2, $26::bigint, 'order.create', $5, o.id FROM o
  ON CONFLICT (register_id, entry_id) DO NOTHING
  RETURNING acked_at)
SELECT o.id, (SELECT to_char(acked_at AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') FROM s) FROM o
)SQL";

// What applying one document yields: the key that identifies it in the till's terms and the id of
// its row on the server. apply_batch stores both in sync_entries and answers with them.
struct Applied {
  std::string business_key;
  std::string server_id;
  // Set when the entry's record was written with the document.
  std::optional<std::string> acked_at;
};

// A new order is written with its queue-entry record in one statement.
Applied apply_order(Ctx& ctx, const Json& doc, const std::string& entry_id, int64_t seq) {
  std::string client_uuid = need_text(doc, "clientUuid", 64);
  if (client_uuid.empty()) bad_request("clientUuid must not be empty.");
  CheckedOrder checked = check_order(doc);
  std::string created_at = need_time(doc, "createdAt", "");
  // The order of these values is that of $1 to $26 in kInsertOrder, so a new one has to be placed
  // in both. The members are checked while the list is being built, so a refusal still comes
  // before the first write.
  Params params{ctx.caller.organisation_id,
                ctx.caller.shop_id,
                ctx.caller.branch_id,
                ctx.caller.register_id,
                client_uuid,
                need_text(doc, "offlineRef", 40),
                std::to_string(need_whole(doc, "receiptNo", "")),
                opt_text(doc, "status", 20).value_or("completed"),
                created_at,
                need_bool(doc, "taxInclusive", "") ? "true" : "false",
                need_decimal(doc, "subtotal", ""),
                need_decimal(doc, "discountTotal", ""),
                need_decimal(doc, "taxTotal", ""),
                need_decimal(doc, "total", ""),
                opt_decimal(doc, "tip", "").value_or("0"),
                need_decimal(doc, "paidTotal", ""),
                opt_decimal(doc, "balanceDue", "").value_or("0"),
                opt_decimal(doc, "change", "").value_or("0"),
                text_or_empty(doc, "note", 2000),
                opt_param(opt_text(doc, "sessionKey", 200)),
                opt_param(opt_text(doc, "cashier", 200)),
                core::write_json(checked.lines),
                core::write_json(checked.payments),
                core::write_json(checked.taxes),
                entry_id,
                std::to_string(seq)};
  // The lines, payments, taxes and entry record all select from the inserted order, so if its
  // clientUuid already exists none of them is written and no row comes back. In line_net, tax is
  // taken out per line and rounded before summing: a net of 119 at 19 percent gives 100.00 when
  // prices include tax, and stays 119 otherwise.
  auto rows = ctx.sql(kInsertOrder, params);
  // The second column is null when this register already has a record under the same entry id.
  // acked_at then stays unset, and apply_batch goes on to look that record up.
  if (!rows.empty()) return {client_uuid, rows.text(0, 0), rows.maybe(0, 1)};
  // The order was stored earlier under another entry id. Its row is left unchanged and its id
  // returned; with acked_at unset, apply_batch still writes a record for the present entry, so the
  // till gets its acknowledgement.
  rows = ctx.sql("SELECT id FROM orders WHERE organisation_id = $1 AND client_uuid = $2",
                 {ctx.caller.organisation_id, client_uuid});
  return {client_uuid, rows.text(0, 0), std::nullopt};
}

// Checks the lines and payments for form but does not split them into tables: the document is
// stored whole as JSON, with a few members repeated as columns. The values read inside the loops
// are dropped on purpose, since only the refusal matters there.
Applied apply_refund(Ctx& ctx, const Json& doc) {
  std::string client_uuid = need_text(doc, "clientUuid", 64);
  std::string order_uuid = need_text(doc, "orderClientUuid", 64);
  if (client_uuid.empty() || order_uuid.empty()) bad_request("clientUuid and orderClientUuid must not be empty.");
  std::string created_at = need_time(doc, "createdAt", "");
  std::string total = need_decimal(doc, "total", "");
  const auto& lines = need_array(doc, "lines", 500, "");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string what = "Line " + std::to_string(i + 1) + ": ";
    if (!lines[i].is_object()) bad_request(what + "must be an object.");
    (void)need_text(lines[i], "lineId", 64);
    (void)need_decimal(lines[i], "quantity", what);
    (void)need_decimal(lines[i], "amount", what);
  }
  const auto& payments = need_array(doc, "payments", 50, "");
  for (std::size_t i = 0; i < payments.size(); ++i) {
    std::string what = "Payment " + std::to_string(i + 1) + ": ";
    if (!payments[i].is_object()) bad_request(what + "must be an object.");
    (void)need_text(payments[i], "method", 40);
    (void)need_decimal(payments[i], "amount", what);
  }
  // The order is looked up by its clientUuid within the organisation. If it has not arrived,
  // order_id becomes NULL and the refund is stored all the same, with order_client_uuid still
  // naming the order.
  auto rows = ctx.sql(
      "INSERT INTO refunds (organisation_id, shop_id, register_id, client_uuid, order_client_uuid, order_id, "
      "created_at, reason, total, doc) VALUES ($1, $2, $3, $4, $5, (SELECT id FROM orders WHERE organisation_id = $1 "
      "AND client_uuid = $5), $6, $7, $8, $9::jsonb) ON CONFLICT (organisation_id, client_uuid) DO NOTHING RETURNING id",
      {ctx.caller.organisation_id, ctx.caller.shop_id, ctx.caller.register_id, client_uuid, order_uuid, created_at,
       text_or_empty(doc, "reason", 500), total, core::write_json(doc)});
  // A refund with this clientUuid is already stored, so the conflict returned no row. The stored
  // one stays as it is and its id is answered.
  if (rows.empty()) {
    rows = ctx.sql("SELECT id FROM refunds WHERE organisation_id = $1 AND client_uuid = $2",
                   {ctx.caller.organisation_id, client_uuid});
  }
  return {client_uuid, rows.text(0, 0), std::nullopt};
}

// A session is written again as it changes, for instance first open and then closed, so unlike
// orders and refunds it is updated in place. The entry's seq decides which write is the newer.
Applied apply_session(Ctx& ctx, const Json& doc, int64_t seq) {
  std::string key = need_text(doc, "key", 200);
  if (key.empty()) bad_request("key must not be empty.");
  std::string status = need_text(doc, "status", 20);
  if (status != "open" && status != "closed") bad_request("status must be \"open\" or \"closed\".");
  std::string opened_at = need_time(doc, "openedAt", "");
  std::optional<std::string> closed_at;
  if (doc.contains("closedAt") && !doc["closedAt"].is_null()) closed_at = need_time(doc, "closedAt", "");
  const auto& movements = need_array(doc, "movements", 1000, "");
  // The movements are checked before the session row is written but stored after it, because their
  // rows need its id.
  Json checked = Json::array();
  for (std::size_t i = 0; i < movements.size(); ++i) {
    const Json& m = movements[i];
    std::string what = "Cash movement " + std::to_string(i + 1) + ": ";
    if (!m.is_object()) bad_request(what + "must be an object.");
    std::string kind = need_text(m, "kind", 10);
    if (kind != "in" && kind != "out") bad_request(what + "kind must be \"in\" or \"out\".");
    checked.push_back(Json{{"kind", kind},
                           {"amount", need_decimal(m, "amount", what)},
                           {"reason", text_or_empty(m, "reason", 200)},
                           {"at", need_time(m, "at", what)}});
  }
  auto z = doc.find("zNo");
  std::optional<std::string> z_no;
  // Absent and null both become NULL, which keeps a session without a number apart from one
  // numbered 0.
  if (z != doc.end() && !z->is_null()) z_no = std::to_string(need_whole(doc, "zNo", ""));
  // A later write of the same session replaces an earlier one; an earlier
  // one arriving late changes nothing.
  auto rows = ctx.sql(
      "INSERT INTO register_sessions (organisation_id, shop_id, register_id, session_key, seq, status, opened_at, "
      "closed_at, opening_float, counted, expected, difference, z_no, doc) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14::jsonb) "
      "ON CONFLICT (register_id, session_key) DO UPDATE SET seq = excluded.seq, status = excluded.status, "
      "opened_at = excluded.opened_at, closed_at = excluded.closed_at, opening_float = excluded.opening_float, "
      "counted = excluded.counted, expected = excluded.expected, difference = excluded.difference, "
      "z_no = excluded.z_no, doc = excluded.doc WHERE register_sessions.seq < excluded.seq RETURNING id",
      {ctx.caller.organisation_id, ctx.caller.shop_id, ctx.caller.register_id, key, std::to_string(seq), status,
       opened_at, opt_param(closed_at), need_decimal(doc, "openingFloat", ""),
       opt_param(opt_decimal(doc, "counted", "")), opt_param(opt_decimal(doc, "expected", "")),
       opt_param(opt_decimal(doc, "difference", "")), opt_param(z_no), core::write_json(doc)});
  // A row comes back for a new session and for an update that was let through. With seq 7 stored,
  // an arriving 5 fails the WHERE, returns nothing, and leaves both the session and its cash
  // movements alone.
  if (!rows.empty()) {
    // The document carries the full list of movements, so the old rows go first; adding the new
    // list to them would record the earlier movements twice.
    ctx.sql("DELETE FROM cash_movements WHERE session_id = $1", {rows.text(0, 0)});
    ctx.sql(
        "INSERT INTO cash_movements (session_id, position, kind, amount, reason, at) "
        "SELECT $1, x.ord - 1, x.kind, x.amount::numeric, x.reason, x.at::timestamptz "
        "FROM ROWS FROM (jsonb_to_recordset($2::jsonb) AS (kind text, amount text, reason text, at text)) "
        "WITH ORDINALITY AS x(kind, amount, reason, at, ord)",
        {rows.text(0, 0), core::write_json(checked)});
  } else {
    // A late write still has to be acknowledged, or the till would keep sending it, so the id of
    // the session that stands is fetched.
    rows = ctx.sql("SELECT id FROM register_sessions WHERE register_id = $1 AND session_key = $2",
                   {ctx.caller.register_id, key});
  }
  // The seq makes the key differ for each write of one session: key "a" at seq 12 gives "a#12".
  // id_map_key takes this ending off again.
  return {key + "#" + std::to_string(seq), rows.text(0, 0), std::nullopt};
}

// Builds the name under which the till finds the server's id. The last line serves session.put: it
// cuts at the last '#', so a session key that itself contains one survives, and "a#b#12" becomes
// "registerSession:a#b".
std::string id_map_key(const std::string& kind, const std::string& business_key) {
  if (kind == "order.create") return "order:" + business_key;
  if (kind == "refund.create") return "refund:" + business_key;
  if (kind == "delivery.receive") return "delivery:" + business_key;
  if (kind == "stock.count") return "count:" + business_key;
  return "registerSession:" + business_key.substr(0, business_key.rfind('#'));
}

// A database error inside an entry written without a savepoint: the
// transaction is lost, and the batch is applied again with savepoints.
struct NeedSavepoints {};

// Runs one entry's `fn`. Every refusal comes before the entry's first
// write (the entries are checked whole first), so without a savepoint a
// refused entry has written nothing; a database error, which may come
// after writes, asks for the batch again with a savepoint per entry. With
// savepoints, a database error that is not the database going away rolls
// back this entry alone and becomes its sentence.
template <class Fn>
std::optional<std::string> apply_entry(Ctx& ctx, bool savepoints, Fn&& fn) {
  // The cheap path, sparing two statements per entry. It is sound only as long as `fn` makes its
  // refusals before its first write, because nothing is rolled back here when one is caught.
  if (!savepoints) {
    try {
      fn();
      return std::nullopt;
    } catch (const Refusal& r) {
      return r.message;
    } catch (const DbFailure& f) {
      // With the database gone, neither a savepoint nor a second run can help, so the failure goes
      // up to the caller.
      if (f.error.unavailable) throw;
      throw NeedSavepoints{};
    }
  }
  // After an error PostgreSQL refuses further statements in the transaction until it is rolled
  // back to a savepoint. This one therefore has to be set before `fn` touches the database.
  ctx.sql("SAVEPOINT entry");
  try {
    fn();
    ctx.sql("RELEASE SAVEPOINT entry");
    return std::nullopt;
  } catch (const Refusal& r) {
    // Rolling back to a savepoint does not remove it. The next entry sets one of the same name,
    // which hides this one, and the end of the transaction clears them away.
    ctx.sql("ROLLBACK TO SAVEPOINT entry");
    return r.message;
  } catch (const DbFailure& f) {
    if (f.error.unavailable) throw;
    ctx.sql("ROLLBACK TO SAVEPOINT entry");
    return "The server could not store this entry: " + f.error.message;
  }
}

// Declared ahead because route_push calls it before its definition. Both unnamed blocks in this
// source are the same namespace, so the definition further down is this function.
Reply apply_batch(Ctx& ctx, const Json& entries, const Json& journal, const Json& fiscal,
                  const std::vector<std::string>& ids, bool savepoints);

}  // namespace

// Refuses a malformed batch as a whole, then applies it optimistically without savepoints, and
// once more with them if the database reports an error. Faults inside a single document do not end
// the push; they come back as that entry's result.
Reply route_push(Ctx& ctx) {
  Json body = ctx.body();
  Json no_list = Json::array();
  // An absent list is treated as empty. no_list is a named variable because these are references,
  // which need something that lives as long as they do.
  const Json& entries = body.contains("entries") ? need_array(body, "entries", kPushEntryCap, "") : no_list;
  const Json& journal = body.contains("journal") ? need_array(body, "journal", kPushJournalCap, "") : no_list;
  // This list does not go through need_array; check_fiscal_batch looks at it next, before anything
  // is written.
  const Json& fiscal = body.contains("fiscal") ? body["fiscal"] : no_list;
  check_fiscal_batch(fiscal);
  // The batch's shape is checked first: a batch the till did not build is
  // refused whole.
  int64_t last_seq = -1;
  std::vector<std::string> ids;
  for (const auto& e : entries) {
    if (!e.is_object()) bad_request("Every entry must be an object.");
    std::string id = need_text(e, "id", 200);
    if (id.empty()) bad_request("An entry's id must not be empty.");
    int64_t seq = need_whole(e, "seq", "");
    // Starting from -1 lets a seq of 0 through. Gaps are fine, so 3, 4, 9 passes, while 3, 4, 4 is
    // refused. The order matters for sessions, whose later writes replace earlier ones.
    if (seq <= last_seq) bad_request("The entries must come in seq order, each seq once.");
    last_seq = seq;
    ids.push_back(id);
  }
  // Only op_id is required at this stage, since without it a result could not be matched to its
  // entry. The other members are checked later and fail just their own entry.
  for (const auto& j : journal) {
    if (!j.is_object()) bad_request("Every journal entry must be an object.");
    (void)need_text(j, "op_id", 200);
  }

  try {
    return apply_batch(ctx, entries, journal, fiscal, ids, false);
  } catch (const NeedSavepoints&) {
    // The failed transaction takes with it the entries already applied in the first run, so the
    // second starts from the beginning in a new one. The answer lists are local to apply_batch, so
    // nothing of the first run leaks into the reply.
    ctx.sql("ROLLBACK");
    ctx.sql("BEGIN");
    return apply_batch(ctx, entries, journal, fiscal, ids, true);
  }
}

namespace {

// Relies on the checks in route_push: the ids, seqs and op_ids are read here without testing them
// again. Entries are handled in the order sent, then the journal, then the fiscal entries, and the
// results keep the order of the lists.
Reply apply_batch(Ctx& ctx, const Json& entries, const Json& journal, const Json& fiscal,
                  const std::vector<std::string>& ids, bool savepoints) {
  // The entries of this batch already applied, with their acknowledgements.
  Json known = Json::object();
  {
    // One query for the whole batch gives an object from entry id to [server_id, acked_at, kind,
    // business_key]. With no match the aggregate is NULL, which coalesce turns into an empty
    // object. A refused entry has no record, so it is tried afresh on the next push.
    auto rows = ctx.sql("SELECT coalesce(jsonb_object_agg(entry_id, jsonb_build_array(server_id, " +
                            time_of("acked_at") +
                            ", kind, business_key)), '{}')::text FROM sync_entries "
                            "WHERE register_id = $1 AND entry_id IN (SELECT jsonb_array_elements_text($2::jsonb))",
                        {ctx.caller.register_id, core::write_json(Json(ids))});
    auto parsed = core::parse_json(rows.text(0, 0));
    if (parsed) known = std::move(*parsed);
  }

  Json results = Json::array();
  Json id_map = Json::array();
  Json acks = Json::array();
  for (const auto& e : entries) {
    std::string id = e["id"].get<std::string>();
    int64_t seq = *core::as_int64(e["seq"]);
    // Puts one success into three lists: results and acks go by the entry id, idMap by the
    // document's business key. Repeated and newly applied entries both pass through here, so they
    // are answered in the same form.
    auto done = [&](const std::string& kind, const std::string& business_key, const std::string& server_id,
                    const std::string& acked_at) {
      results.push_back(Json{{"id", id}, {"seq", seq}, {"status", "done"}, {"serverId", server_id}, {"ackedAt", acked_at}});
      id_map.push_back(Json{{"key", id_map_key(kind, business_key)}, {"serverId", server_id}, {"shopId", ctx.caller.shop_id}});
      acks.push_back(Json{{"key", id}, {"shopId", ctx.caller.shop_id}, {"ackedAt", acked_at}, {"serverId", server_id}});
    };
    // The indexes follow the order of the array built in the query above. A known entry is
    // answered from its record and its document is not read again, even if it differs from the
    // first one.
    if (auto k = known.find(id); k != known.end() && k->is_array() && k->size() == 4) {
      done((*k)[2].get<std::string>(), (*k)[3].get<std::string>(), (*k)[0].get<std::string>(), (*k)[1].get<std::string>());
      continue;
    }
    // These are declared outside the lambda because `done` needs them after apply_entry returns.
    // After a failure they may be half filled, and they are not used then.
    std::string kind;
    Applied applied;
    std::string acked_at;
    auto failure = apply_entry(ctx, savepoints, [&] {
      // Read inside apply_entry so that a missing or unknown kind fails this entry alone and not
      // the batch.
      kind = need_text(e, "kind", 40);
      auto doc_it = e.find("doc");
      if (doc_it == e.end() || !doc_it->is_object()) bad_request("The entry has no document (\"doc\").");
      refuse_floats(*doc_it, "The document");
      if (kind == "order.create") {
        applied = apply_order(ctx, *doc_it, id, seq);
      } else if (kind == "refund.create") {
        applied = apply_refund(ctx, *doc_it);
      } else if (kind == "session.put") {
        applied = apply_session(ctx, *doc_it, seq);
      } else if (kind == "delivery.receive") {
        auto booked = push_delivery(ctx, *doc_it);
        applied = {booked.client_uuid, booked.server_id, std::nullopt};
      } else if (kind == "stock.count") {
        auto booked = push_count(ctx, *doc_it);
        applied = {booked.client_uuid, booked.server_id, std::nullopt};
      } else {
        bad_request("This server does not know entries of the kind \"" + kind.substr(0, 40) + "\".");
      }
      // The order's statement has already written the record, so a second insert would only run
      // into the first. Other kinds, and an order that was already stored, carry on below.
      if (applied.acked_at) {
        acked_at = *applied.acked_at;
        return;
      }
      // Written in the same transaction as the document, so the two are committed together or not
      // at all. A record without its document would make later pushes report a success that never
      // happened.
      auto rows = ctx.sql(
          "INSERT INTO sync_entries (register_id, entry_id, organisation_id, shop_id, seq, kind, business_key, "
          "server_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (register_id, entry_id) DO NOTHING "
          "RETURNING " + time_of("acked_at"),
          {ctx.caller.register_id, id, ctx.caller.organisation_id, ctx.caller.shop_id, std::to_string(seq), kind,
           applied.business_key, applied.server_id});
      if (rows.empty()) {
        // Pushed at the same moment through another connection: its
        // acknowledgement stands.
        rows = ctx.sql("SELECT " + time_of("acked_at") + ", server_id::text, business_key FROM sync_entries WHERE "
                           "register_id = $1 AND entry_id = $2",
                       {ctx.caller.register_id, id});
        // The stored record's id and key replace those just obtained, so every push of this entry
        // id gets one answer. The same happens when a batch holds an id twice, because `known` was
        // read before the loop.
        applied.server_id = rows.text(0, 1);
        applied.business_key = rows.text(0, 2);
      }
      acked_at = rows.text(0, 0);
    });
    // A failed entry goes into results only, without an acknowledgement or an id mapping, and the
    // loop carries on with the next one.
    if (failure) {
      results.push_back(Json{{"id", id}, {"seq", seq}, {"status", "failed"}, {"message", *failure}});
    } else {
      done(kind, applied.business_key, applied.server_id, acked_at);
    }
  }

  // There is no lookup of known entries beforehand: the unique op_id does that work during the
  // insert. It is unique within the organisation, while queue entries are told apart per register.
  Json journal_results = Json::array();
  for (const auto& j : journal) {
    std::string op_id = j["op_id"].get<std::string>();
    std::string acked_at;
    auto failure = apply_entry(ctx, savepoints, [&] {
      refuse_floats(j, "The journal entry");
      std::string type = need_text(j, "type", 60);
      std::string created_at = need_time(j, "createdAt", "");
      auto seq_it = j.find("device_seq");
      std::optional<std::string> device_seq;
      // device_seq may be missing or null and is then stored as NULL; when present it must be a
      // whole number, or the entry is refused.
      if (seq_it != j.end() && !seq_it->is_null()) device_seq = std::to_string(need_whole(j, "device_seq", ""));
      auto rows = ctx.sql(
          "INSERT INTO journal (organisation_id, shop_id, register_id, op_id, type, ticket_cid, created_at, device_seq, "
          "doc) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb) ON CONFLICT (organisation_id, op_id) DO NOTHING "
          "RETURNING " + time_of("acked_at"),
          {ctx.caller.organisation_id, ctx.caller.shop_id, ctx.caller.register_id, op_id, type,
           opt_param(opt_text(j, "ticket_cid", 200)), created_at, opt_param(device_seq), core::write_json(j)});
      // The op_id is already there, so the stored entry is kept and its original time is answered.
      // A repeated push thus sees the same acknowledgement as the first.
      if (rows.empty()) {
        rows = ctx.sql("SELECT " + time_of("acked_at") + " FROM journal WHERE organisation_id = $1 AND op_id = $2",
                       {ctx.caller.organisation_id, op_id});
      }
      acked_at = rows.text(0, 0);
    });
    if (failure) {
      journal_results.push_back(Json{{"op_id", op_id}, {"status", "failed"}, {"message", *failure}});
    } else {
      journal_results.push_back(Json{{"op_id", op_id}, {"status", "done"}, {"ackedAt", acked_at}});
    }
  }
  Json out{{"results", results}, {"journal", journal_results}, {"idMap", id_map}, {"acks", acks}};
  // Runs after the two loops and outside apply_entry, so no savepoint set there covers it. The
  // member appears in the answer only when the till sent fiscal entries.
  if (!fiscal.empty()) out["fiscal"] = apply_fiscal_batch(ctx, fiscal);
  // The status is 200 even if every entry failed, so the till has to read the status of each
  // result to know what it may drop from its queue.
  return json_reply(200, out);
}

}  // namespace

}  // namespace vokar::server
