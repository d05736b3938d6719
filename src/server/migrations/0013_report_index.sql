-- The orders of an organisation by time, for reports over all its shops.
CREATE INDEX orders_time ON orders (organisation_id, created_at);
