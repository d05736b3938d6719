-- What the tills push: orders with their lines, payments and taxes, refunds,
-- register sessions with their cash movements, the restaurant journal, and
-- the record of every queue entry applied (exactly once per register).
CREATE TABLE sync_entries (
  register_id uuid NOT NULL REFERENCES registers (id),
  entry_id text NOT NULL,
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  seq bigint NOT NULL,
  kind text NOT NULL,
  business_key text NOT NULL,
  server_id uuid NOT NULL,
  acked_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (register_id, entry_id)
);

CREATE TABLE orders (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  branch_id uuid REFERENCES branches (id),
  register_id uuid NOT NULL REFERENCES registers (id),
  client_uuid text NOT NULL,
  offline_ref text NOT NULL,
  receipt_no bigint NOT NULL,
  status text NOT NULL,
  created_at timestamptz NOT NULL,
  tax_inclusive boolean NOT NULL,
  subtotal numeric NOT NULL,
  discount_total numeric NOT NULL,
  tax_total numeric NOT NULL,
  total numeric NOT NULL,
  tip numeric NOT NULL,
  paid_total numeric NOT NULL,
  balance_due numeric NOT NULL,
  change numeric NOT NULL,
  note text NOT NULL DEFAULT '',
  session_key text,
  cashier text,
  received_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (organisation_id, client_uuid)
);
CREATE INDEX orders_shop_time ON orders (organisation_id, shop_id, created_at);
CREATE INDEX orders_ref ON orders (organisation_id, offline_ref);

CREATE TABLE order_lines (
  order_id uuid NOT NULL REFERENCES orders (id),
  position integer NOT NULL,
  line_id text NOT NULL,
  product_id text NOT NULL,
  name text NOT NULL,
  quantity numeric NOT NULL,
  unit text NOT NULL,
  unit_price numeric NOT NULL,
  amount numeric NOT NULL,
  discount numeric NOT NULL,
  order_share numeric NOT NULL,
  net numeric NOT NULL,
  tax_rate numeric NOT NULL,
  note text NOT NULL,
  PRIMARY KEY (order_id, position)
);

CREATE TABLE order_payments (
  order_id uuid NOT NULL REFERENCES orders (id),
  position integer NOT NULL,
  method text NOT NULL,
  amount numeric NOT NULL,
  tendered numeric NOT NULL,
  change numeric NOT NULL,
  label text NOT NULL,
  PRIMARY KEY (order_id, position)
);

CREATE TABLE order_taxes (
  order_id uuid NOT NULL REFERENCES orders (id),
  position integer NOT NULL,
  rate numeric NOT NULL,
  base numeric NOT NULL,
  tax numeric NOT NULL,
  PRIMARY KEY (order_id, position)
);

CREATE TABLE refunds (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  register_id uuid NOT NULL REFERENCES registers (id),
  client_uuid text NOT NULL,
  order_client_uuid text NOT NULL,
  order_id uuid REFERENCES orders (id),
  created_at timestamptz NOT NULL,
  reason text NOT NULL,
  total numeric NOT NULL,
  doc jsonb NOT NULL,
  UNIQUE (organisation_id, client_uuid)
);
CREATE INDEX refunds_shop_time ON refunds (organisation_id, shop_id, created_at);

CREATE TABLE register_sessions (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  register_id uuid NOT NULL REFERENCES registers (id),
  session_key text NOT NULL,
  seq bigint NOT NULL,
  status text NOT NULL,
  opened_at timestamptz NOT NULL,
  closed_at timestamptz,
  opening_float numeric NOT NULL,
  counted numeric,
  expected numeric,
  difference numeric,
  z_no bigint,
  doc jsonb NOT NULL,
  UNIQUE (register_id, session_key)
);

CREATE TABLE cash_movements (
  session_id uuid NOT NULL REFERENCES register_sessions (id) ON DELETE CASCADE,
  position integer NOT NULL,
  kind text NOT NULL,
  amount numeric NOT NULL,
  reason text NOT NULL,
  at timestamptz NOT NULL,
  PRIMARY KEY (session_id, position)
);

CREATE TABLE journal (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  register_id uuid NOT NULL REFERENCES registers (id),
  op_id text NOT NULL,
  type text NOT NULL,
  ticket_cid text,
  created_at timestamptz NOT NULL,
  device_seq bigint,
  doc jsonb NOT NULL,
  acked_at timestamptz NOT NULL DEFAULT now(),
  UNIQUE (organisation_id, op_id)
);
