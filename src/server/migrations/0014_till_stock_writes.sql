-- The deliveries received and the counts entered at a till, by the id the
-- till gave each: a write pushed again finds its booking here and is not
-- booked twice. `reference` is the receipt's or the count's id, the one
-- its stock movements carry.
CREATE TABLE till_stock_writes (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  client_uuid text NOT NULL,
  kind text NOT NULL CHECK (kind IN ('delivery', 'count')),
  register_id uuid NOT NULL REFERENCES registers (id),
  reference uuid,
  created_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (organisation_id, client_uuid)
);
