// Waiters' devices paired through the back office. The back office makes
// each one a key of its own and a number it acts under at the hub, and
// lists them in the answer to the till's hub registration; it never says
// who uses a device or what they may do. A manager at the till assigns
// each device to a member of the till's staff; until then the device is
// held: it is no peer of the hub, which refuses it. An assigned device
// becomes a peer with its own key and number, the member's name, and the
// permissions the till gives the member's role. A device the back office
// no longer lists (removed there) is dropped with its key at that
// registration. Kept in `meta` beside the hub's peers cache.
import type { Peer } from "../../host/records";
import { fromBase64, toBase64 } from "../../lib/base64";
import { isDeviceId } from "../../lib/ids";
import { isoTime } from "../../lib/time";
import type { LocalStore } from "../../store";
import { type Role, type StaffMember, StaffRefusal, may } from "../staff/staff";

export interface OfficeWaiter {
  device: string;
  name: string;
  // The number the device acts under at the hub (the back office's).
  user: number;
  // The device's own key (standard Base64 of 32 bytes).
  key: string;
  // The till's staff member the device acts for; null while held.
  staff: string | null;
}

const MAX_WAITERS = 200;

// Canonical standard Base64 of 32 bytes, as the hub reads a peer's key (one
// it refuses would cost the hub every peer of the list).
function isKey(text: string): boolean {
  const bytes = fromBase64(text);
  return bytes !== null && bytes.length === 32 && toBase64(bytes) === text;
}

// What each role of the till may do from a waiter's device.
export const FLOOR_PERMS: Readonly<Record<Role, readonly string[]>> = {
  cashier: ["restaurant.order_manage"],
  manager: ["restaurant.order_manage", "restaurant.void", "restaurant.transfer_table", "restaurant.settle"],
  owner: ["*"],
};

export function officeWaitersKeyName(shopId: string, branchId: string): string {
  return `lan.hub.officeWaiters.${shopId}.${branchId}`;
}

// The list kept in `meta` (anything malformed left out).
export function waitersOf(doc: { value?: unknown } | null | undefined): OfficeWaiter[] {
  const stored = doc?.value;
  if (!Array.isArray(stored)) return [];
  const out: OfficeWaiter[] = [];
  for (const item of stored as unknown[]) {
    const w = readWaiter(item);
    if (w) out.push({ ...w, staff: typeof (item as { staff?: unknown }).staff === "string" ? (item as { staff: string }).staff : null });
  }
  return out;
}

function readWaiter(item: unknown): Omit<OfficeWaiter, "staff"> | null {
  if (item === null || typeof item !== "object") return null;
  const w = item as Record<string, unknown>;
  if (!isDeviceId(w.device) || typeof w.key !== "string" || !isKey(w.key)) return null;
  if (typeof w.user !== "number" || !Number.isSafeInteger(w.user) || w.user < 1) return null;
  return { device: w.device, name: typeof w.name === "string" ? w.name.slice(0, 120) : "", user: w.user, key: w.key };
}

/**
 * The back office's list (`waiters` of its registration answer) over the
 * kept one: its devices, numbers and keys; the till's assignments stay for
 * the devices it still lists. Null when the answer carries no list.
 */
export function mergeWaiters(kept: readonly OfficeWaiter[], listed: unknown): OfficeWaiter[] | null {
  if (!Array.isArray(listed)) return null;
  const out: OfficeWaiter[] = [];
  const seen = new Set<string>();
  for (const item of (listed as unknown[]).slice(0, MAX_WAITERS)) {
    const w = readWaiter(item);
    if (!w || seen.has(w.device)) continue;
    seen.add(w.device);
    const before = kept.find((k) => k.device === w.device);
    // A new key or number (the device added again) is a new device: held again.
    const same = before && before.key === w.key && before.user === w.user;
    out.push({ ...w, staff: same ? before.staff : null });
  }
  return out;
}

/** The hub's peers of the assigned devices whose staff member is still on the till's staff. */
export function waiterPeers(waiters: readonly OfficeWaiter[], staff: readonly StaffMember[]): Peer[] {
  const peers: Peer[] = [];
  for (const w of waiters) {
    const member = w.staff === null ? undefined : staff.find((m) => m.id === w.staff && m.active);
    if (!member) continue;
    peers.push({ device: w.device, user: w.user, perms: [...FLOOR_PERMS[member.role]], name: member.name, tag: "", key_b64: w.key });
  }
  return peers;
}

export class OfficeWaiters {
  constructor(
    private readonly store: LocalStore,
    private readonly now: () => number = Date.now,
  ) {}

  async list(shopId: string, branchId: string): Promise<OfficeWaiter[]> {
    return waitersOf(await this.store.get("meta", officeWaitersKeyName(shopId, branchId)));
  }

  // Keeps the back office's list; true when the hub's peers change.
  async keep(shopId: string, branchId: string, listed: unknown): Promise<boolean> {
    const name = officeWaitersKeyName(shopId, branchId);
    return this.store.transact(async (tx) => {
      const kept = waitersOf(await tx.get("meta", name));
      const merged = mergeWaiters(kept, listed);
      if (merged === null || JSON.stringify(merged) === JSON.stringify(kept)) return false;
      tx.put("meta", { key: name, value: merged, updatedAt: isoTime(this.now()) });
      return true;
    });
  }

  // A manager (`by`) assigns a device to a staff member (null: holds it again).
  async assign(shopId: string, branchId: string, device: string, staffId: string | null, by: StaffMember | null): Promise<void> {
    if (!by || !may(by.role, "settings.change")) throw new StaffRefusal("Only a manager assigns a waiter's device.");
    const name = officeWaitersKeyName(shopId, branchId);
    await this.store.transact(async (tx) => {
      const kept = waitersOf(await tx.get("meta", name));
      const at = kept.findIndex((w) => w.device === device);
      if (at < 0) throw new StaffRefusal("The back office does not list that device for this branch.");
      if (staffId !== null) {
        const member = await tx.get<StaffMember>("staff", staffId);
        if (!member || !member.active) throw new StaffRefusal("That person is not on the staff of this till.");
      }
      kept[at] = { ...kept[at], staff: staffId };
      tx.put("meta", { key: name, value: kept, updatedAt: isoTime(this.now()) });
    });
  }

  // The peers of the assigned devices, with the till's staff as it is now.
  async peers(shopId: string, branchId: string): Promise<Peer[]> {
    const waiters = await this.list(shopId, branchId);
    if (!waiters.some((w) => w.staff !== null)) return [];
    const staff = await this.store.query<StaffMember>("staff", { range: { gte: "" } });
    return waiterPeers(waiters, staff);
  }
}
