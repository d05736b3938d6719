import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { channelHub } from "../../tests/memory-channel";
import { memoryStorage } from "../../tests/memory-storage";
import { DisplayFeed } from "./feed";
import { DisplayReceiver } from "./receiver";
import { HELLO_TYPE, PRESENCE_KEY, SNAPSHOT_KEY, displayPresent } from "./shared";
import { type SaleInput, type Snapshot, parseSnapshot } from "./snapshot";

const T0 = Date.UTC(2025, 2, 1, 9, 0, 0);

function sale(...names: string[]): SaleInput {
  const lines = names.map((name, i) => ({ id: `l${i}`, name, quantity: "1", unitPrice: "2.00", lineTotal: "2.00" }));
  const total = (2 * names.length).toFixed(2);
  return { lines, subtotal: total, tax: "0.00", total };
}

// Two tills and a display sharing one origin: one storage, one channel.
function setup() {
  const storage = memoryStorage();
  const hub = channelHub();
  const shown: (Snapshot | null)[] = [];
  const tillA = new DisplayFeed({ storage, channel: hub.join(), owner: "till-a" });
  const tillB = new DisplayFeed({ storage, channel: hub.join(), owner: "till-b" });
  const display = new DisplayReceiver({ storage, channel: hub.join(), show: (s) => shown.push(s) });
  const stored = () => parseSnapshot(storage.getItem(SNAPSHOT_KEY));
  const onScreen = () => display.visibleSnapshot();
  return { storage, hub, shown, tillA, tillB, display, stored, onScreen };
}

describe("customer display feed", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("publishes changes once, with a rising sequence and time", () => {
    const { tillA, hub, stored } = setup();
    tillA.start();
    expect(hub.posted).toHaveLength(1); // the idle start
    expect(stored()).toMatchObject({ v: 1, owner: "till-a", seq: 1, at: T0, phase: "idle" });

    tillA.setSale(sale("Tea"));
    tillA.setSale(sale("Tea")); // no change: nothing published
    vi.advanceTimersByTime(5);
    tillA.setShop({ name: "Corner Café", city: "Riga" });
    const last = stored()!;
    expect(hub.posted).toHaveLength(3);
    expect(last).toMatchObject({ seq: 3, at: T0 + 5, phase: "items", brand: { name: "Corner Café", initials: "CC" } });
    expect(last.lines.map((l) => l.name)).toEqual(["Tea"]);
    expect(last.totals).toMatchObject({ total: "2.00", itemCount: "1" });
    expect(hub.posted.at(-1)).toEqual(last);
    tillA.stop();
  });

  it("republishes a sale every 30 seconds and on a display's hello, never an idle till", () => {
    const { tillA, hub } = setup();
    tillA.start();
    vi.advanceTimersByTime(60_000);
    expect(hub.posted).toHaveLength(1);
    hub.join().post({ type: HELLO_TYPE });
    expect(hub.posted).toHaveLength(2); // only the hello itself

    tillA.setSale(sale("Tea"));
    const count = hub.posted.length;
    vi.advanceTimersByTime(30_000);
    expect(hub.posted).toHaveLength(count + 1);
    expect((hub.posted.at(-1) as Snapshot).at).toBe(T0 + 90_000);
    hub.join().post({ type: HELLO_TYPE });
    expect(hub.posted).toHaveLength(count + 3);
    expect((hub.posted.at(-1) as Snapshot).seq).toBe((hub.posted.at(-3) as Snapshot).seq + 1);
    tillA.stop();
  });

  it("goes through payment and a 9 second thank-you back to idle", () => {
    const { tillA, display, onScreen } = setup();
    display.start();
    tillA.start();
    tillA.setSale(sale("Tea", "Cake"));
    expect(onScreen()).toMatchObject({ phase: "items", totals: { total: "4.00" } });

    tillA.handle({ phase: "payment", method: "card", tipPresets: ["0.50", "1.00"] });
    expect(onScreen()).toMatchObject({ phase: "payment", payment: { method: "card", amountDue: "4.00", tipPresets: ["0.50", "1.00"] } });
    tillA.handle({ phase: "payment", method: "cash", amountDue: "3.00" });
    expect(onScreen()!.payment).toEqual({ method: "cash", amountDue: "3.00" });

    tillA.handle({ phase: "thanks", total: "4.00", tendered: "5.00", change: "1.00", receiptNo: 1042 });
    tillA.setSale(null);
    expect(onScreen()).toMatchObject({ phase: "thanks", thanks: { change: "1.00", receiptNo: "1042" } });
    expect(onScreen()!.payment).toBeUndefined();
    vi.advanceTimersByTime(8_999);
    expect(onScreen()!.phase).toBe("thanks");
    vi.advanceTimersByTime(1);
    expect(onScreen()).toMatchObject({ phase: "idle", lines: [] });

    // A hold of its own, and "idle" clears a payment state.
    tillA.setSale(sale("Tea"));
    tillA.handle({ phase: "thanks", change: "0.00", holdMs: 2000 });
    vi.advanceTimersByTime(2000);
    expect(onScreen()!.phase).toBe("items");
    tillA.handle({ phase: "payment" });
    tillA.handle({ phase: "idle" });
    expect(onScreen()!.phase).toBe("items");
    tillA.stop();
    display.stop();
  });

  it("keeps the till with a sale on the display while another till is idle", () => {
    const { tillA, tillB, display, onScreen, stored } = setup();
    display.start();
    tillB.start();
    tillA.start();
    tillA.setSale(sale("Tea"));
    vi.advanceTimersByTime(1000);
    // Till B changes something while idle: it must not blank the display.
    tillB.setShop({ name: "Other" });
    expect(stored()!.owner).toBe("till-a");
    expect(onScreen()).toMatchObject({ owner: "till-a", phase: "items" });

    // Till A goes quiet (closed); 120 s after its last publication till B may blank it.
    tillA.stop();
    vi.advanceTimersByTime(119_000);
    tillB.setShop({ name: "Other 2" });
    expect(onScreen()!.owner).toBe("till-a");
    vi.advanceTimersByTime(1_001);
    tillB.setShop({ name: "Other 3" });
    expect(onScreen()).toMatchObject({ owner: "till-b", phase: "idle", brand: { name: "Other 3" } });
    tillB.stop();
    display.stop();
  });

  it("receives only well-formed, newer snapshots, and shows old ones as idle", () => {
    const { display, shown, onScreen, storage } = setup();
    display.start();
    const base: Snapshot = {
      v: 1,
      owner: "x",
      seq: 5,
      at: T0,
      phase: "items",
      brand: { name: "B", initials: "B", logoUrl: null, color: null, city: "" },
      lines: [{ id: "1", name: "Tea", quantity: "1", unitPrice: "2", lineTotal: "2", note: "" }],
      totals: { subtotal: "2", discount: "0", tax: "0", total: "2", itemCount: "1", discounts: [] },
    };
    expect(display.offer(base)).toBe(true);
    expect(display.offer({ ...base, seq: 9, at: T0 - 1 })).toBe(false); // older time, higher sequence
    expect(display.offer({ ...base, seq: 5 })).toBe(false); // the same again
    expect(display.offer({ ...base, seq: 6, v: 2 })).toBe(false);
    expect(display.offer({ ...base, seq: 6, lines: null })).toBe(false);
    // Idle from another owner within 120 s of the shown sale: ignored; from the same owner: taken.
    expect(display.offer({ ...base, owner: "y", seq: 1, at: T0 + 119_999, phase: "idle", lines: [] })).toBe(false);
    expect(display.offer({ ...base, owner: "y", seq: 1, at: T0 + 120_000, phase: "idle", lines: [] })).toBe(true);
    expect(display.offer({ ...base, owner: "y", seq: 2, at: T0 + 120_001 })).toBe(true);
    expect(display.offer({ ...base, owner: "x", seq: 1, at: T0 + 120_002, phase: "idle", lines: [] })).toBe(false);
    expect(display.offer({ ...base, owner: "y", seq: 3, at: T0 + 120_003, phase: "idle", lines: [] })).toBe(true);
    expect(shown.length).toBeGreaterThan(1);

    // Five minutes without news: the idle screen, from the 2 s re-read.
    display.offer({ ...base, owner: "z", seq: 1, at: T0 + 130_000 });
    vi.setSystemTime(T0 + 130_000 + 300_000);
    vi.advanceTimersByTime(2000);
    expect(onScreen()).toMatchObject({ owner: "z", phase: "idle", lines: [], totals: { total: "0" } });
    expect(shown.at(-1)).toMatchObject({ phase: "idle" });

    // A changed stored snapshot is read within 2 s; broken storage text is ignored.
    storage.setItem(SNAPSHOT_KEY, "{not json");
    vi.advanceTimersByTime(2000);
    const fresh = { ...base, owner: "w", seq: 1, at: Date.now() };
    storage.setItem(SNAPSHOT_KEY, JSON.stringify(fresh));
    vi.advanceTimersByTime(2000);
    expect(onScreen()).toMatchObject({ owner: "w", phase: "items" });
    display.stop();
  });

  it("shows the stored sale at once, says hello, and keeps its presence fresh", () => {
    const { storage, hub, tillA } = setup();
    tillA.start();
    tillA.setSale(sale("Soup"));
    const before = hub.posted.length;
    const shown: (Snapshot | null)[] = [];
    const late = new DisplayReceiver({ storage, channel: hub.join(), show: (s) => shown.push(s) });
    late.start();
    expect(shown[0]).toMatchObject({ phase: "items", lines: [{ name: "Soup" }] });
    // Its hello made the till publish again.
    expect(hub.posted.slice(before).map((m) => (m as { type?: string }).type ?? (m as Snapshot).phase)).toEqual([HELLO_TYPE, "items"]);
    expect(displayPresent(storage, Date.now())).toBe(true);
    expect(Number(storage.getItem(PRESENCE_KEY))).toBe(T0);
    vi.advanceTimersByTime(10_000);
    expect(Number(storage.getItem(PRESENCE_KEY))).toBe(T0 + 10_000);
    late.stop();
    vi.advanceTimersByTime(10_001);
    expect(displayPresent(storage, Date.now())).toBe(false);
    tillA.stop();
  });
});
