// The till's stock: the pulled levels moved by what the till did since
// (pure), and the same read from a real store of a headless host with
// sales, a refund, a delivery and a count queued.
import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import { addProduct, emptyCart } from "../shared/cart";
import { completeSale } from "../shared/order";
import { addTender, newPayment } from "../shared/payment";
import { applyPull } from "../sync/office-sync";
import { type StockEvent, lastOneQuestion, leftText, missingFrom, readCounted, readReceived, readStock, stockNow } from "./till-stock";
import { StockEntryRefusal, enterCount, purchaseOrders, receiveDelivery, tillStock } from "./till-stock-store";

const AT = "2027-01-02T09:00:00.000Z";
const SNAPSHOT = { at: AT, levels: [{ productId: "p-beans", level: "10", lowLevel: "3" }, { productId: "p-milk", level: "2.5", lowLevel: null }] };

describe("the till's stock", () => {
  it.each<[string, StockEvent[], Record<string, string>]>([
    ["nothing done since the pull", [], { "p-beans": "10", "p-milk": "2.5" }],
    ["sales and a refund (its quantity below zero)", [
      { kind: "sold", at: "2027-01-02T09:01:00.000Z", productId: "p-beans", quantity: "3" },
      { kind: "sold", at: "2027-01-02T09:02:00.000Z", productId: "p-milk", quantity: "0.5" },
      { kind: "sold", at: "2027-01-02T09:03:00.000Z", productId: "p-beans", quantity: "-1" },
    ], { "p-beans": "8", "p-milk": "2" }],
    ["a delivery, and a product that keeps no stock left out", [
      { kind: "received", at: "2027-01-02T09:01:00.000Z", productId: "p-beans", quantity: "6" },
      { kind: "sold", at: "2027-01-02T09:02:00.000Z", productId: "p-coffee", quantity: "4" },
    ], { "p-beans": "16", "p-milk": "2.5" }],
    ["a count sets the level, what came after it moves it on, what came before is counted in", [
      { kind: "sold", at: "2027-01-02T09:05:00.000Z", productId: "p-beans", quantity: "2" },
      { kind: "counted", at: "2027-01-02T09:04:00.000Z", productId: "p-beans", counted: "7" },
      { kind: "sold", at: "2027-01-02T09:03:00.000Z", productId: "p-beans", quantity: "1" },
    ], { "p-beans": "5", "p-milk": "2.5" }],
  ])("moves the pulled levels: %s", (_, events, expected) => {
    expect(Object.fromEntries(stockNow(SNAPSHOT, events))).toEqual(expected);
  });

  it("shows nothing before a pull, and reads only a stock answer it understands", () => {
    expect(stockNow(null, []).size).toBe(0);
    expect(readStock({ stock: [{ productId: "p-beans", level: "4", lowLevel: null }], stockAt: AT })).toEqual({ at: AT, levels: [{ productId: "p-beans", level: "4", lowLevel: null }] });
    for (const bad of [{}, { stock: [], stockAt: "yesterday" }, { stock: [{ productId: "p", level: 4 }], stockAt: AT }, { stock: [{ level: "4" }], stockAt: AT }, { stock: "x", stockAt: AT }]) expect(readStock(bad)).toBeNull();
  });

  it("knows which of its writes the pulled levels hold", () => {
    expect(missingFrom({ status: "pending" }, AT)).toBe(true);
    expect(missingFrom({ status: "failed", ackedAt: "2027-01-02T08:00:00.000Z" }, AT)).toBe(true);
    expect(missingFrom({ status: "done", ackedAt: "2027-01-02T08:59:59.999Z" }, AT)).toBe(false);
    expect(missingFrom({ status: "done", ackedAt: "2027-01-02T09:00:00.001Z" }, AT)).toBe(true);
  });

  it.each<[string, string | undefined, string, string | null]>([
    ["3", "3", "0", null],
    ["2", "2", "0", null],
    ["the last one", "1", "0", "This is the last Beans in stock. Sell it?"],
    ["the last one, one already in the sale", "2", "1", "This is the last Beans in stock. Sell it?"],
    ["half a kilo left", "0.5", "0", "This is the last Beans in stock. Sell it?"],
    ["none left", "0", "0", "There is no Beans left in stock by this till's count. Sell one anyway?"],
    ["oversold", "-2", "0", "There is no Beans left in stock by this till's count. Sell one anyway?"],
    ["no stock kept", undefined, "5", null],
  ])("asks before selling: %s", (_, level, inSale, question) => {
    expect(lastOneQuestion("Beans", level, inSale)).toBe(question);
  });

  it.each<[string, string | null, string | null]>([
    ["12", "12", "12"],
    [" 2,5 ", "2.5", "2.5"],
    ["0.250", "0.25", "0.25"],
    ["0", null, "0"],
    ["-1", null, null],
    ["1.2345", null, null],
    ["beaucoup", null, null],
    ["", null, null],
  ])("reads %j as received %j and counted %j", (typed, received, counted) => {
    expect([readReceived(typed), readCounted(typed)]).toEqual([received, counted]);
  });

  it("writes the button's line", () => {
    expect([leftText("3"), leftText("2.500"), leftText("0"), leftText("-4")]).toEqual(["3 left", "2.5 left", "0 left", "0 left"]);
  });
});

const store = tillStores();

describe("the till's stock records", () => {
  it("moves the pulled levels by the till's own sales, refunds, deliveries and counts not yet in them", async () => {
    const s = store();
    expect((await tillStock(s)).size).toBe(0);
    const pulled = { cursor: "1", more: false, products: [], categories: [], taxRates: [], modifierGroups: [], stations: [], settings: null, staff: [] };
    const po = { id: "po-1", number: 7, supplierName: "Roastery", lines: [{ productId: "p-beans", name: "Beans", quantity: "10", open: "6", cost: "8" }, { productId: "p-milk", name: "Milk", quantity: "4", open: "0", cost: "1" }] };
    await applyPull(s, { ...pulled, stock: { at: AT, levels: SNAPSHOT.levels }, purchaseOrders: [po] }, "0", AT);
    expect(await purchaseOrders(s)).toEqual([{ id: "po-1", number: 7, supplierName: "Roastery", lines: [{ productId: "p-beans", name: "Beans", open: "6", cost: "8" }] }]);
    const now = "2027-01-02T09:10:00.000Z";
    const cart = addProduct(addProduct(emptyCart("sale", "shop-1", now), { id: "p-beans", name: "Beans", price: "18.00", taxRate: "5.5" }, "l1", now), { id: "p-beans", name: "Beans", price: "18.00", taxRate: "5.5" }, "l1", now);
    const paid = addTender(newPayment("36.00"), "cash", "40.00");
    if (!paid.ok) throw new Error(paid.sentence);
    await completeSale(s, cart, paid.payment, { shopId: "shop-1", branchId: null, tag: "T1", sessionKey: null, cashier: "Léa" }, { inclusive: true }, now);
    expect((await tillStock(s)).get("p-beans")).toBe("8");
    await receiveDelivery(s, "shop-1", { purchaseOrderId: "po-1", lines: [{ productId: "p-beans", quantity: "6" }], by: "Léa" }, "2027-01-02T09:20:00.000Z");
    expect((await tillStock(s)).get("p-beans")).toBe("14");
    // What came is no longer to come on the order.
    expect(await purchaseOrders(s)).toEqual([]);
    await enterCount(s, "shop-1", { lines: [{ productId: "p-milk", counted: "4" }] }, "2027-01-02T09:30:00.000Z");
    expect(Object.fromEntries(await tillStock(s))).toEqual({ "p-beans": "14", "p-milk": "4" });
    const queued = await s.query("syncQueue", { index: "seq", range: { gte: 0 }, order: "asc" });
    expect(queued.map((e) => [e.seq, e.kind, e.status])).toEqual([[1, "order.create", "pending"], [2, "delivery.receive", "pending"], [3, "stock.count", "pending"]]);
    expect(queued[1].doc).toMatchObject({ purchaseOrderId: "po-1", receivedAt: "2027-01-02T09:20:00.000Z", lines: [{ productId: "p-beans", quantity: "6" }], by: "Léa" });
    // Once the back office took them and a later pull holds them, the till
    // counts them no more.
    for (const e of queued) await s.transact((tx) => tx.patch("syncQueue", String(e.id), { status: "done", ackedAt: "2027-01-02T09:40:00.000Z" }));
    await applyPull(s, { ...pulled, cursor: "2", stock: { at: "2027-01-02T09:41:00.000Z", levels: [{ productId: "p-beans", level: "14", lowLevel: null }, { productId: "p-milk", level: "4", lowLevel: null }] } }, "1", "2027-01-02T09:41:00.000Z");
    expect(Object.fromEntries(await tillStock(s))).toEqual({ "p-beans": "14", "p-milk": "4" });
  });

  it.each<[string, () => Parameters<typeof receiveDelivery>[2]["lines"], string]>([
    ["no lines", () => [], "Enter at least one product on a delivery."],
    ["a product twice", () => [{ productId: "p", quantity: "1" }, { productId: "p", quantity: "2" }], "A product is given twice on a delivery."],
    ["nothing received", () => [{ productId: "p", quantity: "0" }], "Every quantity on a delivery must be a number above zero, like 12 or 2.5."],
    ["not a number", () => [{ productId: "p", quantity: "2,5" }], "Every quantity on a delivery must be a number above zero, like 12 or 2.5."],
  ])("refuses a delivery with %s and queues nothing", async (_, lines, sentence) => {
    const s = store();
    await expect(receiveDelivery(s, "shop-1", { purchaseOrderId: "po-1", lines: lines() }, AT)).rejects.toThrow(new StockEntryRefusal(sentence));
    await expect(enterCount(s, "shop-1", { lines: [{ productId: "p", counted: "-1" }] }, AT)).rejects.toThrow("Every quantity on a count sheet must be a number, like 12 or 2.5.");
    expect(await s.count("syncQueue", { index: "status", eq: "pending" })).toBe(0);
  });
});
