// The sale in progress: lines with quantities and unit names, line and
// order discounts, notes, and its totals with tax. Pure: every change
// returns a new cart; money and quantities are decimal text.
//
// Rounding rule (half-up to the cent at each of these steps, nowhere else):
//   line amount     = unit price × quantity
//   line discount   = line amount × percent ÷ 100 (or the amount given),
//                     never more than the line amount
//   order discount  = (sum of lines after their discounts) × percent ÷ 100
//                     (or the amount given), never more than that sum; it is
//                     shared over the lines in proportion to their amounts,
//                     cut to cents, the cents left over going to the largest
//                     lines first, so the shares add up exactly
//   tax             = per tax rate, on the sum of that rate's lines after
//                     all discounts: inclusive prices  base × r ÷ (100 + r),
//                     exclusive prices  base × r ÷ 100
// Total: inclusive, the sum of the lines after discounts; exclusive, that
// sum plus the tax.
import { type DecimalText, add, compare, divide, isDecimalText, isZero, multiply, round, subtract, sum } from "../../lib/decimal";

export interface Discount {
  kind: "percent" | "amount";
  value: DecimalText;
}

export interface CartLine {
  id: string;
  productId: string;
  name: string;
  unitPrice: DecimalText;
  quantity: DecimalText;
  unit: string;
  // Percentage, decimal text ("20"); "0" without tax.
  taxRate: DecimalText;
  discount: Discount | null;
  note: string;
  stationId: string | null;
  stationName: string | null;
}

export interface Cart {
  key: string;
  shopId: string;
  kind: "sale";
  lines: CartLine[];
  orderDiscount: Discount | null;
  note: string;
  updatedAt: string;
}

export interface TaxMode {
  // Prices include tax.
  inclusive: boolean;
}

export interface LineTotals {
  id: string;
  amount: DecimalText;
  discount: DecimalText;
  orderShare: DecimalText;
  // After line and order discounts.
  net: DecimalText;
}

export interface TaxPart {
  rate: DecimalText;
  base: DecimalText;
  tax: DecimalText;
}

export interface CartTotals {
  lines: LineTotals[];
  // Sum of the line amounts before discounts.
  subtotal: DecimalText;
  lineDiscounts: DecimalText;
  orderDiscount: DecimalText;
  discountTotal: DecimalText;
  taxes: TaxPart[];
  taxTotal: DecimalText;
  total: DecimalText;
  itemCount: DecimalText;
}

export const MAX_QUANTITY = "99999";

export function emptyCart(key: string, shopId: string, now: string): Cart {
  return { key, shopId, kind: "sale", lines: [], orderDiscount: null, note: "", updatedAt: now };
}

const cents = (v: DecimalText) => round(v, 2, "half-up");

// Quantity text as typed ("2", "0.5", "1,25"): decimal text above zero with
// at most 3 decimals, or null.
export function parseQuantity(typed: string): DecimalText | null {
  const t = typed.trim().replace(",", ".");
  if (!isDecimalText(t) || t.startsWith("-") || isZero(t)) return null;
  if ((t.split(".")[1] ?? "").length > 3 || compare(t, MAX_QUANTITY) > 0) return null;
  return t;
}

// Discount text as typed: "10%" is a percentage, "2.50" an amount.
export function parseDiscount(typed: string): Discount | null | "bad" {
  const t = typed.trim().replace(",", ".");
  if (t === "" || t === "0" || t === "0%") return null;
  const percent = t.endsWith("%");
  const value = percent ? t.slice(0, -1).trim() : t;
  if (!isDecimalText(value) || value.startsWith("-")) return "bad";
  if (percent && compare(value, "100") > 0) return "bad";
  return { kind: percent ? "percent" : "amount", value };
}

export function discountText(d: Discount | null): string {
  if (!d) return "";
  return d.kind === "percent" ? `${d.value}%` : d.value;
}

function discountOf(base: DecimalText, d: Discount | null): DecimalText {
  if (!d || !isDecimalText(d.value)) return "0.00";
  const raw = d.kind === "percent" ? cents(divide(multiply(base, d.value), "100", 6)) : cents(d.value);
  return compare(raw, base) > 0 ? cents(base) : raw;
}

export function cartTotals(cart: Pick<Cart, "lines" | "orderDiscount">, mode: TaxMode): CartTotals {
  const first = cart.lines.map((l) => {
    const amount = cents(multiply(l.unitPrice, l.quantity));
    const discount = discountOf(amount, l.discount);
    return { line: l, amount, discount, afterLine: subtract(amount, discount) };
  });
  const afterLines = cents(sum(first.map((f) => f.afterLine)));
  const orderDiscount = compare(afterLines, "0") > 0 ? discountOf(afterLines, cart.orderDiscount) : "0.00";
  // The order discount's share of each line.
  const shares = first.map((f) =>
    isZero(afterLines) ? "0.00" : divide(multiply(orderDiscount, f.afterLine), afterLines, 2, "down"),
  );
  let left = subtract(orderDiscount, sum(shares));
  const byAmount = first.map((_, i) => i).sort((a, b) => compare(first[b].afterLine, first[a].afterLine) || a - b);
  for (let progress = true; compare(left, "0") > 0 && progress; ) {
    progress = false;
    for (const i of byAmount) {
      if (compare(left, "0") <= 0) break;
      if (compare(add(shares[i], "0.01"), first[i].afterLine) > 0) continue;
      shares[i] = cents(add(shares[i], "0.01"));
      left = subtract(left, "0.01");
      progress = true;
    }
  }
  const lines: LineTotals[] = first.map((f, i) => ({
    id: f.line.id,
    amount: f.amount,
    discount: f.discount,
    orderShare: cents(shares[i]),
    net: cents(subtract(f.afterLine, shares[i])),
  }));
  const byRate = new Map<string, DecimalText>();
  lines.forEach((l, i) => {
    const rate = isDecimalText(cart.lines[i].taxRate) ? cart.lines[i].taxRate : "0";
    byRate.set(rate, add(byRate.get(rate) ?? "0", l.net));
  });
  const taxes: TaxPart[] = [...byRate.entries()]
    .filter(([rate]) => !isZero(rate))
    .sort(([a], [b]) => compare(a, b))
    .map(([rate, base]) => ({
      rate,
      base: cents(base),
      tax: mode.inclusive ? divide(multiply(base, rate), add("100", rate), 2) : divide(multiply(base, rate), "100", 2),
    }));
  const taxTotal = cents(sum(taxes.map((t) => t.tax)));
  const netSum = cents(sum(lines.map((l) => l.net)));
  const lineDiscounts = cents(sum(lines.map((l) => l.discount)));
  return {
    lines,
    subtotal: cents(sum(lines.map((l) => l.amount))),
    lineDiscounts,
    orderDiscount,
    discountTotal: cents(add(lineDiscounts, orderDiscount)),
    taxes,
    taxTotal,
    total: mode.inclusive ? netSum : cents(add(netSum, taxTotal)),
    itemCount: sum(cart.lines.map((l) => l.quantity)),
  };
}

// --- Changes ---------------------------------------------------------------

export interface ProductForSale {
  id: string;
  name: string;
  price: DecimalText;
  unit?: string | null;
  taxRate?: DecimalText | null;
  stationId?: string | null;
  stationName?: string | null;
}

function touch(cart: Cart, lines: CartLine[], now: string): Cart {
  return { ...cart, lines, updatedAt: now };
}

// Adds a product: one more on its line when the product is already there
// without a discount or note of its own, else a new line.
export function addProduct(cart: Cart, product: ProductForSale, lineId: string, now: string, quantity: DecimalText = "1"): Cart {
  const same = cart.lines.findIndex((l) => l.productId === product.id && !l.discount && !l.note && l.unitPrice === product.price);
  if (same >= 0) {
    const lines = [...cart.lines];
    const next = add(lines[same].quantity, quantity);
    lines[same] = { ...lines[same], quantity: compare(next, MAX_QUANTITY) > 0 ? MAX_QUANTITY : next };
    return touch(cart, lines, now);
  }
  const line: CartLine = {
    id: lineId,
    productId: product.id,
    name: product.name,
    unitPrice: product.price,
    quantity,
    unit: product.unit || "piece",
    taxRate: product.taxRate && isDecimalText(product.taxRate) ? product.taxRate : "0",
    discount: null,
    note: "",
    stationId: product.stationId ?? null,
    stationName: product.stationName ?? null,
  };
  return touch(cart, [...cart.lines, line], now);
}

export function updateLine(cart: Cart, lineId: string, change: Partial<Pick<CartLine, "quantity" | "discount" | "note">>, now: string): Cart {
  return touch(
    cart,
    cart.lines.map((l) => (l.id === lineId ? { ...l, ...change } : l)),
    now,
  );
}

export function removeLine(cart: Cart, lineId: string, now: string): Cart {
  return touch(
    cart,
    cart.lines.filter((l) => l.id !== lineId),
    now,
  );
}

export function setOrderDiscount(cart: Cart, discount: Discount | null, now: string): Cart {
  return { ...cart, orderDiscount: discount, updatedAt: now };
}

export function setNote(cart: Cart, note: string, now: string): Cart {
  return { ...cart, note: note.slice(0, 500), updatedAt: now };
}

// A stored cart as read back: null when it is not one.
export function readCart(doc: unknown): Cart | null {
  if (!doc || typeof doc !== "object") return null;
  const c = doc as Partial<Cart>;
  if (typeof c.key !== "string" || !Array.isArray(c.lines)) return null;
  const lines = c.lines.filter(
    (l): l is CartLine => !!l && typeof l.id === "string" && isDecimalText(l.unitPrice) && isDecimalText(l.quantity) && typeof l.name === "string",
  );
  return {
    key: c.key,
    shopId: typeof c.shopId === "string" ? c.shopId : "",
    kind: "sale",
    lines,
    orderDiscount: c.orderDiscount && isDecimalText(c.orderDiscount.value) ? c.orderDiscount : null,
    note: typeof c.note === "string" ? c.note : "",
    updatedAt: typeof c.updatedAt === "string" ? c.updatedAt : "",
  };
}
