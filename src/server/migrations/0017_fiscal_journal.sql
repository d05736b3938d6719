-- The tills' fiscal journals as they sent them: per register, each entry's
-- sequence number, the exact text the till hashed (a JSON array of the
-- register tag, seq, time, cashier, authorising manager, type, content and
-- the hash before) and its hash. Only ever inserted; the back office walks
-- each register's chain to find the first entry missing or changed.
CREATE TABLE fiscal_entries (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  register_id uuid NOT NULL REFERENCES registers (id),
  seq bigint NOT NULL CHECK (seq > 0),
  body text NOT NULL,
  hash text NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (register_id, seq)
);
