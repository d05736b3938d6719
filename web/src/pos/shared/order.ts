// A finished sale as the till records it: the order document for `orders`,
// its `syncQueue` entry, both written with the receipt counter in one store
// transaction (all or nothing), and the cart kept in `carts` while it is
// being sold so that a crash or restart loses nothing.
import { type FailureWords, failedSentence } from "../../host/failure";
import { newId } from "../../lib/ids";
import { LocalStoreNotReadyError, LocalStoreWriteError, type LocalStore, type LocalStoreTransaction } from "../../store";
import { type Cart, type CartTotals, type TaxMode, cartTotals, emptyCart, readCart } from "./cart";
import { type Payment, amountDue, changeGiven, paid, readPayment } from "./payment";
import { type JournalEntry, type JournalHead, appendEntry, journalHead, orderContent, tellDevice } from "../journal/journal";
import { writeSaleTerms } from "../sales/sale-index";
import type { OrderDoc, TillIdentity } from "./order-doc";

// The shapes of a recorded sale live in order-doc.ts, which the sales index
// reads without importing the sale itself.
export type { OrderDoc, OrderLine, TillIdentity } from "./order-doc";

export interface SyncEntry {
  id: string;
  status: "pending" | "in_progress" | "failed" | "done";
  seq: number;
  sessionRef: string | null;
  shopId: string;
  createdAt: string;
  kind: "order.create";
  ref: string;
  attempts: number;
  lastError: string | null;
  [member: string]: unknown;
}

export const RECEIPT_COUNTER = "pos.receiptNo";
export const SYNC_COUNTER = "pos.syncSeq";

export function cartKey(shopId: string, tag: string): string {
  return `sale:${shopId}:${tag}`;
}

export function receiptRef(tag: string, no: number): string {
  return `${tag}-${String(no).padStart(6, "0")}`;
}

export function buildOrder(
  cart: Cart,
  totals: CartTotals,
  payment: Payment,
  till: TillIdentity,
  mode: TaxMode,
  receiptNo: number,
  now: string,
  clientUuid: string,
): OrderDoc {
  return {
    clientUuid,
    shopId: till.shopId,
    branchId: till.branchId,
    status: "completed",
    offlineRef: receiptRef(till.tag, receiptNo),
    receiptNo,
    createdAt: now,
    taxInclusive: mode.inclusive,
    lines: cart.lines.map((l, i) => ({
      id: l.id,
      productId: l.productId,
      name: l.name,
      quantity: l.quantity,
      unit: l.unit,
      unitPrice: l.unitPrice,
      amount: totals.lines[i].amount,
      discount: totals.lines[i].discount,
      orderShare: totals.lines[i].orderShare,
      net: totals.lines[i].net,
      taxRate: l.taxRate,
      note: l.note,
    })),
    note: cart.note,
    subtotal: totals.subtotal,
    discountTotal: totals.discountTotal,
    taxTotal: totals.taxTotal,
    taxes: totals.taxes,
    total: totals.total,
    tip: payment.tip,
    paidTotal: paid(payment),
    balanceDue: "0.00",
    change: changeGiven(payment),
    payments: payment.tenders.map((t) => ({ ...t })),
    sessionKey: till.sessionKey,
    cashier: till.cashier,
  };
}

function counterValue(doc: Record<string, unknown> | null): number {
  const v = doc?.value;
  return typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0;
}

export interface SaleOptions {
  // Runs inside the sale's transaction after its reads and before its
  // writes: may read, then write what belongs to the same sale.
  also?: (tx: LocalStoreTransaction, order: OrderDoc) => void | Promise<void>;
  // The sale is not the till's cart (a restaurant ticket): leave the cart.
  keepCart?: boolean;
  ticketCid?: string;
}

// Records the sale: the order, its queue entry, both counters, its search
// terms, its journal entry, and a fresh empty cart in place of the sold
// one, in one transaction. Refuses a sale that is not fully paid.
export async function completeSale(
  store: LocalStore,
  cart: Cart,
  payment: Payment,
  till: TillIdentity,
  mode: TaxMode,
  now: string,
  options: SaleOptions = {},
): Promise<{ order: OrderDoc; entry: SyncEntry }> {
  const totals = cartTotals(cart, mode);
  if (totals.total !== payment.total) throw new RangeError("the payment was taken for other totals than the cart's");
  if (paid(payment) !== amountDue(payment)) throw new RangeError("the sale is not fully paid");
  const clientUuid = newId();
  const recorded = await store.transact(async (tx) => {
    const receiptNo = counterValue(await tx.get("counters", RECEIPT_COUNTER)) + 1;
    const seq = counterValue(await tx.get("counters", SYNC_COUNTER)) + 1;
    const head = await journalHead(tx);
    const order = buildOrder(cart, totals, payment, till, mode, receiptNo, now, clientUuid);
    if (options.ticketCid) order.ticketCid = options.ticketCid;
    await options.also?.(tx, order);
    if (!options.keepCart) tx.put("carts", { ...emptyCart(cart.key, cart.shopId, now) });
    const { entry, journal } = writeSale(tx, order, seq, head, till, now);
    return { order, entry, journal };
  });
  await tellDevice([recorded.journal]);
  return { order: recorded.order, entry: recorded.entry };
}

// Writes a recorded sale: the order, its queue entry at `seq`, both
// counters (its receipt number and `seq`), its search terms and its journal
// entry after `head`.
export function writeSale(tx: LocalStoreTransaction, order: OrderDoc, seq: number, head: JournalHead, till: TillIdentity, now: string): { entry: SyncEntry; journal: JournalEntry } {
  const entry: SyncEntry = {
    id: `order:${order.clientUuid}`,
    status: "pending",
    seq,
    sessionRef: till.sessionKey,
    shopId: till.shopId,
    createdAt: now,
    kind: "order.create",
    ref: order.clientUuid,
    attempts: 0,
    lastError: null,
  };
  tx.insert("orders", order);
  tx.insert("syncQueue", entry);
  tx.put("counters", { key: RECEIPT_COUNTER, value: order.receiptNo });
  tx.put("counters", { key: SYNC_COUNTER, value: seq });
  writeSaleTerms(tx, order);
  const journal = appendEntry(tx, head, till.tag, now, { type: "sale", cashier: till.cashier, content: orderContent(order) });
  return { entry, journal };
}

// The cart of this till as stored, or a new empty one.
export async function loadCart(store: LocalStore, key: string, shopId: string, now: string): Promise<Cart> {
  return (await loadSale(store, key, shopId, now)).cart;
}

// The cart of this till as stored (or a new empty one) and the payments
// already taken for it, if it was being paid when the till stopped.
export async function loadSale(store: LocalStore, key: string, shopId: string, now: string): Promise<{ cart: Cart; payment: Payment | null }> {
  const doc = await store.get("carts", key);
  const payment = readPayment(doc?.payment);
  return { cart: readCart(doc) ?? emptyCart(key, shopId, now), payment: payment && payment.tenders.length > 0 ? payment : null };
}

// Keeps the cart in `carts` after every change, with the payments taken for
// it while it is being paid. Saves run one after another; changes made
// while one runs are merged into the next save, so the stored cart is
// always the newest one once the saves have settled.
export class CartKeeper {
  private latest: (Cart & { payment?: Payment }) | null = null;
  private running: Promise<void> | null = null;
  private lastError: unknown = null;

  constructor(
    private readonly store: LocalStore,
    private readonly onFailure: (sentence: string | null) => void = () => {},
  ) {}

  save(cart: Cart, payment: Payment | null = null): Promise<void> {
    this.latest = payment && payment.tenders.length > 0 ? { ...cart, payment } : cart;
    this.running ??= this.drain();
    return this.running;
  }

  // Resolves when everything given so far is stored (or failed).
  settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  get failed(): boolean {
    return this.lastError !== null;
  }

  private async drain(): Promise<void> {
    try {
      while (this.latest) {
        const cart = this.latest;
        this.latest = null;
        try {
          await this.store.transact((tx) => tx.put("carts", { ...cart }));
          if (this.lastError !== null) this.onFailure(null);
          this.lastError = null;
        } catch (error) {
          this.lastError = error;
          // Keep the newest cart for the next change or retry.
          this.latest ??= cart;
          this.onFailure(storeSentence(error, "The cart could not be saved on this till"));
          break;
        }
      }
    } finally {
      this.running = null;
    }
  }
}

// How the till's records word a write they refused: a device whose old
// data was not moved yet says so itself.
const STORE_WORDS: FailureWords = {
  codeOf: (error) => (error instanceof LocalStoreWriteError ? error.code : null),
  byCode: {
    disk_full: "the disk of this PC is full. Free some space and try again; nothing typed is lost.",
    busy: "the records are busy. Try again in a moment; nothing typed is lost.",
  },
  asItIs: (error) => error instanceof LocalStoreNotReadyError,
  otherwise: "Try again; nothing typed is lost.",
};

// What the cashier reads when the till's records refuse a write.
export function storeSentence(error: unknown, what: string): string {
  return failedSentence(error, what, STORE_WORDS);
}
