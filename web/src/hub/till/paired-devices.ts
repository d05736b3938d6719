// The devices this till paired on the shop network, as it keeps them
// beside its peers cache (`paired`): kind, name, station, the staff member
// a waiter's device or a second till acts for, and when it was paired. Such
// a device becomes a peer of the hub in that staff member's name with the
// permissions the till knows for them (the floor authorisation's members,
// which the product's server handed out); a device the server lists as a
// peer itself keeps the server's record.
import type { FloorAuth, HubStatus, Member, Peer } from "../../host/records";
import { isDeviceId } from "./floor-keys";
import type { PairKind } from "../device/pairing";

export interface PairedDevice {
  device: string;
  kind: PairKind;
  name: string;
  station: string | null;
  user: number | null;
  pairedAt: string;
}

const KINDS: readonly PairKind[] = ["kitchen", "board", "floor", "till"];

export function pairedOf(doc: { paired?: unknown } | null | undefined): PairedDevice[] {
  const stored = doc?.paired;
  if (!Array.isArray(stored)) return [];
  const out: PairedDevice[] = [];
  for (const item of stored as unknown[]) {
    if (item === null || typeof item !== "object") continue;
    const d = item as Record<string, unknown>;
    if (typeof d.device !== "string" || !isDeviceId(d.device) || !KINDS.includes(d.kind as PairKind)) continue;
    out.push({
      device: d.device,
      kind: d.kind as PairKind,
      name: typeof d.name === "string" ? d.name : "",
      station: typeof d.station === "string" ? d.station : null,
      user: typeof d.user === "number" && Number.isSafeInteger(d.user) ? d.user : null,
      pairedAt: typeof d.pairedAt === "string" ? d.pairedAt : "",
    });
  }
  return out;
}

/** The staff member a waiter's device may be paired for, from the till's floor authorisation. */
export function staffMember(floor: FloorAuth | null | undefined, user: number): Member | null {
  return floor?.members?.find((m) => m.user === user) ?? null;
}

/** The server's peers, and each waiter's device or second till paired here that they do not list, in its staff member's name. */
export function withPairedPeers(peers: readonly Peer[], paired: readonly PairedDevice[], floor: FloorAuth | null | undefined): Peer[] {
  const listed = new Set(peers.map((p) => p.device));
  const out = [...peers];
  for (const d of paired) {
    if ((d.kind !== "floor" && d.kind !== "till") || d.user === null || listed.has(d.device)) continue;
    const member = staffMember(floor, d.user);
    if (!member) continue;
    out.push({ device: d.device, user: d.user, perms: member.perms ?? [], name: member.name || d.name, tag: "" });
  }
  return out;
}

export interface PairedRow {
  device: string;
  kind: string;
  name: string;
  station: string;
  lastSeen: string;
}

const KIND_NAMES: Record<PairKind, string> = {
  kitchen: "Kitchen screen",
  board: "Order board",
  floor: "Waiter's device",
  till: "Second till",
};

/** The hub panel's list of paired devices, with when the hub last heard from each. */
export function pairedRows(paired: readonly PairedDevice[], clients: HubStatus["clients"], since: (ms: number) => string): PairedRow[] {
  return paired.map((d) => {
    const seen = clients.find((c) => c.device === d.device);
    return {
      device: d.device,
      kind: KIND_NAMES[d.kind],
      name: d.name,
      station: d.station ?? "",
      lastSeen: seen ? `${since(seen.last_seen)} ago` : "Not in the last two minutes",
    };
  });
}
