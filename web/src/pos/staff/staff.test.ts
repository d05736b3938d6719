// The staff over the real store in the headless host: the owner first, PINs
// kept only as salted PBKDF2 hashes, five wrong PINs locking a member for a
// minute, and actions above a cashier's role let through by a manager's PIN.
import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import { type Action, LEAST_ROLE, PBKDF2_ITERATIONS, type Role, Staff, type StaffMember, may } from "./staff";

const store = tillStores();

const outcome = <T>(p: Promise<T>) => p.then((v) => ({ ok: v }), (e: unknown) => ({ refused: (e as Error).message }));

describe("staff", () => {
  it("creates the owner first and keeps PINs only as salted PBKDF2-SHA256 hashes", async () => {
    const s = store();
    const staff = new Staff(s);
    expect(await staff.isEmpty()).toBe(true);
    expect(await outcome(staff.add("Ben", "1234", "cashier", null))).toEqual({ refused: "The first member of the staff is the owner." });
    expect(await outcome(staff.add("Olga", "12", "owner", null))).toEqual({ refused: "A PIN has 4 to 6 digits." });
    const owner = await staff.add("Olga", "246810", "owner", null);
    expect(await outcome(staff.add("Ben", "1234", "cashier", null))).toEqual({ refused: "Only the owner adds staff." });
    const ben = await staff.add("Ben", "1234", "cashier", owner);
    const mia = await staff.add("Mia", "1234", "manager", owner);
    expect(await outcome(staff.add("ben", "5555", "cashier", owner))).toEqual({ refused: "ben is on the staff already." });
    expect(await outcome(staff.add("Carl", "5555", "cashier", ben))).toEqual({ refused: "Only the owner adds staff." });
    expect((await staff.list()).map((m) => [m.name, m.role])).toEqual([["Ben", "cashier"], ["Mia", "manager"], ["Olga", "owner"]]);
    const stored = await s.query<StaffMember>("staff", { range: { gte: "" } });
    const text = JSON.stringify(stored);
    expect(text).not.toMatch(/"1234"|"246810"/);
    const pins = stored.map((m) => m.pin);
    for (const p of pins) expect(p).toMatchObject({ alg: "PBKDF2-SHA256", iterations: PBKDF2_ITERATIONS });
    // The same PIN gives other bytes for another member.
    expect(pins.find((_, i) => stored[i].id === ben.id)!.hash).not.toBe(pins.find((_, i) => stored[i].id === mia.id)!.hash);
    expect((await staff.signIn(ben.id, "1234")).name).toBe("Ben");
  });

  it("locks a member for a minute after five wrong PINs in a row", async () => {
    let clock = Date.parse("2027-01-02T10:00:00.000Z");
    const staff = new Staff(store(), { now: () => clock, iterations: 1000 });
    const owner = await staff.add("Olga", "2468", "owner", null);
    const ben = await staff.add("Ben", "1234", "cashier", owner);
    const tries: string[] = [];
    for (const pin of ["0000", "1111", "1234", "0000", "0000", "0000", "0000", "0000", "1234"]) {
      const r = await outcome(staff.signIn(ben.id, pin));
      tries.push("ok" in r ? "in" : r.refused);
    }
    expect(tries).toEqual([
      "Wrong PIN for Ben.",
      "Wrong PIN for Ben.",
      "in",
      "Wrong PIN for Ben.",
      "Wrong PIN for Ben.",
      "Wrong PIN for Ben.",
      "Wrong PIN for Ben.",
      "Too many wrong PINs: Ben is locked for a minute.",
      "Too many wrong PINs: Ben is locked for a minute.",
    ]);
    // Another member is not locked; Ben is again after the minute.
    expect((await staff.signIn(owner.id, "2468")).name).toBe("Olga");
    clock += 60_001;
    expect((await staff.signIn(ben.id, "1234")).name).toBe("Ben");
  });

  it("asks a manager's PIN once for what a cashier may not do, and names both", async () => {
    let clock = Date.parse("2027-01-02T10:00:00.000Z");
    const staff = new Staff(store(), { iterations: 1000, now: () => clock });
    const owner = await staff.add("Olga", "2468", "owner", null);
    const ben = await staff.add("Ben", "1234", "cashier", owner);
    const mia = await staff.add("Mia", "9753", "manager", owner);
    const asked: string[] = [];
    const ask = (pin: string | null) => (why: string) => {
      asked.push(why);
      return Promise.resolve(pin);
    };
    const cases: [StaffMember, Action, string | null, unknown][] = [
      [ben, "report.z", null, { refused: "Ben may not do closing the Z report; no manager's PIN was given." }],
      [ben, "drawer.open", "1234", { refused: "That is not the PIN of a manager who may do opening the drawer without a sale." }],
      [ben, "drawer.open", "9753", { ok: { cashier: "Ben", authorisedBy: "Mia" } }],
      [ben, "report.z", "2468", { ok: { cashier: "Ben", authorisedBy: "Olga" } }],
      [ben, "staff.change", "9753", { refused: "That is not the PIN of a manager who may do changing the staff." }],
      [mia, "report.z", "never asked", { ok: { cashier: "Mia", authorisedBy: null } }],
    ];
    for (const [user, action, pin, want] of cases) expect([user.name, action, await outcome(staff.authorise(user, action, ask(pin)))]).toEqual([user.name, action, want]);
    expect(asked).toHaveLength(5);
    expect(asked[0]).toBe("Closing the Z report needs a manager's PIN.");
    // Five wrong manager's PINs in a row close the prompt for a minute.
    const tries: unknown[] = [];
    for (const pin of ["9753", "0000", "1111", "2222", "3333", "4444", "9753"]) tries.push(await outcome(staff.authorise(ben, "void", ask(pin))));
    expect(tries.shift()).toEqual({ ok: { cashier: "Ben", authorisedBy: "Mia" } });
    expect(tries.slice(0, 4)).toEqual(Array(4).fill({ refused: "That is not the PIN of a manager who may do a void." }));
    expect(tries.slice(4)).toEqual(Array(2).fill({ refused: "Too many wrong manager's PINs: try again in a minute." }));
    clock += 60_001;
    expect(await outcome(staff.authorise(ben, "void", ask("9753")))).toEqual({ ok: { cashier: "Ben", authorisedBy: "Mia" } });
    // The table of roles.
    const roles: Role[] = ["cashier", "manager", "owner"];
    expect(Object.fromEntries(roles.map((r) => [r, (Object.keys(LEAST_ROLE) as Action[]).filter((a) => may(r, a)).length]))).toEqual({ cashier: 0, manager: 8, owner: 9 });
  });
});
