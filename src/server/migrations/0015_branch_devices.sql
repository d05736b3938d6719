-- The kitchen hub of each branch as the back office knows it: the branch
-- key and the board key, sealed with the server's own key (never kept in
-- the clear), and where the branch's till last said its hub listens. The
-- devices a manager added to a branch (kitchen screens, order boards): the
-- one-time code they pair with (its SHA-256 only, with its expiry), and the
-- credential they fetch their configuration with (its SHA-256 only).
CREATE TABLE branch_hubs (
  branch_id uuid PRIMARY KEY REFERENCES branches (id),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  branch_key_sealed text NOT NULL,
  board_key_sealed text NOT NULL,
  hub_id text,
  branch_hash text,
  addresses jsonb NOT NULL DEFAULT '[]',
  port integer,
  pages_port integer,
  registered_at timestamptz,
  created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE branch_devices (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organisation_id uuid NOT NULL REFERENCES organisations (id),
  branch_id uuid NOT NULL REFERENCES branches (id),
  kind text NOT NULL CHECK (kind IN ('kitchen', 'board')),
  name text NOT NULL,
  station text,
  code_hash bytea UNIQUE,
  code_expires_at timestamptz NOT NULL,
  credential_hash bytea UNIQUE,
  created_by uuid NOT NULL REFERENCES users (id),
  created_at timestamptz NOT NULL DEFAULT now(),
  paired_at timestamptz,
  last_seen_at timestamptz,
  revoked_at timestamptz
);
CREATE INDEX branch_devices_branch ON branch_devices (branch_id, created_at);
