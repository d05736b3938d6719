-- Waiters' devices of a branch, added by a manager like kitchen screens and
-- boards: each holds a key of its own (sealed under the server's key, never
-- the branch key) and a number it acts under at the till's hub. Which staff
-- member that is, and what they may do, the branch's till decides from its
-- own staff records.
--
-- A kitchen screen or board removed by a manager held the branch key (or
-- the board key): the branch's till is asked to rotate it at its next hub
-- registration (rotate_wanted_at), and the new key replaces both.
ALTER TABLE branch_devices DROP CONSTRAINT branch_devices_kind_check;
ALTER TABLE branch_devices ADD CONSTRAINT branch_devices_kind_check CHECK (kind IN ('kitchen', 'board', 'waiter'));
ALTER TABLE branch_devices ADD COLUMN device_key_sealed text, ADD COLUMN hub_user integer;
ALTER TABLE branch_devices ADD CONSTRAINT branch_devices_waiter_key
  CHECK ((kind = 'waiter') = (device_key_sealed IS NOT NULL AND hub_user IS NOT NULL));
ALTER TABLE branch_hubs ADD COLUMN rotate_wanted_at timestamptz;
