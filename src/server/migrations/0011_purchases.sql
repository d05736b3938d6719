-- Purchases: suppliers, purchase orders with their lines (quantity and
-- unit cost), and what was received of them and sent back. A receipt and a
-- supplier return are stock movements (kind 'receipt', 'supplier_return')
-- that name their purchase order; what was received of a line is the sum
-- of those movements, never a number kept beside them.
CREATE TABLE suppliers (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  name text NOT NULL,
  email text NOT NULL DEFAULT '',
  phone text NOT NULL DEFAULT '',
  note text NOT NULL DEFAULT '',
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (organisation_id, name)
);

CREATE TABLE purchase_orders (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  number bigint NOT NULL,
  supplier_id uuid NOT NULL REFERENCES suppliers (id),
  branch_id uuid NOT NULL REFERENCES branches (id),
  note text NOT NULL DEFAULT '',
  created_by uuid REFERENCES users (id),
  created_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (organisation_id, number)
);

CREATE TABLE purchase_order_lines (
  order_id uuid NOT NULL REFERENCES purchase_orders (id),
  position integer NOT NULL,
  product_id text NOT NULL,
  name text NOT NULL,
  quantity numeric NOT NULL CHECK (quantity > 0),
  cost numeric NOT NULL CHECK (cost >= 0),
  PRIMARY KEY (order_id, position),
  UNIQUE (order_id, product_id)
);

-- A receipt's unit cost, for the moving average and the margins.
ALTER TABLE stock_movements ADD COLUMN unit_cost numeric;

-- The product's cost price over time: the moving average after each
-- receipt (or a cost set by hand), from its time on.
CREATE TABLE product_costs (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  product_id text NOT NULL,
  cost numeric NOT NULL,
  from_at timestamptz NOT NULL DEFAULT now(),
  movement_id uuid REFERENCES stock_movements (id),
  seq bigserial,
  PRIMARY KEY (organisation_id, product_id, seq)
);
CREATE INDEX product_costs_time ON product_costs (organisation_id, product_id, from_at);
