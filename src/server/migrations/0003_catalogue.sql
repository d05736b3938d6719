-- What the tills pull: the catalogue, prices per shop, shop settings with
-- the receipt identity, and the staff. Every write takes the next number of
-- one sequence, and a till asks for what changed after the number it saw.
CREATE SEQUENCE change_seq;

CREATE TABLE catalogue_items (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  kind text NOT NULL CHECK (kind IN ('products', 'categories', 'taxRates', 'modifierGroups', 'stations')),
  item_id text NOT NULL,
  doc jsonb NOT NULL,
  deleted boolean NOT NULL DEFAULT false,
  change_seq bigint NOT NULL DEFAULT nextval('change_seq'),
  PRIMARY KEY (organisation_id, kind, item_id)
);
CREATE INDEX catalogue_changes ON catalogue_items (organisation_id, change_seq);

CREATE TABLE prices (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  product_id text NOT NULL,
  price numeric,
  change_seq bigint NOT NULL DEFAULT nextval('change_seq'),
  PRIMARY KEY (shop_id, product_id)
);
CREATE INDEX prices_changes ON prices (shop_id, change_seq);

CREATE TABLE shop_settings (
  shop_id uuid PRIMARY KEY REFERENCES shops (id),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  doc jsonb NOT NULL,
  change_seq bigint NOT NULL DEFAULT nextval('change_seq')
);

CREATE TABLE staff (
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  shop_id uuid NOT NULL REFERENCES shops (id),
  id text NOT NULL,
  name text NOT NULL,
  role text NOT NULL,
  pin_hash text NOT NULL,
  deleted boolean NOT NULL DEFAULT false,
  change_seq bigint NOT NULL DEFAULT nextval('change_seq'),
  PRIMARY KEY (shop_id, id)
);
CREATE INDEX staff_changes ON staff (shop_id, change_seq);
