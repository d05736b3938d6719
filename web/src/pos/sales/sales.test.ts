// Recorded sales over the real store in the headless host: receipt numbers
// without gaps across a killed host, the Sales screen's search, refunds
// checked across every refund of a sale, voids, the shift's figures with
// them, and the fiscal journal's chain with a changed order found.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../../../tests/browser/store-cases";
import { hostOver } from "../../host/bridge";
import { NodeHost } from "../../../tests/node-host";
import { SqliteLocalStore, hostDriver } from "../../store";
import { addProduct, cartTotals, emptyCart } from "../shared/cart";
import { type OrderDoc, type TillIdentity, completeSale } from "../shared/order";
import { type TenderMethod, addTender, newPayment } from "../shared/payment";
import { writeReceipt } from "../shared/receipt";
import { Shift, figures, recordXReport, reportLines } from "../shift/shift";
import { type FiscalDevice, type JournalEntry, digest, useFiscalDevice, verify, verdictSentence } from "../journal/journal";
import { RefundRefusal, lastVoidable, recordRefund, voidLastSale } from "./refund";
import { findSales, markPrinted, parseSalesQuery, unprintedReceipts } from "./sale-index";

const hosts: NodeHost[] = [];
const dirs: string[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) await host.close();
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

function till(dir?: string): { host: NodeHost; store: SqliteLocalStore } {
  const host = new NodeHost({ dataDir: dir });
  hosts.push(host);
  return { host, store: new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null }) };
}

const TILL: TillIdentity = { shopId: "s1", branchId: null, tag: "T1", sessionKey: null, cashier: "Ana" };
const PRODUCTS = {
  tea: { id: "p-tea", name: "Green Tea", price: "2.50", taxRate: "20" },
  cake: { id: "p-cake", name: "Cake", price: "3.99", taxRate: "10" },
};

async function sell(store: SqliteLocalStore, items: [keyof typeof PRODUCTS, string][], now: string, method: TenderMethod = "cash", identity: TillIdentity = TILL): Promise<OrderDoc> {
  let cart = emptyCart("sale:s1:T1", "s1", now);
  items.forEach(([p, qty], i) => (cart = addProduct(cart, PRODUCTS[p], `line-${i}`, now, qty)));
  const total = cartTotals(cart, { inclusive: true }).total;
  const paid = addTender(newPayment(total), method, method === "cash" ? "100.00" : total);
  if (!paid.ok) throw new Error(paid.sentence);
  return (await completeSale(store, cart, paid.payment, identity, { inclusive: true }, now)).order;
}

const sql = (host: NodeHost, query: string, params: unknown[] = []) => hostOver(host).invoke("local_store_query", { sql: query, params: params as never });

describe("receipt numbers", () => {
  it("stay gapless and are never used twice across a host killed with SIGKILL between and during sales", async () => {
    const dir = mkdtempSync(join(tmpdir(), "vokar-sales-"));
    dirs.push(dir);
    let t = till(dir);
    expect((await sell(t.store, [["tea", "1"]], "2027-01-02T10:00:00.000Z")).offlineRef).toBe("T1-000001");
    expect((await sell(t.store, [["cake", "1"]], "2027-01-02T10:01:00.000Z")).offlineRef).toBe("T1-000002");
    // Killed between two sales.
    await t.host.kill("SIGKILL");
    t = till(dir);
    expect((await sell(t.store, [["tea", "2"]], "2027-01-02T10:02:00.000Z")).offlineRef).toBe("T1-000003");
    // Killed while a sale is being recorded: it is there whole or not at all.
    const racing = sell(t.store, [["cake", "2"]], "2027-01-02T10:03:00.000Z").catch(() => null);
    await t.host.kill("SIGKILL");
    await racing;
    t = till(dir);
    await sell(t.store, [["tea", "3"]], "2027-01-02T10:04:00.000Z");
    const orders = (await sql(t.host, `SELECT doc FROM "orders"`)).map((r) => JSON.parse(String(r.doc)) as OrderDoc);
    const numbers = orders.map((o) => o.receiptNo).sort((a, b) => a - b);
    expect(numbers).toEqual(numbers.map((_, i) => i + 1));
    expect(numbers.length).toBeGreaterThanOrEqual(4);
    expect(new Set(orders.map((o) => o.offlineRef)).size).toBe(orders.length);
    // Each sale has its journal entry and its queue entry, nothing more.
    expect((await verify(t.store)).ok).toBe(true);
    expect(await t.store.count("fiscalLog", { index: "seq", range: { gte: 1 } })).toBe(orders.length);
    expect(await t.store.count("syncQueue", { index: "seq", range: { gte: 1 } })).toBe(orders.length);
  });
});

describe("the Sales screen's search", () => {
  it("finds sales by receipt number, amount, product and time, newest first", async () => {
    const { store } = till();
    const a = await sell(store, [["tea", "1"]], "2027-01-02T09:00:00.000Z");
    const b = await sell(store, [["tea", "1"], ["cake", "1"]], "2027-01-02T11:30:00.000Z");
    const c = await sell(store, [["cake", "2"]], "2027-01-03T08:15:00.000Z", "card");
    const found = async (typed: string) => (await findSales(store, parseSalesQuery(typed, new Date("2027-01-03T12:00:00.000Z")))).map((o) => o.offlineRef);
    const local = (iso: string) => {
      const d = new Date(iso);
      const p = (n: number) => String(n).padStart(2, "0");
      return { day: `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`, time: `${p(d.getHours())}:${p(d.getMinutes())}` };
    };
    const cases: [string, string[]][] = [
      ["", [c.offlineRef, b.offlineRef, a.offlineRef]],
      ["T1-000002", [b.offlineRef]],
      ["t1-00000", [c.offlineRef, b.offlineRef, a.offlineRef]],
      ["6.49", [b.offlineRef]],
      ["6,49", [b.offlineRef]],
      ["7.98", [c.offlineRef]],
      ["2.5", [a.offlineRef]],
      ["cake", [c.offlineRef, b.offlineRef]],
      ["tea", [b.offlineRef, a.offlineRef]],
      ["green cake", [b.offlineRef]],
      ["GREEN", [b.offlineRef, a.offlineRef]],
      ["nothing", []],
      [local(a.createdAt).day, [c, b, a].filter((o) => local(o.createdAt).day === local(a.createdAt).day).map((o) => o.offlineRef)],
    ];
    for (const [typed, refs] of cases) expect([typed, await found(typed)]).toEqual([typed, refs]);
    // A time of today's sale, typed as the clock shows it.
    const today = new Date(c.createdAt);
    expect(await findSales(store, parseSalesQuery(local(c.createdAt).time, today))).toEqual([c]);
    // A sale opens with its lines, payments, cashier and receipt.
    expect(b).toMatchObject({ cashier: "Ana", payments: [{ method: "cash", amount: "6.49", tendered: "100.00", change: "93.51" }] });
    expect(writeReceipt(b, { name: "Corner Cafe" }, "80mm", true).text()).toContain("COPY");
  });

  it("keeps the receipts that did not print until they are printed from the Sales screen", async () => {
    const { store } = till();
    expect(await unprintedReceipts(store)).toEqual([]);
    await markPrinted(store, "o1", false);
    await markPrinted(store, "o2", false);
    await markPrinted(store, "o1", false);
    expect(await unprintedReceipts(store)).toEqual(["o2", "o1"]);
    await markPrinted(store, "o2", true);
    expect(await unprintedReceipts(store)).toEqual(["o1"]);
    // At most the last hundred are kept.
    for (let i = 0; i < 120; i++) await markPrinted(store, `x${i}`, false);
    const kept = await unprintedReceipts(store);
    expect([kept.length, kept[0], kept.at(-1)]).toEqual([100, "x20", "x119"]);
  });
});

describe("refunds and voids", () => {
  it("refunds some of a sale once, refuses a second refund of the same line with a sentence, and queues it for the office", async () => {
    const { host, store } = till();
    const told: JournalEntry[] = [];
    const device: FiscalDevice = { record: (e) => Promise.resolve(void told.push(e)) };
    useFiscalDevice(device);
    try {
      const sale = await sell(store, [["tea", "2"], ["cake", "1"]], "2027-01-02T10:00:00.000Z", "card");
      const [tea, cake] = sale.lines;
      const refund = await recordRefund(store, sale.clientUuid, { lines: [{ lineId: tea.id, quantity: "1" }], tender: "cash", reason: "Spilt", authorisedBy: "Mia" }, TILL, "2027-01-02T10:05:00.000Z");
      expect(refund).toMatchObject({
        kind: "refund",
        refundOf: sale.clientUuid,
        refundOfRef: "T1-000001",
        offlineRef: "T1-000002",
        total: "-2.50",
        taxes: [{ rate: "20", base: "-2.50", tax: "-0.42" }],
        payments: [{ method: "cash", amount: "-2.50" }],
        lines: [{ quantity: "-1", amount: "-2.50", refundLineId: tea.id }],
        cashier: "Ana",
        authorisedBy: "Mia",
      });
      // The original is as it was recorded.
      expect(await store.get("orders", sale.clientUuid)).toEqual(sale);
      const refuse = (lines: { lineId: string; quantity: string }[]) =>
        recordRefund(store, sale.clientUuid, { lines, tender: "original", reason: "again" }, TILL, "2027-01-02T10:06:00.000Z").then(
          () => "refunded",
          (e: unknown) => (e instanceof RefundRefusal ? e.message : String(e)),
        );
      expect(await refuse([{ lineId: tea.id, quantity: "2" }])).toBe("Only 1 of Green Tea can still be refunded.");
      expect(await refuse([{ lineId: tea.id, quantity: "1" }, { lineId: cake.id, quantity: "1" }])).toBe("refunded");
      expect(await refuse([{ lineId: tea.id, quantity: "1" }])).toBe("Green Tea was already refunded in full: it cannot be refunded again.");
      expect(await refuse([{ lineId: cake.id, quantity: "0.5" }])).toBe("Cake was already refunded in full: it cannot be refunded again.");
      // Two refunds at once: the guard lets one through.
      const other = await sell(store, [["cake", "1"]], "2027-01-02T10:07:00.000Z");
      const both = await Promise.all(
        [0, 1].map(() =>
          recordRefund(new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null }), other.clientUuid, { lines: [{ lineId: other.lines[0].id, quantity: "1" }], tender: "original", reason: "twice" }, TILL, "2027-01-02T10:08:00.000Z").then(
            () => "ok",
            (e: unknown) => (e instanceof RefundRefusal ? "refused" : String(e)),
          ),
        ),
      );
      expect(both.sort()).toEqual(["ok", "refused"]);
      // Queued for the office in the shape it takes.
      const queued = await store.query("syncQueue", { index: "seq", range: { gte: 1 } });
      expect(queued.filter((q) => q.kind === "refund.create")).toHaveLength(3);
      expect(queued.find((q) => q.ref === refund.clientUuid)).toMatchObject({
        kind: "refund.create",
        status: "pending",
        doc: {
          clientUuid: refund.clientUuid,
          orderClientUuid: sale.clientUuid,
          createdAt: "2027-01-02T10:05:00.000Z",
          reason: "Spilt",
          kind: "refund",
          total: "-2.50",
          lines: [{ lineId: tea.id, quantity: "1", amount: "2.50" }],
          payments: [{ method: "cash", amount: "-2.50" }],
        },
      });
      expect(told.map((e) => e.type)).toEqual(["sale", "refund", "refund", "sale", "refund"]);
      expect(told[1]).toMatchObject({ cashier: "Ana", authorisedBy: "Mia", content: { receipt: "T1-000002", of: "T1-000001", reason: "Spilt" } });
      expect((await verify(store)).ok).toBe(true);
    } finally {
      useFiscalDevice({ record: () => Promise.resolve() });
    }
  });

  it("shows refunds and voids in the shift's report by tender and tax rate, with the drawer's cash after them and sales per cashier", async () => {
    const { store } = till();
    let clock = 0;
    const shift = new Shift(store, () => "s1", () => `2027-01-02T10:${String(clock++).padStart(2, "0")}:00.000Z`, { actor: () => ({ cashier: "Ana" }), authorise: () => Promise.resolve({ cashier: "Ana", authorisedBy: "Mia" }) });
    const session = await shift.open("100", "T1");
    const inShift = { ...TILL, sessionKey: session.key };
    const sale = await sell(store, [["tea", "2"], ["cake", "1"]], "2027-01-02T10:10:00.000Z", "cash", inShift);
    await sell(store, [["cake", "1"]], "2027-01-02T10:11:00.000Z", "card", { ...inShift, cashier: "Ben" });
    await recordRefund(store, sale.clientUuid, { lines: [{ lineId: sale.lines[0].id, quantity: "1" }], tender: "cash", reason: "Spilt" }, inShift, "2027-01-02T10:12:00.000Z");
    expect((await lastVoidable(store, session.key))?.offlineRef).toBeUndefined();
    const last = await sell(store, [["cake", "1"]], "2027-01-02T10:13:00.000Z", "card", inShift);
    expect((await lastVoidable(store, session.key))?.clientUuid).toBe(last.clientUuid);
    const voided = await voidLastSale(store, inShift, "Wrong item", "Mia", "2027-01-02T10:14:00.000Z");
    expect(voided).toMatchObject({ kind: "void", total: "-3.99", payments: [{ method: "card", amount: "-3.99" }], authorisedBy: "Mia" });
    await expect(voidLastSale(store, inShift, "again", "Mia", "2027-01-02T10:15:00.000Z")).rejects.toThrow("Only the last sale of this shift can be voided");

    const now = (await shift.current())!;
    const f = figures(now, await shift.ordersOf(now));
    expect(f).toMatchObject({
      orders: 3,
      sales: "16.97",
      byMethod: { cash: "8.99", card: "7.98" },
      byRate: { "10": "11.97", "20": "5.00" },
      refunds: { count: 1, total: "-2.50", byMethod: { cash: "-2.50" }, byRate: { "20": "-2.50" } },
      voids: { count: 1, total: "-3.99", byMethod: { card: "-3.99" }, byRate: { "10": "-3.99" } },
      byCashier: { Ana: "6.49", Ben: "3.99" },
      expectedCash: "106.49",
    });
    const x = reportLines(now, f);
    expect(x).toEqual(
      expect.arrayContaining([
        { left: "Refunds", right: "1" },
        { left: "Refund total", right: "-2.50" },
        { left: "Refund Cash", right: "-2.50" },
        { left: "Refund at 20% tax", right: "-2.50" },
        { left: "Voids", right: "1" },
        { left: "Void Card", right: "-3.99" },
        { left: "Void at 10% tax", right: "-3.99" },
        { left: "Sales at 10% tax", right: "11.97" },
        { left: "Cashier Ana", right: "6.49" },
        { left: "Cashier Ben", right: "3.99" },
        { left: "Expected in drawer", right: "106.49" },
      ]),
    );
    await recordXReport(store, now, f, { cashier: "Ana" });
    const { session: closed } = await shift.close("106.49");
    expect(closed).toMatchObject({ zNo: 1, grandTotal: "10.48", journalFrom: 1 });
    expect(reportLines(closed, f)).toEqual(expect.arrayContaining([{ left: "Grand total", right: "10.48" }, { left: "Journal entries", right: "1-8" }]));
    // The grand total goes on from one Z to the next.
    const second = await shift.open("0", "T1");
    await sell(store, [["tea", "1"]], "2027-01-02T11:00:00.000Z", "cash", { ...TILL, sessionKey: second.key });
    expect((await shift.close("2.50")).session).toMatchObject({ zNo: 2, grandTotal: "12.98" });
    const entries = await store.query<JournalEntry>("fiscalLog", { index: "seq", range: { gte: 1 } });
    expect(entries.map((e) => e.type)).toEqual(["shift.open", "sale", "sale", "refund", "sale", "void", "report.x", "report.z", "shift.open", "sale", "report.z"]);
    expect(entries[7]).toMatchObject({ cashier: "Ana", authorisedBy: "Mia", content: { zNo: 1, journalFrom: 1, journalTo: 8, grandTotal: "10.48" } });
    expect(entries[0]).toMatchObject({ cashier: "Ana", authorisedBy: null });
    expect((await verify(store)).ok).toBe(true);
  });
});

describe("the fiscal journal", () => {
  it("verifies its chain, and names a changed order, a changed entry and a missing one", async () => {
    const { host, store } = till();
    for (let i = 0; i < 5; i++) await sell(store, [["tea", String(i + 1)]], `2027-01-02T10:0${i}:00.000Z`);
    expect(verdictSentence(await verify(store))).toBe("The journal is intact: 5 entries checked.");
    const batch = (statements: { sql: string; params: unknown[] }[]) => hostOver(host).invoke("local_store_batch", { statements: statements as never });
    // An order's total edited behind the till's back.
    const [row] = await sql(host, `SELECT k, doc FROM "orders" WHERE x_offlineRef = ?`, ["T1-000003"]);
    const original = String(row.doc);
    await batch([{ sql: `UPDATE "orders" SET doc = ? WHERE k = ?`, params: [original.replace('"total":"7.50"', '"total":"0.50"'), row.k] }]);
    expect(verdictSentence(await verify(store))).toBe("The journal is broken: Receipt T1-000003 was changed after it was recorded (journal entry 3).");
    // The same found by a store that cannot hash (the browser's): every
    // order read out and hashed here.
    const readingOut = { get: store.get.bind(store), query: store.query.bind(store), count: store.count.bind(store) };
    expect(verdictSentence(await verify(readingOut))).toBe("The journal is broken: Receipt T1-000003 was changed after it was recorded (journal entry 3).");
    await batch([{ sql: `UPDATE "orders" SET doc = ? WHERE k = ?`, params: [original, row.k] }]);
    expect((await verify(store)).ok).toBe(true);
    // The host's digest of a stored text is the one taken here, any script;
    // an order spelt otherwise (white space) but the same is still intact.
    await store.transact((tx) => tx.put("meta", { key: "digest-check", name: "Caf\u00e9 \u2615 \u{1F370}" }));
    expect((await store.digests("meta", ["digest-check", "absent"])).get("digest-check")).toBe(digest({ key: "digest-check", name: "Caf\u00e9 \u2615 \u{1F370}" }));
    await batch([{ sql: `UPDATE "orders" SET doc = ? WHERE k = ?`, params: [JSON.stringify(JSON.parse(original), null, 1), row.k] }]);
    expect((await verify(store)).ok).toBe(true);
    // An entry's content edited, then one taken out.
    const [entry] = await sql(host, `SELECT k, doc FROM "fiscalLog" WHERE x_seq = 2`);
    await batch([{ sql: `UPDATE "fiscalLog" SET doc = ? WHERE k = ?`, params: [String(entry.doc).replace('"type":"sale"', '"type":"cash"'), entry.k] }]);
    expect(verdictSentence(await verify(store))).toBe("The journal is broken: Journal entry 2 (cash) was changed after it was written.");
    await batch([{ sql: `UPDATE "fiscalLog" SET doc = ? WHERE k = ?`, params: [entry.doc, entry.k] }]);
    await batch([{ sql: `DELETE FROM "fiscalLog" WHERE x_seq = 4`, params: [] }]);
    expect(verdictSentence(await verify(store))).toBe("The journal is broken: Journal entry 4 is missing.");
    await batch([{ sql: `DELETE FROM "fiscalLog" WHERE x_seq = 5`, params: [] }]);
    expect(verdictSentence(await verify(store))).toBe("The journal is broken: Journal entry 4 is missing.");
    // An order taken out of the sales.
    await batch([{ sql: `DELETE FROM "orders" WHERE k = ?`, params: [row.k] }]);
    expect(verdictSentence(await verify(store))).toBe("The journal is broken: Receipt T1-000003 of journal entry 3 is missing from the sales.");
  });
});
