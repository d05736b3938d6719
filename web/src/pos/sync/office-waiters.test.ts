import { describe, expect, it } from "vitest";
import { FLOOR_PERMS, type OfficeWaiter, mergeWaiters, waiterPeers, waitersOf } from "./office-waiters";
import type { StaffMember } from "../staff/staff";

const KEY_A = "A".repeat(43) + "=";
const KEY_B = "B".repeat(42) + "A=";

function member(id: string, name: string, role: StaffMember["role"], active = true): StaffMember {
  return { id, name, role, active, pin: { alg: "PBKDF2-SHA256", iterations: 1, salt: "", hash: "" }, failures: 0, lockedUntil: null, createdAt: "" };
}

describe("waiters' devices from the back office", () => {
  it("keeps the back office's devices and keys and the till's assignments for the devices it still lists", () => {
    const kept: OfficeWaiter[] = [
      { device: "dev-1", name: "Ann's phone", user: 41, key: KEY_A, staff: "s-ann" },
      { device: "dev-2", name: "Old", user: 42, key: KEY_B, staff: "s-bob" },
    ];
    const merged = mergeWaiters(kept, [
      { device: "dev-1", name: "Ann's phone", user: 41, key: KEY_A },
      { device: "dev-3", name: "New", user: 43, key: KEY_B, staff: "s-ann" },
    ]);
    // dev-2 was removed in the back office; the back office never assigns.
    expect(merged).toEqual([
      { device: "dev-1", name: "Ann's phone", user: 41, key: KEY_A, staff: "s-ann" },
      { device: "dev-3", name: "New", user: 43, key: KEY_B, staff: null },
    ]);
    // The same device with a new key (added again) is held again.
    expect(mergeWaiters(kept, [{ device: "dev-1", name: "Ann's phone", user: 41, key: KEY_B }])![0].staff).toBeNull();
    // No list in the answer: nothing changes.
    expect(mergeWaiters(kept, undefined)).toBeNull();
  });

  it("leaves out malformed entries", () => {
    const bad = [
      null,
      { device: "has space", name: "x", user: 1, key: KEY_A },
      { device: "d1", name: "x", user: 0, key: KEY_A },
      { device: "d2", name: "x", user: 1.5, key: KEY_A },
      { device: "d3", name: "x", user: 1, key: "short" },
      { device: "d3b", name: "x", user: 1, key: "a".repeat(43) + "=" }, // not canonical: the hub would refuse it
      { device: "d4", name: "x", user: "1", key: KEY_A },
      { device: "d5", name: "x", user: 5, key: KEY_A },
      { device: "d5", name: "twice", user: 6, key: KEY_B },
    ];
    expect(mergeWaiters([], bad)!.map((w) => [w.device, w.name])).toEqual([["d5", "x"]]);
    expect(waitersOf({ value: bad })).toHaveLength(2);
    expect(waitersOf({ value: "nope" })).toEqual([]);
  });

  it("makes peers only of assigned devices, with the till's staff member's name and the permissions of their role", () => {
    const waiters: OfficeWaiter[] = [
      { device: "held", name: "Held", user: 1, key: KEY_A, staff: null },
      { device: "ann", name: "Phone 1", user: 2, key: KEY_A, staff: "s-ann" },
      { device: "meg", name: "Phone 2", user: 3, key: KEY_B, staff: "s-meg" },
      { device: "gone", name: "Phone 3", user: 4, key: KEY_B, staff: "s-gone" },
      { device: "left", name: "Phone 4", user: 5, key: KEY_B, staff: "s-left" },
    ];
    const staff = [member("s-ann", "Ann", "cashier"), member("s-meg", "Meg", "manager"), member("s-left", "Lee", "owner", false)];
    expect(waiterPeers(waiters, staff)).toEqual([
      { device: "ann", user: 2, perms: ["restaurant.order_manage"], name: "Ann", tag: "", key_b64: KEY_A },
      { device: "meg", user: 3, perms: [...FLOOR_PERMS.manager], name: "Meg", tag: "", key_b64: KEY_B },
    ]);
    expect(FLOOR_PERMS.manager).not.toContain("*");
    expect(FLOOR_PERMS.owner).toEqual(["*"]);
  });
});
