-- Stock per branch and product as a ledger of movements. The movements a
-- person or a delivery makes are stored (receipts, transfers, adjustments,
-- counts, supplier returns); the sales and refunds are the synced orders'
-- and refunds' lines themselves, read through the view stock_ledger, so a
-- level is always the sum of what explains it and nothing else.
--
-- Only the products whose catalogue document says "trackStock": true take
-- part (services and made-to-order dishes are left out).
CREATE TABLE stock_movements (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  branch_id uuid NOT NULL REFERENCES branches (id),
  product_id text NOT NULL,
  kind text NOT NULL CHECK (kind IN ('receipt', 'transfer', 'adjustment', 'count', 'supplier_return')),
  -- Signed: what the branch gained (a receipt) or lost (a transfer out).
  quantity numeric NOT NULL,
  reason text NOT NULL DEFAULT '' CHECK (kind <> 'adjustment' OR reason IN ('waste', 'breakage', 'theft', 'own_use',
                                                                             'correction')),
  note text NOT NULL DEFAULT '',
  -- What the movement belongs to: a transfer's or a count's id (both
  -- sides of a transfer share it), a purchase order's receipt.
  reference uuid,
  -- For a count: what was counted and the level it was compared with.
  counted numeric,
  expected numeric,
  user_id uuid REFERENCES users (id),
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX stock_movements_product ON stock_movements (organisation_id, branch_id, product_id, created_at);

-- Sale lines leave stock at the order's time; refund lines come back at
-- the refund's time (each refunded line found through the order it names).
CREATE VIEW stock_ledger AS
SELECT m.organisation_id, m.branch_id, m.product_id, m.kind, m.quantity, m.reason, m.note, m.reference,
       m.counted, m.expected, m.user_id, NULL::text AS cashier, m.created_at, m.id::text AS source_id
  FROM stock_movements m
UNION ALL
SELECT o.organisation_id, o.branch_id, l.product_id, 'sale', -l.quantity, '', '', o.id, NULL, NULL, NULL, o.cashier,
       o.created_at, o.id::text || ':' || l.position
  FROM orders o JOIN order_lines l ON l.order_id = o.id
 WHERE o.branch_id IS NOT NULL
UNION ALL
SELECT r.organisation_id, g.branch_id, l.product_id, 'refund', (x.line->>'quantity')::numeric, r.reason, '', r.id,
       NULL, NULL, NULL, NULL, r.created_at, r.id::text || ':' || x.ord
  FROM refunds r
  JOIN registers g ON g.id = r.register_id
  JOIN orders o ON o.organisation_id = r.organisation_id AND o.client_uuid = r.order_client_uuid
  CROSS JOIN LATERAL jsonb_array_elements(CASE jsonb_typeof(r.doc->'lines') WHEN 'array' THEN r.doc->'lines'
                                            ELSE '[]'::jsonb END) WITH ORDINALITY AS x(line, ord)
  JOIN order_lines l ON l.order_id = o.id AND l.line_id = x.line->>'lineId';

CREATE INDEX order_lines_product ON order_lines (product_id);

-- The products a branch tracks, with their level for the low-stock list.
CREATE TABLE stock_low_levels (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  branch_id uuid NOT NULL REFERENCES branches (id),
  product_id text NOT NULL,
  level numeric NOT NULL,
  PRIMARY KEY (branch_id, product_id)
);
