// The shift's figures and reports, and the sync screen's queue, retry and
// export, over the real store in the headless host.
import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import type { SqliteLocalStore } from "../../store";
import { addProduct, emptyCart } from "../shared/cart";
import { completeSale } from "../shared/order";
import { addTender, newPayment } from "../shared/payment";
import { Shift, ShiftRefusal, figures, pastZReports, reportLines } from "./shift";
import { exportUnsent, queueSummary, retryFailed, saveUnsent } from "../sync/sync";

const store = tillStores();

async function sell(s: SqliteLocalStore, sessionKey: string | null, method: "cash" | "card", price: string, now: string) {
  const cart = addProduct(emptyCart("sale:s1:T1", "s1", now), { id: "p", name: "Tea", price, taxRate: "20" }, "l1", now);
  const paid = addTender(newPayment(price), method, method === "cash" ? "100.00" : price);
  if (!paid.ok) throw new Error(paid.sentence);
  return completeSale(s, cart, paid.payment, { shopId: "s1", branchId: null, tag: "T1", sessionKey, cashier: null }, { inclusive: true }, now);
}

describe("shift", () => {
  it("opens with a float, moves cash, and closes with the count against what is expected", async () => {
    const s = store();
    let clock = 0;
    const shift = new Shift(s, () => "s1", () => `2026-12-14T10:${String(clock++).padStart(2, "0")}:00.000Z`);
    await expect(shift.move("in", "5.00", "")).rejects.toBeInstanceOf(ShiftRefusal);
    const open = await shift.open("100", "T1");
    await expect(shift.open("50", "T1")).rejects.toThrow("A shift is already open on this till. Close it first.");
    await sell(s, open.key, "cash", "12.00", "2026-12-14T10:05:00.000Z");
    await sell(s, open.key, "card", "8.50", "2026-12-14T10:06:00.000Z");
    await sell(s, null, "cash", "99.00", "2026-12-14T10:07:00.000Z"); // not this shift's
    await shift.move("in", "20", "change from the bank");
    await shift.move("out", "7.25", "milk");
    const now = (await shift.current())!;
    const x = figures(now, await shift.ordersOf(now));
    expect(x).toMatchObject({ orders: 2, sales: "20.50", byMethod: { cash: "12.00", card: "8.50" }, cashIn: "20.00", cashOut: "7.25", expectedCash: "124.75" });
    expect(reportLines(now, x)[0]).toEqual({ left: "X report", right: "T1" });
    const { session, figures: z } = await shift.close("120.00");
    expect(session).toMatchObject({ status: "closed", zNo: 1, counted: "120.00", expected: "124.75", difference: "-4.75" });
    const lines = reportLines(session, z);
    expect(lines[0]).toEqual({ left: "Z report 1", right: "T1" });
    expect(lines.at(-1)).toEqual({ left: "Short", right: "-4.75" });
    expect(await shift.current()).toBeNull();
  });
});

describe("Z report", () => {
  it("gives the tax of each rate as net, tax and gross, the totals per tender, and is kept to be printed again", async () => {
    const s = store();
    const shift = new Shift(s, () => "s1", () => "2026-12-14T09:00:00.000Z");
    const open = await shift.open("0", "T1");
    const now = "2026-12-14T10:00:00.000Z";
    let cart = addProduct(emptyCart("sale:s1:T1", "s1", now), { id: "c", name: "Croissant", price: "2.20", taxRate: "10" }, "l1", now);
    cart = addProduct(cart, { id: "b", name: "Beer", price: "6.00", taxRate: "20" }, "l2", now);
    cart = addProduct(cart, { id: "s", name: "Stamp", price: "1.50", taxRate: "0" }, "l3", now);
    let paid = addTender(newPayment("9.70"), "card", "5.00");
    if (paid.ok) paid = addTender(paid.payment, "cash", "10.00");
    if (!paid.ok) throw new Error(paid.sentence);
    await completeSale(s, cart, paid.payment, { shopId: "s1", branchId: null, tag: "T1", sessionKey: open.key, cashier: null }, { inclusive: true }, now);
    const { session, figures: z } = await shift.close("4.70");
    expect(z.taxRates).toEqual([
      { rate: "0", net: "1.50", tax: "0.00", gross: "1.50" },
      { rate: "10", net: "2.00", tax: "0.20", gross: "2.20" },
      { rate: "20", net: "5.00", tax: "1.00", gross: "6.00" },
    ]);
    const lines = reportLines(session, z).map((l) => `${l.left}: ${l.right}`);
    expect(lines).toEqual(expect.arrayContaining(["Tax 10% net: 2.00", "Tax 10% tax: 0.20", "Tax 10% gross: 2.20", "Tax 20% gross: 6.00", "Tax 0% gross: 1.50", "Card: 5.00", "Cash: 4.70"]));
    const past = await pastZReports(s);
    expect(past.map((p) => p.session.zNo)).toEqual([1]);
    expect(reportLines(past[0].session, past[0].figures)).toEqual(reportLines(session, z));
  });
});

describe("sync", () => {
  it("counts the queue, puts failed writes back in line and exports what is unsent", async () => {
    const s = store();
    const a = await sell(s, null, "cash", "3.00", "2026-12-14T10:00:00.000Z");
    const b = await sell(s, null, "card", "4.00", "2026-12-14T10:01:00.000Z");
    await s.transact((tx) => {
      tx.patch("syncQueue", a.entry.id, { status: "done" });
      tx.patch("syncQueue", b.entry.id, { status: "failed", lastError: "The server refused it." });
    });
    expect((await queueSummary(s)).counts).toEqual({ pending: 0, in_progress: 0, failed: 1, done: 1 });
    const exported = await exportUnsent(s, "2026-12-14T11:00:00.000Z");
    expect(exported.queue.map((e) => e.id)).toEqual([b.entry.id]);
    expect(exported.orders.map((o) => o.clientUuid)).toEqual([b.order.clientUuid]);
    expect(await retryFailed(s)).toBe(1);
    expect((await queueSummary(s)).entries.map((e) => [e.seq, e.status, e.lastError])).toEqual([
      [2, "pending", null],
      [1, "done", null],
    ]);
  });
});

describe("saving the unsent data", () => {
  it("saves the export under its dated name and says where it went, that nothing was saved, or why not", async () => {
    const s = store();
    const now = "2026-12-14T11:00:00.000Z";
    await sell(s, null, "card", "3.00", now);
    const saved: { name: string; text: string }[] = [];
    const cases: [Awaited<ReturnType<Parameters<typeof saveUnsent>[1]>> | Error, string][] = [
      [{ path: "/home/till/unsent.json" }, "The unsent data was saved to /home/till/unsent.json."],
      ["downloaded", "The unsent data was downloaded."],
      [null, "Nothing was exported."],
      [new Error("The disk is full"), "The unsent data could not be exported: The disk is full"],
    ];
    for (const [answer, sentence] of cases) {
      const said = await saveUnsent(
        s,
        (_title, name, text) => {
          saved.push({ name, text });
          return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
        },
        now,
      );
      expect(said).toBe(sentence);
    }
    expect(saved[0].name).toMatch(/unsent/);
    expect(JSON.parse(saved[0].text)).toEqual(JSON.parse(JSON.stringify(await exportUnsent(s, now))));
  });
});
