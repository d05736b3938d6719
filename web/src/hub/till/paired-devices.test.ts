import { describe, expect, it } from "vitest";
import { pairedOf, pairedRows, withPairedPeers, type PairedDevice } from "./paired-devices";

const ann: PairedDevice = { device: "w-ann", kind: "floor", name: "Ann's phone", station: null, user: 7, pairedAt: "2027-01-02T12:00:00.000Z" };
const grill: PairedDevice = { device: "kds-grill", kind: "kitchen", name: "Grill", station: "grill", user: null, pairedAt: "2027-01-02T12:01:00.000Z" };

describe("paired devices", () => {
  it("reads back only well-formed entries", () => {
    expect(pairedOf(null)).toEqual([]);
    expect(pairedOf({ paired: "x" })).toEqual([]);
    expect(pairedOf({ paired: [ann, grill, { device: "bad.id", kind: "floor" }, { device: "x", kind: "printer" }, null] })).toEqual([ann, grill]);
  });

  it("makes a waiter's device a peer in its staff member's name, unless the server lists it", () => {
    const floor = { pass_key: "", members: [{ user: 7, name: "Ann", perms: ["restaurant.order_manage"] }] };
    expect(withPairedPeers([], [ann, grill], floor)).toEqual([
      { device: "w-ann", user: 7, perms: ["restaurant.order_manage"], name: "Ann", tag: "" },
    ]);
    const listed = [{ device: "w-ann", user: 7, perms: ["*"], name: "Ann (server)" }];
    expect(withPairedPeers(listed, [ann], floor)).toEqual(listed);
    // A staff member the till does not know: not a peer.
    expect(withPairedPeers([], [ann], { pass_key: "", members: [] })).toEqual([]);
    expect(withPairedPeers([], [ann], null)).toEqual([]);
  });

  it("lists kind, name, station and last seen", () => {
    const rows = pairedRows([ann, grill], [{ device: "kds-grill", last_seen: 1000 }], (ms) => `t${ms}`);
    expect(rows).toEqual([
      { device: "w-ann", kind: "Waiter's device", name: "Ann's phone", station: "", lastSeen: "Not in the last two minutes" },
      { device: "kds-grill", kind: "Kitchen screen", name: "Grill", station: "grill", lastSeen: "t1000 ago" },
    ]);
  });
});
