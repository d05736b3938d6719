// Exchanges over the real store in the headless host: the returned lines
// as a refund of the original and the new lines as a sale, recorded
// together with only the difference as money; what the shift's report, the
// journal, the office's queue and the receipt make of them; a second return
// of the same line refused.
import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../../../tests/browser/store-cases";
import { hostOver } from "../../host/bridge";
import { NodeHost } from "../../../tests/node-host";
import { SqliteLocalStore, hostDriver } from "../../store";
import { type Cart, addProduct, cartTotals, emptyCart } from "../shared/cart";
import { type OrderDoc, type TillIdentity, completeSale } from "../shared/order";
import { addTender, newPayment } from "../shared/payment";
import { Shift, figures, reportLines } from "../shift/shift";
import { type JournalEntry, verify } from "../journal/journal";
import { writeExchangeReceipt } from "./exchange-receipt";
import { exchangePayments, recordExchange } from "./exchange";
import { RefundRefusal, recordRefund } from "./refund";

const hosts: NodeHost[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) await host.close();
});

function till(): SqliteLocalStore {
  const host = new NodeHost();
  hosts.push(host);
  return new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
}

const PRODUCTS = {
  tea: { id: "p-tea", name: "Green Tea", price: "2.50", taxRate: "20" },
  cake: { id: "p-cake", name: "Cake", price: "3.99", taxRate: "10" },
  water: { id: "p-water", name: "Water", price: "1.00", taxRate: "10" },
};
const MODE = { inclusive: true };

function cartOf(items: [keyof typeof PRODUCTS, string][], now: string): Cart {
  let cart = emptyCart("sale:s1:T1", "s1", now);
  items.forEach(([p, qty], i) => (cart = addProduct(cart, PRODUCTS[p], `line-${now}-${i}`, now, qty)));
  return cart;
}

async function sell(store: SqliteLocalStore, items: [keyof typeof PRODUCTS, string][], now: string, identity: TillIdentity): Promise<OrderDoc> {
  const cart = cartOf(items, now);
  const paid = addTender(newPayment(cartTotals(cart, MODE).total), "card", cartTotals(cart, MODE).total);
  if (!paid.ok) throw new Error(paid.sentence);
  return (await completeSale(store, cart, paid.payment, identity, MODE, now)).order;
}

const TILL: TillIdentity = { shopId: "s1", branchId: null, tag: "T1", sessionKey: null, cashier: "Ana" };

describe("exchanges", () => {
  it("settle only the difference, either way", () => {
    expect(exchangePayments({ returned: "2.50", sold: "3.99", difference: "1.49" }, "cash")).toEqual({
      refund: [{ method: "exchange", amount: "-2.50", tendered: "-2.50", change: "0.00", label: "" }],
      sale: [
        { method: "exchange", amount: "2.50", tendered: "2.50", change: "0.00", label: "" },
        { method: "cash", amount: "1.49", tendered: "1.49", change: "0.00", label: "" },
      ],
    });
    expect(exchangePayments({ returned: "3.99", sold: "1.00", difference: "-2.99" }, "card")).toEqual({
      refund: [
        { method: "exchange", amount: "-1.00", tendered: "-1.00", change: "0.00", label: "" },
        { method: "card", amount: "-2.99", tendered: "-2.99", change: "0.00", label: "" },
      ],
      sale: [{ method: "exchange", amount: "1.00", tendered: "1.00", change: "0.00", label: "" }],
    });
    // Taken at the pay screen: its tenders as they are, change and all.
    const atPayScreen = addTender(newPayment("1.49"), "cash", "5");
    if (!atPayScreen.ok) throw new Error(atPayScreen.sentence);
    expect(exchangePayments({ returned: "2.50", sold: "3.99", difference: "1.49" }, "card", atPayScreen.payment).sale[1]).toEqual({ method: "cash", amount: "1.49", tendered: "5.00", change: "3.51", label: "" });
    expect(() => exchangePayments({ returned: "2.50", sold: "3.99", difference: "1.49" }, "card", newPayment("1.49"))).toThrow(RangeError);
    expect(() => exchangePayments({ returned: "3.99", sold: "1.00", difference: "-2.99" }, "card", atPayScreen.payment)).toThrow(RangeError);
    expect(exchangePayments({ returned: "2.50", sold: "2.50", difference: "0.00" }, "cash")).toEqual({
      refund: [{ method: "exchange", amount: "-2.50", tendered: "-2.50", change: "0.00", label: "" }],
      sale: [{ method: "exchange", amount: "2.50", tendered: "2.50", change: "0.00", label: "" }],
    });
  });

  it("record a refund of the returned lines and a sale of the new ones that the report, the journal, the office and the receipt read together", async () => {
    const store = till();
    let clock = 0;
    const shift = new Shift(store, () => "s1", () => `2027-01-02T09:${String(clock++).padStart(2, "0")}:00.000Z`, { actor: () => ({ cashier: "Ana" }), authorise: () => Promise.resolve({ cashier: "Ana", authorisedBy: null }) });
    const session = await shift.open("100", "T1");
    const inShift = { ...TILL, sessionKey: session.key };
    const sale = await sell(store, [["tea", "2"], ["water", "1"]], "2027-01-02T10:00:00.000Z", inShift);
    const [tea, water] = sale.lines;

    // A tea for a dearer cake: 1.49 to pay in cash.
    const dearer = await recordExchange(store, sale.clientUuid, { lines: [{ lineId: tea.id, quantity: "1" }], reason: "Wanted cake", tender: "cash", authorisedBy: "Mia" }, cartOf([["cake", "1"]], "2027-01-02T10:05:00.000Z"), MODE, inShift, "2027-01-02T10:05:00.000Z");
    expect(dearer.figures).toEqual({ returned: "2.50", sold: "3.99", difference: "1.49" });
    expect(dearer.refund).toMatchObject({
      kind: "refund",
      refundOf: sale.clientUuid,
      offlineRef: "T1-000002",
      total: "-2.50",
      lines: [{ quantity: "-1", refundLineId: tea.id }],
      payments: [{ method: "exchange", amount: "-2.50" }],
      exchangeSale: dearer.sale.clientUuid,
      exchangeSaleRef: "T1-000003",
      authorisedBy: "Mia",
    });
    expect(dearer.sale).toMatchObject({
      offlineRef: "T1-000003",
      total: "3.99",
      paidTotal: "3.99",
      lines: [{ name: "Cake", quantity: "1" }],
      payments: [{ method: "exchange", amount: "2.50" }, { method: "cash", amount: "1.49" }],
      exchangeRefund: dearer.refund.clientUuid,
      exchangeOf: "T1-000001",
    });
    // The cart was sold.
    expect(await store.get("carts", "sale:s1:T1")).toMatchObject({ lines: [] });

    // A water for nothing dearer: the rest back by card.
    const cheaper = await recordExchange(store, sale.clientUuid, { lines: [{ lineId: tea.id, quantity: "1" }], reason: "Too hot", tender: "card" }, cartOf([["water", "1"]], "2027-01-02T10:06:00.000Z"), MODE, inShift, "2027-01-02T10:06:00.000Z");
    expect(cheaper.figures.difference).toBe("-1.50");
    expect(cheaper.refund.payments).toMatchObject([{ method: "exchange", amount: "-1.00" }, { method: "card", amount: "-1.50" }]);

    // Both teas are back now: neither an exchange nor a refund takes one more.
    const refusal = (work: Promise<unknown>) => work.then(() => "done", (e: unknown) => (e instanceof RefundRefusal ? e.message : String(e)));
    const again = "Green Tea was already refunded in full: it cannot be refunded again.";
    expect(await refusal(recordExchange(store, sale.clientUuid, { lines: [{ lineId: tea.id, quantity: "1" }], reason: "Again", tender: "cash" }, cartOf([["cake", "1"]], "2027-01-02T10:07:00.000Z"), MODE, inShift, "2027-01-02T10:07:00.000Z"))).toBe(again);
    expect(await refusal(recordRefund(store, sale.clientUuid, { lines: [{ lineId: tea.id, quantity: "1" }], tender: "cash", reason: "Again" }, inShift, "2027-01-02T10:07:00.000Z"))).toBe(again);
    expect(await refusal(recordExchange(store, sale.clientUuid, { lines: [{ lineId: water.id, quantity: "1" }], reason: "Empty cart", tender: "cash" }, cartOf([], "2027-01-02T10:07:00.000Z"), MODE, inShift, "2027-01-02T10:07:00.000Z"))).toBe(
      "Ring up what the customer takes instead on the sell screen first, then exchange.",
    );
    expect(await refusal(recordExchange(store, sale.clientUuid, { lines: [{ lineId: water.id, quantity: "1" }], reason: " ", tender: "cash" }, cartOf([["cake", "1"]], "2027-01-02T10:07:00.000Z"), MODE, inShift, "2027-01-02T10:07:00.000Z"))).toBe("Say why the goods are exchanged.");

    // The shift: the refunds and the sales by tender and rate, only the
    // cash difference in the drawer, "exchange" netting to nothing.
    const now = (await shift.current())!;
    const f = figures(now, await shift.ordersOf(now));
    expect(f).toMatchObject({
      orders: 3,
      sales: "10.99",
      byMethod: { card: "6.00", exchange: "3.50", cash: "1.49" },
      refunds: { count: 2, total: "-5.00", byMethod: { exchange: "-3.50", card: "-1.50" }, byRate: { "20": "-5.00" } },
      expectedCash: "101.49",
    });
    expect(reportLines(now, f)).toEqual(
      expect.arrayContaining([
        { left: "Refund Exchanged goods", right: "-3.50" },
        { left: "Refund Card", right: "-1.50" },
        { left: "Refund at 20% tax", right: "-5.00" },
        { left: "Sales at 10% tax", right: "5.99" },
        { left: "Cash", right: "1.49" },
        { left: "Expected in drawer", right: "101.49" },
      ]),
    );

    // The journal: a refund naming its sale, then the sale; the chain holds.
    const entries = await store.query<JournalEntry>("fiscalLog", { index: "seq", range: { gte: 1 } });
    expect(entries.map((e) => e.type)).toEqual(["shift.open", "sale", "refund", "sale", "refund", "sale"]);
    expect(entries[2]).toMatchObject({ authorisedBy: "Mia", content: { receipt: "T1-000002", of: "T1-000001", exchange: "T1-000003" } });
    expect(entries[3]).toMatchObject({ content: { receipt: "T1-000003", total: "3.99" } });
    expect((await verify(store)).ok).toBe(true);

    // The office gets a refund of the original and a sale, as for any other.
    const queued = await store.query("syncQueue", { index: "seq", range: { gte: 1 } });
    expect(queued.filter((q) => !String(q.kind).startsWith("session.")).map((q) => [q.kind, q.ref])).toEqual([
      ["order.create", sale.clientUuid],
      ["refund.create", dearer.refund.clientUuid],
      ["order.create", dearer.sale.clientUuid],
      ["refund.create", cheaper.refund.clientUuid],
      ["order.create", cheaper.sale.clientUuid],
    ]);
    expect(queued.find((q) => q.ref === dearer.refund.clientUuid)).toMatchObject({ doc: { orderClientUuid: sale.clientUuid, lines: [{ lineId: tea.id, quantity: "1", amount: "2.50" }], payments: [{ method: "exchange", amount: "-2.50" }] } });

    // One receipt with both sides and the difference.
    const text = writeExchangeReceipt(dearer.refund, dearer.sale, { name: "Corner Cafe" }, undefined).text();
    for (const part of ["EXCHANGE of T1-000001", "Returned (T1-000002)", "1 x Green Tea", "-2.50", "Sold (T1-000003)", "1 x Cake", "3.99", "TO PAY", "1.49", "Reason: Wanted cake"]) expect(text).toContain(part);
    expect(writeExchangeReceipt(cheaper.refund, cheaper.sale, { name: "Corner Cafe" }, undefined).text()).toMatch(/TO REFUND\s+1\.50[\s\S]*Back by card\s+1\.50/);

    // The cake goes back too: the exchange's value was no money, so it
    // comes back in cash with the cash paid for the difference.
    const cakeBack = await recordRefund(store, dearer.sale.clientUuid, { lines: [{ lineId: dearer.sale.lines[0].id, quantity: "1" }], tender: "original", reason: "Changed mind" }, inShift, "2027-01-02T10:08:00.000Z");
    expect(cakeBack.payments).toEqual([{ method: "cash", amount: "-3.99", tendered: "-3.99", change: "0.00", label: "" }]);
  });
});
