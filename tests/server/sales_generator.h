// A generated set of sales, written straight into the order tables with
// generate_series (bounded: one statement per table): `orders` orders over
// the year 2026 spread across the given registers, one to three lines each
// of 20 products in 4 categories at tax rates 5.5, 10 and 20 %, every tenth
// line with a discount and every 15th order with a discount of the whole
// order on its first line, one payment each (cash or card), and a refund
// of one item of every 50th order (every fourth of them a void). Each
// register has one session a day of its shop, the last one still open,
// with cash in and out and now and then a counted difference. Shops whose
// prices are without tax get their tax on top. Products p0..p19; costs
// known for the even ones.
#pragma once

#include <string>

#include "core/json.h"

namespace vokar::server::testing {

// Fills the order tables with a year of made-up sales for load-like tests, by arithmetic on the
// order number, so the same arguments give the same amounts each time. generate_sales turns the
// tills into JSON and runs the statements of kGenerateSales one after another. Orders go in first
// with zero totals; lines are derived from them, taxes from the lines, and only then are the
// totals set. Payments copy those totals, sessions add up the cash payments, and cash movements
// hang on the sessions, so the order of the statements is fixed. Between statements nothing is
// shared but the rows, found again by organisation and the 'gen-' or 'day-' prefix.
struct GeneratedTill {
  std::string shop_id, branch_id, register_id;
};

// Statements to run in order with the parameters ($1 organisation, $2 the
// tills as JSON [{"shop","branch","register"}], $3 the number of orders).
inline const char* const kGenerateSales[] = {
    R"SQL(
INSERT INTO catalogue_items (organisation_id, kind, item_id, doc)
SELECT $1::uuid, 'products', 'p' || k,
       jsonb_build_object('id', 'p' || k, 'name', 'Product ' || k, 'categoryId', 'c' || (k % 4), 'trackStock', true)
FROM generate_series(0, 19) k
UNION ALL
SELECT $1::uuid, 'categories', 'c' || k, jsonb_build_object('id', 'c' || k, 'name', 'Category ' || k)
FROM generate_series(0, 3) k)SQL",
    R"SQL(
INSERT INTO product_costs (organisation_id, product_id, cost, from_at)
SELECT $1::uuid, 'p' || k, 0.40 + k * 0.10, '2025-12-01T00:00:00Z' FROM generate_series(0, 19, 2) k)SQL",
    R"SQL(
WITH tills AS (
  SELECT (t->>'shop')::uuid AS shop_id, (t->>'branch')::uuid AS branch_id, (t->>'register')::uuid AS register_id,
         (ord - 1)::int AS n
  FROM jsonb_array_elements($2::jsonb) WITH ORDINALITY AS x(t, ord))
INSERT INTO orders (organisation_id, shop_id, branch_id, register_id, client_uuid, offline_ref, receipt_no, status,
                    created_at, tax_inclusive, subtotal, discount_total, tax_total, total, tip, paid_total,
                    balance_due, change, cashier, session_key, line_count, line_quantity, line_sales, line_net)
SELECT $1::uuid, t.shop_id, t.branch_id, t.register_id, 'gen-' || i, 'G-' || i, i, 'completed', at,
       s.name NOT LIKE '%net prices%', 0, 0, 0, 0, 0, 0, 0, 0, 'Cashier ' || (i % 5),
       'day-' || to_char(at AT TIME ZONE s.timezone, 'YYYY-MM-DD'), 0, 0, 0, 0
FROM generate_series(1, $3::int) i
CROSS JOIN LATERAL (SELECT timestamptz '2026-01-01T00:00:00Z' + ((i::float8 * 31535999.0 / $3::int) * interval '1 second') AS at) a
JOIN tills t ON t.n = i % (SELECT count(*) FROM tills)
JOIN shops s ON s.id = t.shop_id)SQL",
    R"SQL(
INSERT INTO order_lines (order_id, position, line_id, product_id, name, quantity, unit, unit_price, amount, discount,
                         order_share, net, tax_rate, note)
SELECT o.id, k, 'l' || k, 'p' || p, 'Product ' || p, q, 'pcs', price, q * price, d, share, q * price - d - share,
       CASE p % 3 WHEN 0 THEN 5.5 WHEN 1 THEN 10 ELSE 20 END, ''
FROM orders o
CROSS JOIN LATERAL generate_series(0, (o.receipt_no % 3)::int) k
CROSS JOIN LATERAL (SELECT ((o.receipt_no * 7 + k * 3) % 20)::int AS p, (1 + (o.receipt_no + k) % 3)::numeric AS q) a
CROSS JOIN LATERAL (SELECT 1.50 + a.p * 0.25 AS price,
                           CASE WHEN (o.receipt_no + k) % 10 = 0 THEN 0.50 ELSE 0 END AS d,
                           CASE WHEN o.receipt_no % 15 = 0 AND k = 0 THEN 0.20 ELSE 0 END AS share) b
WHERE o.organisation_id = $1::uuid AND o.client_uuid LIKE 'gen-%' AND $2::text IS NOT NULL AND $3::int > 0)SQL",
    R"SQL(
INSERT INTO order_taxes (order_id, position, rate, base, tax)
SELECT o.id, (row_number() OVER (PARTITION BY o.id ORDER BY l.tax_rate) - 1)::int, l.tax_rate, sum(l.net),
       CASE WHEN o.tax_inclusive THEN round(sum(l.net) * l.tax_rate / (100 + l.tax_rate), 2)
            ELSE round(sum(l.net) * l.tax_rate / 100, 2) END
FROM orders o JOIN order_lines l ON l.order_id = o.id
WHERE o.organisation_id = $1::uuid AND o.client_uuid LIKE 'gen-%' AND $2::text IS NOT NULL AND $3::int > 0
GROUP BY o.id, o.tax_inclusive, l.tax_rate)SQL",
    R"SQL(
UPDATE orders o SET subtotal = x.amount, discount_total = x.discount, tax_total = x.tax,
       total = CASE WHEN o.tax_inclusive THEN x.net ELSE x.net + x.tax END,
       paid_total = CASE WHEN o.tax_inclusive THEN x.net ELSE x.net + x.tax END,
       line_count = x.n, line_quantity = x.quantity, line_sales = x.net, line_net = x.net_ex
FROM (SELECT l.order_id, sum(l.amount) AS amount, sum(l.discount + l.order_share) AS discount, sum(l.net) AS net,
             max(tx.tax) AS tax, count(*)::int AS n, sum(l.quantity) AS quantity,
             sum(round(CASE WHEN oo.tax_inclusive THEN l.net * 100 / (100 + l.tax_rate) ELSE l.net END, 2)) AS net_ex
      FROM order_lines l JOIN orders oo ON oo.id = l.order_id
      JOIN (SELECT order_id, sum(tax) AS tax FROM order_taxes GROUP BY order_id) tx ON tx.order_id = l.order_id
      WHERE oo.organisation_id = $1::uuid AND oo.client_uuid LIKE 'gen-%' GROUP BY l.order_id) x
WHERE o.id = x.order_id AND $2::text IS NOT NULL AND $3::int > 0)SQL",
    R"SQL(
INSERT INTO order_payments (order_id, position, method, amount, tendered, change, label)
SELECT o.id, 0, CASE WHEN o.receipt_no % 2 = 0 THEN 'cash' ELSE 'card' END, o.total, o.total, 0, ''
FROM orders o WHERE o.organisation_id = $1::uuid AND o.client_uuid LIKE 'gen-%' AND $2::text IS NOT NULL
AND $3::int > 0)SQL",
    R"SQL(
INSERT INTO refunds (organisation_id, shop_id, register_id, client_uuid, order_client_uuid, order_id, created_at,
                     reason, total, doc)
SELECT o.organisation_id, o.shop_id, o.register_id, 'gen-refund-' || o.receipt_no, o.client_uuid, o.id,
       o.created_at + interval '20 minutes', 'generated', l.unit_price,
       jsonb_build_object('kind', CASE WHEN o.receipt_no % 200 = 0 THEN 'void' ELSE 'refund' END, 'lines', jsonb_build_array(jsonb_build_object('lineId', l.line_id, 'quantity', '1',
                                                                        'amount', l.unit_price::text)))
FROM orders o JOIN order_lines l ON l.order_id = o.id AND l.position = 0
WHERE o.organisation_id = $1::uuid AND o.client_uuid LIKE 'gen-%' AND o.receipt_no % 50 = 0
AND $2::text IS NOT NULL AND $3::int > 0)SQL",
    R"SQL(
WITH days AS (
  SELECT o.shop_id, o.register_id, o.session_key, min(o.created_at) AS first_at, max(o.created_at) AS last_at,
         coalesce(sum(y.amount) FILTER (WHERE y.method = 'cash'), 0) AS cash,
         row_number() OVER (PARTITION BY o.register_id ORDER BY min(o.created_at)) AS z,
         count(*) OVER (PARTITION BY o.register_id) AS sessions
  FROM orders o JOIN order_payments y ON y.order_id = o.id
  WHERE o.organisation_id = $1::uuid AND o.client_uuid LIKE 'gen-%' AND $2::text IS NOT NULL AND $3::int > 0
  GROUP BY o.shop_id, o.register_id, o.session_key),
x AS (
  SELECT d.*, (z = sessions) AS open, 100 + d.cash + CASE WHEN z % 3 = 0 THEN 20 - 35.50 ELSE 0 END AS expected,
         CASE WHEN z % 7 = 0 THEN -1.50 WHEN z % 11 = 0 THEN 2.00 ELSE 0 END AS off
  FROM days d)
INSERT INTO register_sessions (organisation_id, shop_id, register_id, session_key, seq, status, opened_at, closed_at,
                               opening_float, counted, expected, difference, z_no, doc)
SELECT $1::uuid, shop_id, register_id, session_key, z, CASE WHEN open THEN 'open' ELSE 'closed' END,
       first_at - interval '30 minutes', CASE WHEN open THEN NULL ELSE last_at + interval '30 minutes' END, 100,
       CASE WHEN open THEN NULL ELSE expected + off END, CASE WHEN open THEN NULL ELSE expected END,
       CASE WHEN open THEN NULL ELSE off END, CASE WHEN open THEN NULL ELSE z END, '{}'::jsonb
FROM x)SQL",
    R"SQL(
INSERT INTO cash_movements (session_id, position, kind, amount, reason, at)
SELECT x.id, m.position, m.kind, m.amount, m.reason, x.opened_at + interval '1 minute' * (m.position + 1)
FROM register_sessions x
JOIN LATERAL (VALUES (0, 'in', 20.00, 'change'), (1, 'out', 35.50, 'supplier')) AS m(position, kind, amount, reason) ON true
WHERE x.organisation_id = $1::uuid AND x.session_key LIKE 'day-%' AND x.seq % 3 = 0 AND $2::text IS NOT NULL
AND $3::int > 0)SQL",
};

// Call it once per organisation: the later statements select all 'gen-' orders of the
// organisation, so a second run would take in the orders of the first again. The shops must
// already exist, because their timezone decides the day of a session and a name containing "net
// prices" makes the prices exclude tax; a till whose shop is not found gets no orders. Order i
// lies i * 31535999 / orders seconds into 2026, so the last one falls on 31 December at 23:59:59
// UTC. The statement timeout stays off for the rest of the database session.
template <typename Db>
void generate_sales(Db& db, const std::string& organisation, const std::vector<GeneratedTill>& tills, int orders) {
  // Built as an array from the start, so that no tills gives "[]"; a default Json would be null,
  // and jsonb_array_elements raises an error on that.
  core::Json list = core::Json::array();
  // The keys must match the ones the SQL reads with ->>, since a missing key gives NULL there and
  // not an error. The position in the list counts too: orders go round the tills by i % count,
  // starting at 0, so with three tills order 1 goes to the second and order 3 to the first.
  for (const auto& t : tills) list.push_back(core::Json{{"shop", t.shop_id}, {"branch", t.branch_id}, {"register", t.register_id}});
  // A year of sales takes longer than a request's time limit.
  db.sql("SELECT set_config('statement_timeout', '0', false)");
  // Order 10 shows the chain. It has two lines: products 10 and 13, quantities 2 and 3, prices
  // 4.00 and 4.75. The first gets 0.50 off, so the nets are 7.50 and 14.25, both at 10 %. On 21.75
  // the tax is 1.98 if included, or 2.18 on top for a total of 23.93, paid in cash as the number
  // is even. The totals use max(tx.tax) because the join repeats the order's tax on each line.
  // Every third session expects 15.50 less, which must match its two cash movements.
  for (const char* statement : kGenerateSales) {
    std::string text = statement;
    Params params{organisation};
    // PostgreSQL refuses a call with more parameters than the statement names, and the catalogue
    // and cost statements name only $1. That is also why later statements carry conditions such as
    // $2::text IS NOT NULL: they keep the parameter in use and give it a type.
    if (text.find("$2") != std::string::npos) params.push_back(core::write_json(list));
    // Parameters go by position, so this value is $3 only if $2 was pushed before it. A statement
    // that names $3 must therefore name $2 as well, as all of them here do.
    if (text.find("$3") != std::string::npos) params.push_back(std::to_string(orders));
    db.sql(text, params);
  }
}

}  // namespace vokar::server::testing
