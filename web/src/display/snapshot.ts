// The customer display's snapshot: what the till's windows publish about
// the sale in progress and what the display page shows. Building one from a
// sale and the shop, and checking one that arrives.
import { type DecimalText, add, compare, divide, isDecimalText, multiply, round, sum } from "../lib/decimal";

export type Phase = "idle" | "items" | "payment" | "thanks";

export interface Brand {
  name: string;
  initials: string;
  logoUrl: string | null;
  color: string | null;
  city: string;
}

export interface SnapshotLine {
  id: string;
  name: string;
  quantity: DecimalText;
  unitPrice: DecimalText;
  lineTotal: DecimalText;
  note: string;
  specs?: { name: string; value: string }[];
  discount?: DecimalText;
  deal?: { name: string; amount: DecimalText };
  free?: string[];
  warranty?: string;
  serials?: string[];
}

export interface DiscountPart {
  kind: "discount" | "loyalty";
  amount: DecimalText;
}

export interface Totals {
  subtotal: DecimalText;
  discount: DecimalText;
  tax: DecimalText;
  total: DecimalText;
  itemCount: DecimalText;
  discounts: DiscountPart[];
}

export interface PaymentState {
  method: string | null;
  amountDue: DecimalText;
  tipPresets?: DecimalText[];
}

export interface ThanksState {
  total: DecimalText | null;
  tendered: DecimalText | null;
  change: DecimalText | null;
  receiptNo: string | null;
}

export interface Snapshot {
  v: 1;
  owner: string;
  seq: number;
  at: number;
  phase: Phase;
  brand: Brand;
  lines: SnapshotLine[];
  totals: Totals;
  payment?: PaymentState;
  thanks?: ThanksState;
  context?: Record<string, unknown>;
}

// --- What the till knows --------------------------------------------------

export interface ShopInfo {
  brandName?: string | null;
  name?: string | null;
  // The name of the shop list the till belongs to.
  listName?: string | null;
  logoUrl?: string | null;
  brandColor?: string | null;
  city?: string | null;
}

export interface SaleLineInput {
  id: string;
  name: string;
  quantity: DecimalText;
  unitPrice: DecimalText;
  lineTotal: DecimalText;
  // "piece" when absent.
  unitName?: string | null;
  variants?: { name: string; value: string }[];
  dealOptions?: string[];
  discount?: DecimalText | null;
  deal?: { name: string; amount: DecimalText } | null;
  free?: string[];
  warranty?: string | null;
  serials?: string[];
}

export interface SaleInput {
  lines: SaleLineInput[];
  subtotal: DecimalText;
  tax: DecimalText;
  total: DecimalText;
  // A percentage of the subtotal or a flat amount.
  orderDiscount?: { kind: "percent" | "amount"; value: DecimalText } | null;
  couponDiscount?: DecimalText | null;
  loyaltyDiscount?: DecimalText | null;
}

export const PRODUCT_NAME = "VokarStand";

const LATIN_START = /^[A-Za-z\u00C0-\u024F]/u;

// The first letters of the first two words that begin with a Latin letter,
// in upper case; else the first visible character; else "•".
export function brandInitials(name: string): string {
  const latin = name.split(/\s+/).filter((w) => LATIN_START.test(w));
  if (latin.length > 0) return latin.slice(0, 2).map((w) => [...w][0].toUpperCase()).join("");
  const visible = [...name].find((ch) => /\S/u.test(ch) && !/\p{C}/u.test(ch));
  return visible ? visible.toUpperCase() : "\u2022";
}

const BRAND_COLOUR = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;

function text(value: string | null | undefined): string {
  return typeof value === "string" ? value.trim() : "";
}

export function buildBrand(shop: ShopInfo | null | undefined): Brand {
  const name = [shop?.brandName, shop?.name, shop?.listName].map(text).find((t) => t.length > 0) ?? PRODUCT_NAME;
  const colour = text(shop?.brandColor);
  return {
    name,
    initials: brandInitials(name),
    logoUrl: text(shop?.logoUrl) || null,
    color: BRAND_COLOUR.test(colour) ? colour : null,
    city: text(shop?.city),
  };
}

function positive(value: DecimalText | null | undefined): value is DecimalText {
  return isDecimalText(value) && compare(value, "0") > 0;
}

// "variant values · deal options · unit" (each part only when present).
export function lineNote(line: SaleLineInput): string {
  const parts: string[] = [];
  const variants = (line.variants ?? []).map((v) => v.value.trim()).filter((v) => v.length > 0);
  if (variants.length > 0) parts.push(variants.join(" · "));
  const options = (line.dealOptions ?? []).map((o) => o.trim()).filter((o) => o.length > 0);
  if (options.length > 0) parts.push(options.join(", "));
  const unit = text(line.unitName);
  if (unit && unit.toLowerCase() !== "piece") parts.push(unit);
  return parts.join(" · ");
}

export function buildLine(line: SaleLineInput): SnapshotLine {
  const out: SnapshotLine = {
    id: line.id,
    name: line.name,
    quantity: line.quantity,
    unitPrice: line.unitPrice,
    lineTotal: line.lineTotal,
    note: lineNote(line),
  };
  if (line.variants && line.variants.length > 0) out.specs = line.variants.map((v) => ({ name: v.name, value: v.value }));
  if (positive(line.discount)) out.discount = line.discount;
  if (line.deal && positive(line.deal.amount)) out.deal = { name: line.deal.name, amount: line.deal.amount };
  if (line.free && line.free.length > 0) out.free = [...line.free];
  if (text(line.warranty)) out.warranty = text(line.warranty);
  if (line.serials && line.serials.length > 0) out.serials = [...line.serials];
  return out;
}

// The order part of the discount: the order discount (a percentage of the
// subtotal, rounded to cents, or a flat amount), the coupon and the line
// discounts.
function orderPart(sale: SaleInput): DecimalText {
  let order: DecimalText = "0";
  const d = sale.orderDiscount;
  if (d && isDecimalText(d.value)) {
    order = d.kind === "percent" ? round(divide(multiply(sale.subtotal, d.value), "100", 4), 2) : d.value;
  }
  const coupon = isDecimalText(sale.couponDiscount) ? sale.couponDiscount : "0";
  const lines = sum(sale.lines.map((l) => (positive(l.discount) ? l.discount : "0")));
  return add(add(order, coupon), lines);
}

export function buildTotals(sale: SaleInput | null | undefined): Totals {
  if (!sale) return emptyTotals();
  const order = orderPart(sale);
  const loyalty = isDecimalText(sale.loyaltyDiscount) ? sale.loyaltyDiscount : "0";
  const discounts: DiscountPart[] = [];
  if (compare(order, "0") > 0) discounts.push({ kind: "discount", amount: order });
  if (compare(loyalty, "0") > 0) discounts.push({ kind: "loyalty", amount: loyalty });
  return {
    subtotal: sale.subtotal,
    discount: add(order, loyalty),
    tax: sale.tax,
    total: sale.total,
    itemCount: sum(sale.lines.map((l) => l.quantity)),
    discounts,
  };
}

export function emptyTotals(): Totals {
  return { subtotal: "0", discount: "0", tax: "0", total: "0", itemCount: "0", discounts: [] };
}

// --- Checking what arrives ------------------------------------------------

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Well formed: v 1, seq and at numbers, phase text, brand, lines array and
// totals present.
export function isSnapshot(value: unknown): value is Snapshot {
  if (!isObject(value)) return false;
  return (
    value.v === 1 &&
    typeof value.seq === "number" &&
    Number.isFinite(value.seq) &&
    typeof value.at === "number" &&
    Number.isFinite(value.at) &&
    typeof value.phase === "string" &&
    isObject(value.brand) &&
    Array.isArray(value.lines) &&
    isObject(value.totals)
  );
}

// Newer: a later `at`, or the same `at` and a greater `seq`.
export function isNewer(candidate: Snapshot, than: Snapshot | null): boolean {
  if (!than) return true;
  return candidate.at > than.at || (candidate.at === than.at && candidate.seq > than.seq);
}

// The snapshot as the idle screen: no lines, zero totals, no payment or thanks.
export function asIdle(snapshot: Snapshot): Snapshot {
  const idle: Snapshot = { ...snapshot, phase: "idle", lines: [], totals: emptyTotals() };
  delete idle.payment;
  delete idle.thanks;
  return idle;
}

export function parseSnapshot(text: string | null): Snapshot | null {
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isSnapshot(value) ? value : null;
  } catch {
    return null;
  }
}
