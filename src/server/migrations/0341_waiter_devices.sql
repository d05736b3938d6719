-- Waiters' devices of a branch, added by a manager like kitchen screens and
-- boards: each holds a key of its own (sealed under the server's key, never
-- the branch key) and a number it acts under at the till's hub. Which staff
-- member that is, and what they may do, the branch's till decides from its
-- own staff records.
ALTER TABLE branch_devices DROP CONSTRAINT branch_devices_kind_check;
ALTER TABLE branch_devices ADD CONSTRAINT branch_devices_kind_check CHECK (kind IN ('kitchen', 'board', 'waiter'));
ALTER TABLE branch_devices ADD COLUMN device_key_sealed text, ADD COLUMN hub_user integer;
ALTER TABLE branch_devices ADD CONSTRAINT branch_devices_waiter_key
  CHECK ((kind = 'waiter') = (device_key_sealed IS NOT NULL AND hub_user IS NOT NULL));
