// Paying for a sale: cash with the amount tendered and the change, card and
// other tenders, split over several tenders, and a tip. Pure; amounts are
// decimal text rounded half-up to the cent.
import { type DecimalText, add, compare, divide, isDecimalText, isZero, multiply, normalize, round, subtract, sum } from "../../lib/decimal";

export type TenderMethod = "cash" | "card" | "other";

export interface Tender {
  method: TenderMethod;
  // What this tender pays of the sale.
  amount: DecimalText;
  // Cash handed over (at least `amount`); the rest is change.
  tendered: DecimalText;
  change: DecimalText;
  // For "other": what it was (voucher, bank transfer...).
  label: string;
}

export interface Payment {
  total: DecimalText;
  tip: DecimalText;
  tenders: Tender[];
}

// Tip presets are percentages of the total; the shop may set its own.
export const TIP_PRESETS: readonly DecimalText[] = ["5", "10", "15"];
export const MAX_TIP_PRESETS = 4;

// Tip presets as typed in the settings ("5, 10, 12.5"): up to four
// percentages above 0 and at most 100, with at most two decimals, in the
// order given, repeats dropped; an empty text is no presets. null when the
// text is not that.
export function parseTipPresets(typed: string): DecimalText[] | null {
  const parts = typed
    .split(/[,;\s]+/)
    .map((p) => p.trim().replace(/%$/, ""))
    .filter((p) => p !== "");
  const out: DecimalText[] = [];
  for (const p of parts) {
    if (!/^\d{1,3}(\.\d{1,2})?$/.test(p) || isZero(p) || compare(p, "100") > 0) return null;
    const v = normalize(p);
    if (!out.includes(v)) out.push(v);
  }
  return out.length <= MAX_TIP_PRESETS ? out : null;
}

const cents = (v: DecimalText) => round(v, 2, "half-up");

export function newPayment(total: DecimalText): Payment {
  return { total: cents(total), tip: "0.00", tenders: [] };
}

export function amountDue(p: Payment): DecimalText {
  return cents(add(p.total, p.tip));
}

export function paid(p: Payment): DecimalText {
  return cents(sum(p.tenders.map((t) => t.amount)));
}

export function remaining(p: Payment): DecimalText {
  const left = subtract(amountDue(p), paid(p));
  return compare(left, "0") > 0 ? cents(left) : "0.00";
}

export function changeGiven(p: Payment): DecimalText {
  return cents(sum(p.tenders.map((t) => t.change)));
}

export function isSettled(p: Payment): boolean {
  return compare(paid(p), amountDue(p)) >= 0;
}

// The tip of a preset percentage of the total.
export function tipFromPercent(total: DecimalText, percent: DecimalText): DecimalText {
  return divide(multiply(total, percent), "100", 2);
}

// Amount text as typed ("12.5", "12,50"); null when it is not one.
export function parseAmount(typed: string): DecimalText | null {
  const t = typed.trim().replace(/^(\d*),(\d{1,2})$/, "$1.$2");
  if (!isDecimalText(t) || t.startsWith("-") || (t.split(".")[1] ?? "").length > 2) return null;
  return cents(t);
}

export type PaymentResult = { ok: true; payment: Payment } | { ok: false; sentence: string };

export function setTip(p: Payment, tip: DecimalText): PaymentResult {
  if (p.tenders.length > 0) return { ok: false, sentence: "Set the tip before taking the first payment." };
  return { ok: true, payment: { ...p, tip: cents(tip) } };
}

// Takes a tender. Cash may be more than what is left (the rest is change);
// card and other tenders may not.
export function addTender(p: Payment, method: TenderMethod, given: DecimalText, label = ""): PaymentResult {
  const left = remaining(p);
  if (compare(left, "0") <= 0) return { ok: false, sentence: "This sale is already paid." };
  if (compare(given, "0") <= 0) return { ok: false, sentence: "Enter an amount above zero." };
  if (method === "cash") {
    const amount = compare(given, left) > 0 ? left : cents(given);
    const tender: Tender = { method, amount, tendered: cents(given), change: cents(subtract(given, amount)), label: "" };
    return { ok: true, payment: { ...p, tenders: [...p.tenders, tender] } };
  }
  if (compare(given, left) > 0) {
    return { ok: false, sentence: `A ${method === "card" ? "card" : "non-cash"} payment cannot be more than the ${left} left to pay.` };
  }
  const tender: Tender = { method, amount: cents(given), tendered: cents(given), change: "0.00", label: label.trim().slice(0, 60) };
  return { ok: true, payment: { ...p, tenders: [...p.tenders, tender] } };
}

// Takes back one recorded tender (the customer's money is handed back).
export function removeTender(p: Payment, index: number): PaymentResult {
  if (!Number.isInteger(index) || index < 0 || index >= p.tenders.length) return { ok: false, sentence: "That payment is no longer on this sale." };
  return { ok: true, payment: { ...p, tenders: p.tenders.filter((_, i) => i !== index) } };
}

export const TENDER_METHODS: readonly TenderMethod[] = ["cash", "card", "other"];
const TENDER_NAMES: Readonly<Record<string, string>> = { cash: "Cash", card: "Card", other: "Other", exchange: "Exchanged goods" };

// A tender method as the shop assistant reads it; an unknown one (from a
// stored record) as it is.
export function tenderName(method: string): string {
  return TENDER_NAMES[method] ?? method;
}
const money = (v: unknown): v is DecimalText => typeof v === "string" && isDecimalText(v) && !v.startsWith("-");

// A payment as it was stored with its cart; null when it is not one (a
// damaged or foreign document is never half read).
export function readPayment(raw: unknown): Payment | null {
  if (!raw || typeof raw !== "object") return null;
  const p = raw as Partial<Payment>;
  if (!money(p.total) || !money(p.tip) || !Array.isArray(p.tenders) || p.tenders.length > 50) return null;
  const tenders: Tender[] = [];
  for (const t of p.tenders as Partial<Tender>[]) {
    if (!t || !TENDER_METHODS.includes(t.method as TenderMethod) || !money(t.amount) || !money(t.tendered) || !money(t.change)) return null;
    tenders.push({ method: t.method!, amount: t.amount, tendered: t.tendered, change: t.change, label: typeof t.label === "string" ? t.label.slice(0, 60) : "" });
  }
  return { total: p.total, tip: p.tip, tenders };
}
