-- Each order carries the sums of its own lines, written with the lines in
-- the same statement: how many lines, their quantity, their amount after
-- discounts ("sales") and their amount without tax, each line to the cent
-- ("net"). Reports that group whole orders (by day, hour, shop, branch,
-- register, cashier) read these instead of every line, and the index below
-- holds all they need, so a year is read from the index alone, shop by
-- shop (each shop's days begin at its own midnight).
ALTER TABLE orders ADD COLUMN line_count integer, ADD COLUMN line_quantity numeric, ADD COLUMN line_sales numeric,
  ADD COLUMN line_net numeric;
UPDATE orders o SET line_count = coalesce(x.n, 0), line_quantity = coalesce(x.quantity, 0),
  line_sales = coalesce(x.sales, 0), line_net = coalesce(x.net, 0)
FROM (SELECT oo.id, count(l.order_id)::int AS n, sum(l.quantity) AS quantity, sum(l.net) AS sales,
             sum(round(CASE WHEN oo.tax_inclusive THEN l.net * 100 / (100 + l.tax_rate) ELSE l.net END, 2)) AS net
      FROM orders oo LEFT JOIN order_lines l ON l.order_id = oo.id GROUP BY oo.id) x
WHERE x.id = o.id;
ALTER TABLE orders ALTER COLUMN line_count SET NOT NULL, ALTER COLUMN line_quantity SET NOT NULL,
  ALTER COLUMN line_sales SET NOT NULL, ALTER COLUMN line_net SET NOT NULL;

-- Replaces orders_shop_time: the same order, with the report's columns inside.
CREATE INDEX orders_report ON orders (organisation_id, shop_id, created_at)
  INCLUDE (branch_id, register_id, cashier, line_count, line_quantity, line_sales, line_net);
DROP INDEX orders_shop_time;

-- A register session's orders, for the shift reports.
CREATE INDEX orders_session ON orders (register_id, session_key) WHERE session_key IS NOT NULL;
