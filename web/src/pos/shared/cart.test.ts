import { describe, expect, it } from "vitest";
import { type Cart, addProduct, cartTotals, emptyCart, parseDiscount, parseQuantity, readCart, removeLine, setOrderDiscount, updateLine } from "./cart";

const NOW = "2026-12-14T10:00:00.000Z";
const tea = { id: "tea", name: "Tea", price: "2.50", taxRate: "20" };
const cake = { id: "cake", name: "Cake", price: "3.99", taxRate: "10", unit: "slice" };
const apples = { id: "apples", name: "Apples", price: "1.99", taxRate: "10", unit: "kg" };

function cart(...steps: ((c: Cart) => Cart)[]): Cart {
  return steps.reduce((c, step) => step(c), emptyCart("sale:s1:T1", "s1", NOW));
}

describe("cart", () => {
  it("adds to the same line, keeps unit names, changes and removes lines", () => {
    const c = cart(
      (c) => addProduct(c, tea, "l1", NOW),
      (c) => addProduct(c, tea, "l2", NOW),
      (c) => addProduct(c, apples, "l3", NOW, "0.755"),
      (c) => updateLine(c, "l1", { note: "no sugar" }, NOW),
      (c) => addProduct(c, tea, "l4", NOW),
      (c) => removeLine(c, "l3", NOW),
    );
    expect(c.lines.map((l) => [l.id, l.quantity, l.unit, l.note])).toEqual([
      ["l1", "2", "piece", "no sugar"],
      ["l4", "1", "piece", ""],
    ]);
    expect(readCart(JSON.parse(JSON.stringify(c)))).toEqual(c);
    expect(readCart({ key: 1 })).toBeNull();
  });

  it.each([
    ["2", "2"],
    ["0,5", "0.5"],
    ["1.255", "1.255"],
    ["1.2555", null],
    ["0", null],
    ["-1", null],
    ["abc", null],
    ["100000", null],
  ])("reads the quantity %s as %s", (typed, want) => {
    expect(parseQuantity(typed)).toBe(want);
  });

  it.each([
    ["10%", { kind: "percent", value: "10" }],
    ["2.50", { kind: "amount", value: "2.50" }],
    ["", null],
    ["101%", "bad"],
    ["x", "bad"],
  ])("reads the discount %s", (typed, want) => {
    expect(parseDiscount(typed)).toEqual(want);
  });

  // Inclusive: 3 x 2.50 = 7.50 at 20%, 2 x 3.99 = 7.98 at 10%, a 10% line
  // discount on the cake (0.80), then 1.00 off the order shared 7.50 : 7.18.
  it("totals line and order discounts with inclusive tax, to the cent", () => {
    const c = cart(
      (c) => addProduct(c, tea, "l1", NOW, "3"),
      (c) => addProduct(c, cake, "l2", NOW, "2"),
      (c) => updateLine(c, "l2", { discount: { kind: "percent", value: "10" } }, NOW),
      (c) => setOrderDiscount(c, { kind: "amount", value: "1.00" }, NOW),
    );
    const t = cartTotals(c, { inclusive: true });
    expect(t.lines).toEqual([
      { id: "l1", amount: "7.50", discount: "0.00", orderShare: "0.52", net: "6.98" },
      { id: "l2", amount: "7.98", discount: "0.80", orderShare: "0.48", net: "6.70" },
    ]);
    expect(t).toMatchObject({ subtotal: "15.48", lineDiscounts: "0.80", orderDiscount: "1.00", discountTotal: "1.80", total: "13.68", itemCount: "5" });
    // 6.98 x 20/120 = 1.1633 -> 1.16; 6.70 x 10/110 = 0.6090 -> 0.61
    expect(t.taxes).toEqual([
      { rate: "10", base: "6.70", tax: "0.61" },
      { rate: "20", base: "6.98", tax: "1.16" },
    ]);
    expect(t.taxTotal).toBe("1.77");
  });

  it("adds exclusive tax on top, and the order percentage's cents add up", () => {
    const c = cart(
      (c) => addProduct(c, { ...tea, price: "0.10" }, "l1", NOW),
      (c) => addProduct(c, { ...tea, id: "b", price: "0.10" }, "l2", NOW),
      (c) => addProduct(c, { ...tea, id: "c", price: "0.10" }, "l3", NOW),
      (c) => setOrderDiscount(c, { kind: "percent", value: "50" }, NOW),
    );
    const t = cartTotals(c, { inclusive: false });
    // 50% of 0.30 = 0.15, shared 0.05 each.
    expect(t.lines.map((l) => l.orderShare)).toEqual(["0.05", "0.05", "0.05"]);
    expect(t).toMatchObject({ subtotal: "0.30", orderDiscount: "0.15", taxTotal: "0.03", total: "0.18" });
    const odd = cartTotals(setOrderDiscount(c, { kind: "amount", value: "0.10" }, NOW), { inclusive: false });
    expect(odd.lines.map((l) => l.orderShare)).toEqual(["0.04", "0.03", "0.03"]);
  });

  it("never discounts more than there is", () => {
    const c = cart(
      (c) => addProduct(c, tea, "l1", NOW),
      (c) => updateLine(c, "l1", { discount: { kind: "amount", value: "9.00" } }, NOW),
      (c) => setOrderDiscount(c, { kind: "amount", value: "5.00" }, NOW),
    );
    expect(cartTotals(c, { inclusive: true })).toMatchObject({ discountTotal: "2.50", orderDiscount: "0.00", total: "0.00", taxTotal: "0.00" });
    expect(cartTotals(emptyCart("k", "s", NOW), { inclusive: false })).toMatchObject({ subtotal: "0.00", total: "0.00", itemCount: "0" });
  });
});
