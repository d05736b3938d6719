// Refunds and voids of recorded sales. A refund is a new order of its own
// (kind "refund", or "void" for the whole last sale of the shift) with
// negative lines that name the original's lines; the original is never
// changed. What was refunded of each line is kept in `saleRefunds` and
// raised in the same transaction that records the refund, which reads it
// with a guarded get: two refunds of the same line cannot both pass. The
// refund gets the next receipt number, its journal entry and its queue
// entry ("refund.create") in that transaction too. No DOM here.
import { type DecimalText, add, compare, divide, isDecimalText, isZero, multiply, negate, round, subtract, sum } from "../../lib/decimal";
import { formatQuantity } from "../../lib/amounts";
import { newId } from "../../lib/ids";
import type { LocalStore, LocalStoreReads, LocalStoreTransaction } from "../../store";
import { type JournalEntry, type JournalHead, appendEntry, journalHead, orderContent, tellDevice } from "../journal/journal";
import { type OrderDoc, type OrderLine, RECEIPT_COUNTER, SYNC_COUNTER, type TillIdentity, receiptRef } from "../shared/order";
import type { TenderMethod } from "../shared/payment";
import { writeSaleTerms } from "./sale-index";

export interface RefundTally {
  orderClientUuid: string;
  // Quantity and amount refunded so far, per line id of the original.
  lines: Record<string, { quantity: DecimalText; amount: DecimalText }>;
  refunds: string[];
  [member: string]: unknown;
}

export interface RefundRequest {
  // Line id of the original and the quantity to give back.
  lines: { lineId: string; quantity: DecimalText }[];
  // "original": each tender of the sale in turn; otherwise all to that one.
  tender: "original" | TenderMethod;
  reason: string;
  kind?: "refund" | "void";
  authorisedBy?: string | null;
}

export interface RefundDoc extends OrderDoc {
  kind: "refund" | "void";
  refundOf: string;
  refundOfRef: string;
  reason: string;
  authorisedBy: string | null;
}

export class RefundRefusal extends Error {}

// The tender by which the value of goods returned in an exchange pays for
// the new ones (sales/exchange.ts).
export const EXCHANGE_TENDER = "exchange";

const cents = (v: DecimalText) => round(v, 2);

export function isRefund(order: OrderDoc): order is RefundDoc {
  return order.kind === "refund" || order.kind === "void";
}

// What the customer paid for a line, tax included.
export function linePaid(line: OrderLine, taxInclusive: boolean): DecimalText {
  if (taxInclusive) return cents(line.net);
  return cents(add(line.net, divide(multiply(line.net, line.taxRate), "100", 2)));
}

// The quantity of each line that can still be refunded.
export function refundable(order: OrderDoc, tally: RefundTally | null): Record<string, DecimalText> {
  const out: Record<string, DecimalText> = {};
  for (const line of order.lines) {
    const done = tally?.lines[line.id]?.quantity ?? "0";
    const left = subtract(line.quantity, done);
    out[line.id] = compare(left, "0") > 0 ? left : "0";
  }
  return out;
}

export interface RefundPlan {
  lines: OrderLine[];
  total: DecimalText;
  taxes: { rate: DecimalText; base: DecimalText; tax: DecimalText }[];
  payments: { method: string; amount: DecimalText; tendered: DecimalText; change: DecimalText; label: string }[];
  tally: RefundTally;
}

// The refund's lines, taxes and payments, and the tally after it; refused
// with a sentence when a quantity is more than is left.
export function planRefund(order: OrderDoc, tally: RefundTally | null, request: RefundRequest): RefundPlan {
  if (isRefund(order)) throw new RefundRefusal("This is a refund already: refund the original sale instead.");
  if (request.lines.length === 0) throw new RefundRefusal("Choose what to refund.");
  const left = refundable(order, tally);
  const next: RefundTally = { orderClientUuid: order.clientUuid, lines: { ...(tally?.lines ?? {}) }, refunds: [...(tally?.refunds ?? [])] };
  const lines: OrderLine[] = [];
  for (const want of request.lines) {
    const line = order.lines.find((l) => l.id === want.lineId);
    if (!line) throw new RefundRefusal("That line is not on this sale.");
    if (!isDecimalText(want.quantity) || compare(want.quantity, "0") <= 0) throw new RefundRefusal(`Enter how many of ${line.name} to refund.`);
    if (lines.some((l) => l.refundLineId === line.id)) throw new RefundRefusal(`${line.name} is chosen twice.`);
    if (compare(want.quantity, left[line.id]) > 0) {
      throw new RefundRefusal(
        isZero(left[line.id])
          ? `${line.name} was already refunded in full: it cannot be refunded again.`
          : `Only ${formatQuantity(left[line.id])} of ${line.name} can still be refunded.`,
      );
    }
    const paidForLine = linePaid(line, order.taxInclusive);
    const before = tally?.lines[line.id] ?? { quantity: "0", amount: "0.00" };
    const quantityAfter = add(before.quantity, want.quantity);
    // The last of a line gives back what is left of its amount, so that the
    // parts add up to what was paid, cent for cent.
    const amount = compare(quantityAfter, line.quantity) === 0 ? cents(subtract(paidForLine, before.amount)) : cents(divide(multiply(paidForLine, want.quantity), line.quantity, 2));
    next.lines[line.id] = { quantity: quantityAfter, amount: cents(add(before.amount, amount)) };
    lines.push({
      id: newId(),
      productId: line.productId,
      name: line.name,
      quantity: negate(want.quantity),
      unit: line.unit,
      unitPrice: line.unitPrice,
      amount: negate(amount),
      discount: "0.00",
      orderShare: "0.00",
      net: negate(amount),
      taxRate: line.taxRate,
      note: "",
      refundLineId: line.id,
    });
  }
  const byRate = new Map<string, DecimalText>();
  for (const l of lines) byRate.set(l.taxRate, add(byRate.get(l.taxRate) ?? "0", l.amount));
  const taxes = [...byRate]
    .filter(([rate]) => !isZero(rate))
    .map(([rate, base]) => ({ rate, base: cents(base), tax: cents(divide(multiply(base, rate), add("100", rate), 2)) }));
  const total = cents(sum(lines.map((l) => l.amount)));
  return { lines, total, taxes, payments: refundPayments(order, total, request.tender), tally: next };
}

// Gives the money back by the tenders of the sale (cash last, so that the
// drawer pays only what the card could not), or all by one tender.
function refundPayments(order: OrderDoc, total: DecimalText, tender: RefundRequest["tender"]): RefundPlan["payments"] {
  const one = (method: string, amount: DecimalText, label = "") => ({ method, amount, tendered: amount, change: "0.00", label });
  if (tender !== "original") return [one(tender, total)];
  let owed = negate(total);
  const out: RefundPlan["payments"] = [];
  // Goods taken in exchange paid no money: what they paid comes back in cash.
  const tenders = order.payments.filter((p) => p.method !== EXCHANGE_TENDER).sort((a, b) => Number(a.method === "cash") - Number(b.method === "cash"));
  for (const p of tenders) {
    if (isZero(owed)) break;
    const part = compare(p.amount, owed) < 0 ? p.amount : owed;
    if (compare(part, "0") <= 0) continue;
    out.push(one(p.method, negate(part), p.label));
    owed = subtract(owed, part);
  }
  if (isZero(owed)) return out;
  // The rest in cash, on the cash line when there is one.
  const cash = out.findIndex((p) => p.method === "cash");
  if (cash < 0) out.push(one("cash", negate(owed)));
  else out[cash] = one("cash", cents(subtract(out[cash].amount, owed)));
  return out;
}

export interface RefundOutcome {
  refund: RefundDoc;
}

// What a refund reads before it writes: the original, what was refunded of
// it, both counters and the journal's head.
export interface RefundReads {
  original: OrderDoc;
  tally: RefundTally | null;
  receiptNo: number;
  seq: number;
  head: JournalHead;
}

export async function readForRefund(tx: LocalStoreReads, originalKey: string): Promise<RefundReads> {
  const original = await tx.get<OrderDoc>("orders", originalKey);
  const tally = await tx.get<RefundTally>("saleRefunds", originalKey);
  const receiptDoc = await tx.get("counters", RECEIPT_COUNTER);
  const seqDoc = await tx.get("counters", SYNC_COUNTER);
  const head = await journalHead(tx);
  if (!original) throw new RefundRefusal("That sale is not on this till.");
  return { original, tally, receiptNo: counter(receiptDoc), seq: counter(seqDoc), head };
}

// Writes the refund planned over `reads` (the refund order, the raised
// tally, the next receipt number, its queue entry, its search terms and its
// journal entry); `payments` in place of the plan's when the money is
// settled otherwise (an exchange). The counters and head after it.
export function writeRefund(
  tx: LocalStoreTransaction,
  reads: RefundReads,
  request: RefundRequest,
  till: TillIdentity,
  now: string,
  clientUuid: string,
  extra: { payments?: RefundPlan["payments"]; members?: Record<string, unknown>; content?: Record<string, unknown> } = {},
): { refund: RefundDoc; entry: JournalEntry; receiptNo: number; seq: number; head: JournalHead } {
  const reason = request.reason.trim().slice(0, 200);
  const { original } = reads;
  const plan = planRefund(original, reads.tally, request);
  const receiptNo = reads.receiptNo + 1;
  const seq = reads.seq + 1;
  const kind = request.kind ?? "refund";
  const refund: RefundDoc = {
    clientUuid,
    shopId: till.shopId,
    branchId: till.branchId,
    status: "completed",
    kind,
    refundOf: original.clientUuid,
    refundOfRef: original.offlineRef,
    reason,
    authorisedBy: request.authorisedBy ?? null,
    offlineRef: receiptRef(till.tag, receiptNo),
    receiptNo,
    createdAt: now,
    taxInclusive: true,
    lines: plan.lines,
    note: "",
    subtotal: plan.total,
    discountTotal: "0.00",
    taxTotal: cents(sum(plan.taxes.map((t) => t.tax))),
    taxes: plan.taxes,
    total: plan.total,
    tip: "0.00",
    paidTotal: plan.total,
    balanceDue: "0.00",
    change: "0.00",
    payments: extra.payments ?? plan.payments,
    sessionKey: till.sessionKey,
    cashier: till.cashier,
    ...extra.members,
  };
  plan.tally.refunds.push(clientUuid);
  tx.insert("orders", refund);
  tx.put("saleRefunds", plan.tally);
  tx.put("counters", { key: RECEIPT_COUNTER, value: receiptNo });
  tx.put("counters", { key: SYNC_COUNTER, value: seq });
  tx.insert("syncQueue", {
    id: `refund:${clientUuid}`,
    status: "pending",
    seq,
    sessionRef: till.sessionKey,
    shopId: till.shopId,
    createdAt: now,
    kind: "refund.create",
    ref: clientUuid,
    attempts: 0,
    lastError: null,
    doc: refundSyncDoc(refund),
  });
  writeSaleTerms(tx, refund);
  const entry = appendEntry(tx, reads.head, till.tag, now, {
    type: kind,
    cashier: till.cashier,
    authorisedBy: request.authorisedBy ?? null,
    content: { ...orderContent(refund), of: original.offlineRef, reason, ...extra.content },
  });
  return { refund, entry, receiptNo, seq, head: { seq: entry.seq, hash: entry.hash } };
}

// Records a refund of `originalKey` in one transaction: the refund order,
// the raised tally, the receipt number, the journal entry, the search terms
// and the queue entry.
export async function recordRefund(store: LocalStore, originalKey: string, request: RefundRequest, till: TillIdentity, now: string): Promise<RefundDoc> {
  if (!request.reason.trim()) throw new RefundRefusal("Say why the sale is refunded.");
  const clientUuid = newId();
  const { refund, entry } = await store.transact(async (tx) => writeRefund(tx, await readForRefund(tx, originalKey), request, till, now, clientUuid));
  await tellDevice([entry]);
  return refund;
}

function counter(doc: Record<string, unknown> | null): number {
  const v = doc?.value;
  return typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0;
}

// The refund as the back office takes it (a void is a refund of the kind "void").
export function refundSyncDoc(r: RefundDoc): Record<string, unknown> {
  return {
    clientUuid: r.clientUuid,
    orderClientUuid: r.refundOf,
    createdAt: r.createdAt,
    reason: r.reason,
    kind: r.kind,
    total: r.total,
    lines: r.lines.map((l) => ({ lineId: l.refundLineId, quantity: negate(l.quantity), amount: negate(l.amount) })),
    payments: r.payments.map((p) => ({ method: p.method, amount: p.amount })),
  };
}

// The last sale of the shift that can still be voided (nothing of it
// refunded yet), or null.
export async function lastVoidable(store: LocalStore, sessionKey: string | null): Promise<OrderDoc | null> {
  if (!sessionKey) return null;
  const [last] = await store.query<OrderDoc>("orders", { index: "createdAt", range: { gte: "" }, order: "desc", limit: 1 });
  if (!last || last.sessionKey !== sessionKey || isRefund(last)) return null;
  return (await store.get("saleRefunds", last.clientUuid)) ? null : last;
}

// Voids the last sale of the shift: all of it given back by its tenders,
// recorded as a void of its own.
export async function voidLastSale(store: LocalStore, till: TillIdentity, reason: string, authorisedBy: string | null, now: string): Promise<RefundDoc> {
  const last = await lastVoidable(store, till.sessionKey);
  if (!last) throw new RefundRefusal("Only the last sale of this shift can be voided, and only before anything of it is refunded.");
  return recordRefund(store, last.clientUuid, { lines: last.lines.map((l) => ({ lineId: l.id, quantity: l.quantity })), tender: "original", reason, kind: "void", authorisedBy }, till, now);
}

// Voids the sale in progress: nothing was paid, so nothing is given back;
// the journal keeps what was on it. The caller empties the cart after.
export async function recordCartVoid(
  store: LocalStore,
  register: string,
  cart: { lines: readonly { name: string; quantity: DecimalText; unitPrice: DecimalText }[] },
  total: DecimalText,
  actor: { cashier: string | null; authorisedBy?: string | null },
  reason: string,
  now: string,
): Promise<void> {
  if (cart.lines.length === 0) throw new RefundRefusal("There is no sale in progress to void.");
  const lines = cart.lines.map((l) => ({ name: l.name, quantity: l.quantity, unitPrice: l.unitPrice }));
  const entry = await store.transact(async (tx) =>
    appendEntry(tx, await journalHead(tx), register, now, { type: "void", cashier: actor.cashier, authorisedBy: actor.authorisedBy ?? null, content: { inProgress: true, lines, total, reason: reason.trim().slice(0, 200) } }),
  );
  await tellDevice([entry]);
}
