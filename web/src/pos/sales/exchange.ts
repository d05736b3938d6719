// Exchanges: some lines of a past sale come back and the sale in progress
// at the till goes out instead, in one store transaction. The returned
// lines are a refund of the original (the same checks of what is left to
// refund, the same tally, receipt number, queue entry and journal entry as
// any refund); the new lines are a sale like any other. The value of the
// returned goods moves from the refund to the sale as the tender
// "exchange", so that only the difference is money: taken by the new sale
// when it costs more, given back by the refund when it costs less. No DOM.
import { type DecimalText, compare, isZero, negate, round, subtract, sum } from "../../lib/decimal";
import { newId } from "../../lib/ids";
import type { LocalStore } from "../../store";
import { type Cart, type TaxMode, cartTotals, emptyCart } from "../shared/cart";
import { tellDevice } from "../journal/journal";
import { type OrderDoc, type TillIdentity, buildOrder, receiptRef, writeSale } from "../shared/order";
import { type Payment, amountDue, paid } from "../shared/payment";
import { EXCHANGE_TENDER, type RefundDoc, type RefundPlan, type RefundTally, RefundRefusal, planRefund, readForRefund, writeRefund } from "./refund";

export interface ExchangeRequest {
  // Line id of the original and the quantity that comes back.
  lines: { lineId: string; quantity: DecimalText }[];
  reason: string;
  // How the difference is paid, or paid out.
  tender: "cash" | "card";
  // The difference as taken at the pay screen (its tenders and tip), in
  // place of `tender`.
  payment?: Payment | null;
  authorisedBy?: string | null;
}

export interface ExchangeFigures {
  // What the returned lines are worth and what the new ones cost (both 0 or
  // more), and the difference: above 0 the customer pays it, below 0 the
  // till pays it out.
  returned: DecimalText;
  sold: DecimalText;
  difference: DecimalText;
}

const cents = (v: DecimalText) => round(v, 2);

// The figures of an exchange; refused with a sentence as a refund of the
// same lines would be, or when nothing new goes out.
export function exchangeFigures(original: OrderDoc, tally: RefundTally | null, request: ExchangeRequest, cart: Pick<Cart, "lines" | "orderDiscount">, mode: TaxMode): ExchangeFigures {
  const plan = planRefund(original, tally, { lines: request.lines, tender: "original", reason: request.reason });
  if (cart.lines.length === 0) throw new RefundRefusal("Ring up what the customer takes instead on the sell screen first, then exchange.");
  const returned = cents(negate(plan.total));
  const sold = cartTotals(cart, mode).total;
  return { returned, sold, difference: cents(subtract(sold, returned)) };
}

type Payments = RefundPlan["payments"];

// The refund's and the sale's payments: the smaller of the two values moves
// as "exchange"; the difference by `tender`, or as taken at the pay screen.
export function exchangePayments(f: ExchangeFigures, tender: ExchangeRequest["tender"], payment: Payment | null = null): { refund: Payments; sale: Payments } {
  const one = (method: string, amount: DecimalText) => ({ method, amount, tendered: amount, change: "0.00", label: "" });
  const credit = compare(f.returned, f.sold) < 0 ? f.returned : f.sold;
  const refund: Payments = isZero(credit) ? [] : [one(EXCHANGE_TENDER, negate(credit))];
  const sale: Payments = isZero(credit) ? [] : [one(EXCHANGE_TENDER, credit)];
  if (payment) {
    // Taken at the pay screen: all of the difference (and the tip), no more.
    if (compare(f.difference, "0") <= 0 || payment.total !== f.difference || paid(payment) !== amountDue(payment)) throw new RangeError("the payment was taken for another difference than the exchange's");
    return { refund, sale: [...sale, ...payment.tenders.map((t) => ({ ...t }))] };
  }
  if (compare(f.difference, "0") > 0) sale.push(one(tender, f.difference));
  if (compare(f.difference, "0") < 0) refund.push(one(tender, f.difference));
  return { refund, sale };
}

export interface ExchangeOutcome {
  refund: RefundDoc;
  sale: OrderDoc;
  figures: ExchangeFigures;
}

// Records the exchange in one transaction: the refund of the returned
// lines, then the sale of the cart (each with its receipt number, queue
// entry, search terms and journal entry, the two naming each other), and a
// fresh empty cart in place of the sold one.
export async function recordExchange(store: LocalStore, originalKey: string, request: ExchangeRequest, cart: Cart, mode: TaxMode, till: TillIdentity, now: string): Promise<ExchangeOutcome> {
  if (!request.reason.trim()) throw new RefundRefusal("Say why the goods are exchanged.");
  const refundUuid = newId();
  const saleUuid = newId();
  const done = await store.transact(async (tx) => {
    const reads = await readForRefund(tx, originalKey);
    const figures = exchangeFigures(reads.original, reads.tally, request, cart, mode);
    const payments = exchangePayments(figures, request.tender, request.payment ?? null);
    const saleRef = receiptRef(till.tag, reads.receiptNo + 2);
    const r = writeRefund(tx, reads, { lines: request.lines, tender: "original", reason: request.reason, authorisedBy: request.authorisedBy ?? null }, till, now, refundUuid, {
      payments: payments.refund,
      members: { exchangeSale: saleUuid, exchangeSaleRef: saleRef },
      content: { exchange: saleRef },
    });
    const totals = cartTotals(cart, mode);
    const sale = buildOrder(cart, totals, { total: totals.total, tip: "0.00", tenders: [] }, till, mode, r.receiptNo + 1, now, saleUuid);
    sale.payments = payments.sale;
    sale.tip = request.payment?.tip ?? "0.00";
    sale.paidTotal = cents(sum(payments.sale.map((p) => p.amount)));
    sale.change = cents(sum(payments.sale.map((p) => p.change)));
    sale.exchangeRefund = refundUuid;
    sale.exchangeRefundRef = r.refund.offlineRef;
    sale.exchangeOf = reads.original.offlineRef;
    tx.put("carts", { ...emptyCart(cart.key, cart.shopId, now) });
    const { journal } = writeSale(tx, sale, r.seq + 1, r.head, till, now);
    return { refund: r.refund, sale, figures, entries: [r.entry, journal] };
  });
  await tellDevice(done.entries);
  return { refund: done.refund, sale: done.sale, figures: done.figures };
}

// The other half of an exchange that `order` is part of, by its key.
export function exchangePartner(order: OrderDoc): string | null {
  const key = order.exchangeSale ?? order.exchangeRefund;
  return typeof key === "string" ? key : null;
}
