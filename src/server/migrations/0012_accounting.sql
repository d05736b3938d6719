-- Closed accounting periods: every day up to `through` is closed from
-- `closed_at` on. What arrives later for a closed day (an order or refund
-- synced late) is booked on the first open day after it, never into the
-- closed period.
CREATE TABLE accounting_closings (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  through date NOT NULL,
  closed_at timestamptz NOT NULL DEFAULT clock_timestamp(),
  closed_by uuid REFERENCES users (id),
  PRIMARY KEY (organisation_id, through)
);
ALTER TABLE refunds ADD COLUMN received_at timestamptz NOT NULL DEFAULT now();
