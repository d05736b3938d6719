// The till's stock records: the levels of the last pull (one meta
// document), the stock its own queued writes moved since, and the two
// writes it makes itself for the back office — a delivery received and a
// stock count — each queued in `syncQueue` with its document, sent by the
// office sender like a sale.
import type { DecimalText } from "../../lib/decimal";
import { add, compare, isDecimalText, normalize, subtract } from "../../lib/decimal";
import { newId } from "../../lib/ids";
import type { LocalStore, LocalStoreTransaction } from "../../store";
import { QUEUE_UNSENT } from "../../store/migration";
import { SYNC_COUNTER } from "../shared/order";
import { type StockEvent, type StockSnapshot, missingFrom, stockNow } from "./till-stock";

export const STOCK_META = "office.stock";
// Entries read back for the writes acknowledged after the last pull.
const RECENT = 500;
const MOVING_KINDS = new Set(["order.create", "refund.create", "delivery.receive", "stock.count"]);

export const PURCHASE_ORDERS_META = "office.purchaseOrders";

export function putPurchaseOrders(tx: LocalStoreTransaction, orders: Record<string, unknown>[]): void {
  tx.put("meta", { key: PURCHASE_ORDERS_META, orders });
}

// A purchase order as the till receives it: the lines still to come.
export interface TillPurchaseOrder {
  id: string;
  number: number;
  supplierName: string;
  lines: { productId: string; name: string; open: DecimalText; cost: DecimalText }[];
}

// The purchase orders of the last pull, less what this till received of
// them since (not yet in the pulled figures); lines all received are left out.
export async function purchaseOrders(store: LocalStore): Promise<TillPurchaseOrder[]> {
  const doc = await store.get<Record<string, unknown>>("meta", PURCHASE_ORDERS_META);
  const list = Array.isArray(doc?.orders) ? (doc.orders as Record<string, unknown>[]) : [];
  const received = new Map<string, DecimalText>();
  const snapshot = await pulledStock(store);
  for (const w of await ownWrites(store, snapshot?.at ?? null)) {
    const d = (w.doc ?? {}) as Lines & { purchaseOrderId?: unknown };
    if (w.kind !== "delivery.receive" || typeof d.purchaseOrderId !== "string") continue;
    for (const l of d.lines ?? []) {
      const key = `${d.purchaseOrderId}\u0001${String(l.productId)}`;
      if (isDecimalText(l.quantity)) received.set(key, add(received.get(key) ?? "0", l.quantity));
    }
  }
  const out: TillPurchaseOrder[] = [];
  for (const o of list) {
    if (typeof o.id !== "string") continue;
    const lines = (Array.isArray(o.lines) ? (o.lines as Record<string, unknown>[]) : [])
      .filter((l) => typeof l.productId === "string" && isDecimalText(l.open))
      .map((l) => ({
        productId: String(l.productId),
        name: typeof l.name === "string" ? l.name : String(l.productId),
        open: normalize(subtract(l.open as DecimalText, received.get(`${String(o.id)}\u0001${String(l.productId)}`) ?? "0")),
        cost: isDecimalText(l.cost) ? l.cost : "0",
      }))
      .filter((l) => compare(l.open, "0") > 0);
    if (lines.length > 0) out.push({ id: o.id, number: typeof o.number === "number" ? o.number : 0, supplierName: typeof o.supplierName === "string" ? o.supplierName : "", lines });
  }
  return out;
}

// The till's queued writes that move stock and that levels taken at `at`
// do not hold (all of them before a first pull).
async function ownWrites(store: LocalStore, at: string | null): Promise<QueuedWrite[]> {
  const unsent = await store.query<QueuedWrite>("syncQueue", { index: "status", anyOf: QUEUE_UNSENT });
  const recent = await store.query<QueuedWrite>("syncQueue", { index: "seq", range: { gte: 0 }, order: "desc", limit: RECENT });
  const writes = new Map<string, QueuedWrite>();
  for (const w of [...unsent, ...recent]) if (MOVING_KINDS.has(w.kind) && (at === null || missingFrom(w, at))) writes.set(w.id, w);
  return [...writes.values()];
}

export function putStock(tx: LocalStoreTransaction, snapshot: StockSnapshot): void {
  tx.put("meta", { key: STOCK_META, at: snapshot.at, levels: snapshot.levels });
}

export async function pulledStock(store: LocalStore): Promise<StockSnapshot | null> {
  const doc = await store.get<Record<string, unknown>>("meta", STOCK_META);
  if (!doc || typeof doc.at !== "string" || !Array.isArray(doc.levels)) return null;
  return { at: doc.at, levels: doc.levels as StockSnapshot["levels"] };
}

interface QueuedWrite {
  id: string;
  seq: number;
  status: string;
  kind: string;
  ref: string;
  ackedAt?: unknown;
  doc?: Record<string, unknown> | null;
  [member: string]: unknown;
}

interface Lines {
  lines?: { productId?: unknown; quantity?: unknown; counted?: unknown }[];
  [member: string]: unknown;
}

// The levels now of the products that keep stock (none before a pull).
export async function tillStock(store: LocalStore): Promise<Map<string, DecimalText>> {
  const snapshot = await pulledStock(store);
  if (!snapshot) return new Map();
  const writes = await ownWrites(store, snapshot.at);
  const sales = writes.filter((w) => w.kind === "order.create" || w.kind === "refund.create").map((w) => w.ref);
  // A refund is kept in `orders` too, its lines' quantities below zero.
  const orders = sales.length ? await store.query<{ createdAt: string } & Lines>("orders", { anyOf: sales }) : [];
  const events: StockEvent[] = [];
  for (const o of orders) {
    for (const l of o.lines ?? []) {
      if (typeof l.productId === "string" && isDecimalText(l.quantity)) events.push({ kind: "sold", at: o.createdAt, productId: l.productId, quantity: l.quantity });
    }
  }
  for (const w of writes) {
    const doc = (w.doc ?? {}) as Lines & { receivedAt?: unknown; countedAt?: unknown };
    const at = w.kind === "delivery.receive" ? doc.receivedAt : doc.countedAt;
    if (typeof at !== "string") continue;
    for (const l of doc.lines ?? []) {
      if (typeof l.productId !== "string") continue;
      if (w.kind === "delivery.receive" && isDecimalText(l.quantity)) events.push({ kind: "received", at, productId: l.productId, quantity: l.quantity });
      if (w.kind === "stock.count" && isDecimalText(l.counted)) events.push({ kind: "counted", at, productId: l.productId, counted: l.counted });
    }
  }
  return stockNow(snapshot, events);
}

export interface DeliveryLine {
  productId: string;
  quantity: DecimalText;
  // The unit cost on the delivery note, when it differs from the order's.
  cost?: DecimalText;
}

export interface CountLine {
  productId: string;
  counted: DecimalText;
}

// A refusal of what was entered, for the person at the till.
export class StockEntryRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "StockEntryRefusal";
  }
}

function checkLines<T extends { productId: string }>(lines: readonly T[], field: (l: T) => DecimalText | undefined, what: string, above: boolean): void {
  if (lines.length === 0) throw new StockEntryRefusal(`Enter at least one product ${what}.`);
  const seen = new Set<string>();
  for (const l of lines) {
    if (seen.has(l.productId)) throw new StockEntryRefusal(`A product is given twice ${what}.`);
    seen.add(l.productId);
    const q = field(l);
    if (!isDecimalText(q) || compare(q, "0") < 0 || (above && compare(q, "0") === 0)) throw new StockEntryRefusal(`Every quantity ${what} must be a number${above ? " above zero" : ""}, like 12 or 2.5.`);
  }
}

async function queue(store: LocalStore, kind: "delivery.receive" | "stock.count", shopId: string, now: string, doc: Record<string, unknown> & { clientUuid: string }): Promise<string> {
  await store.transact(async (tx) => {
    const counter = await tx.get("counters", SYNC_COUNTER);
    const seq = (typeof counter?.value === "number" ? counter.value : 0) + 1;
    tx.insert("syncQueue", { id: `${kind === "stock.count" ? "count" : "delivery"}:${doc.clientUuid}`, status: "pending", seq, sessionRef: null, shopId, createdAt: now, kind, ref: doc.clientUuid, attempts: 0, lastError: null, doc });
    tx.put("counters", { key: SYNC_COUNTER, value: seq });
  });
  return doc.clientUuid;
}

// A delivery of a purchase order received at the till (sent when the back
// office can be reached; booked there as its own receiving).
export async function receiveDelivery(store: LocalStore, shopId: string, delivery: { purchaseOrderId: string; lines: DeliveryLine[]; note?: string; by?: string | null }, now: string): Promise<string> {
  checkLines(delivery.lines, (l) => l.quantity, "on a delivery", true);
  const lines = delivery.lines.map((l) => ({ productId: l.productId, quantity: l.quantity, ...(l.cost === undefined ? {} : { cost: l.cost }) }));
  return queue(store, "delivery.receive", shopId, now, { clientUuid: newId(), purchaseOrderId: delivery.purchaseOrderId, receivedAt: now, lines, note: delivery.note ?? "", by: delivery.by ?? null });
}

// A count sheet entered at the till: what was found of each product.
export async function enterCount(store: LocalStore, shopId: string, count: { lines: CountLine[]; note?: string; by?: string | null }, now: string): Promise<string> {
  checkLines(count.lines, (l) => l.counted, "on a count sheet", false);
  return queue(store, "stock.count", shopId, now, { clientUuid: newId(), countedAt: now, lines: count.lines.map((l) => ({ productId: l.productId, counted: l.counted })), note: count.note ?? "", by: count.by ?? null });
}
