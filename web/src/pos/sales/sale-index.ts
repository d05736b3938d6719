// Finding recorded sales: the search terms of each sale and refund, written
// to `saleTerms` in the transaction that records it, and the search of the
// Sales screen over them (receipt number, amount, product) or over the
// orders' times (a day, a time of today). Newest first. No DOM here.
import { isDecimalText, negate, round } from "../../lib/decimal";
import type { LocalStore, LocalStoreReads, LocalStoreTransaction } from "../../store";
import type { OrderDoc } from "../shared/order-doc";

const SEP = "\u0001";
const MAX_TERMS = 24;
const TERM_CHARS = 40;
export const PAGE_SIZE = 50;
const PER_TERM = 400;

export function normalizeTerm(text: string): string {
  return text.trim().toLowerCase().normalize("NFC").slice(0, TERM_CHARS);
}

// The terms under which a sale is found.
export function saleTerms(order: Pick<OrderDoc, "offlineRef" | "receiptNo" | "total" | "lines">): string[] {
  const terms = new Set<string>([normalizeTerm(order.offlineRef), String(order.receiptNo)]);
  if (isDecimalText(order.total)) {
    const total = round(order.total, 2);
    terms.add(total);
    if (total.startsWith("-")) terms.add(negate(total));
  }
  for (const line of order.lines) {
    const name = normalizeTerm(line.name);
    if (!name) continue;
    terms.add(name);
    for (const word of name.split(/\s+/)) if (word) terms.add(word);
  }
  return [...terms].filter((t) => t !== "").slice(0, MAX_TERMS);
}

// Writes the search rows of a sale (or refund) being recorded.
export function writeSaleTerms(tx: LocalStoreTransaction, order: OrderDoc): void {
  for (const term of saleTerms(order)) {
    tx.insert("saleTerms", { key: `${term}${SEP}${order.createdAt}${SEP}${order.clientUuid}`, order: order.clientUuid, at: order.createdAt });
  }
}

export type SalesQuery =
  | { kind: "latest"; before: string | null }
  | { kind: "range"; gte: string; lte: string }
  | { kind: "terms"; terms: string[] };

// What was typed in the search box, as a query. `now` gives today (local).
export function parseSalesQuery(typed: string, now: Date = new Date()): SalesQuery {
  const text = typed.trim();
  if (text === "") return { kind: "latest", before: null };
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (day) {
    const from = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    if (!Number.isNaN(from.getTime())) {
      const to = new Date(from.getFullYear(), from.getMonth(), from.getDate() + 1);
      return { kind: "range", gte: from.toISOString(), lte: new Date(to.getTime() - 1).toISOString() };
    }
  }
  const time = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (time && Number(time[1]) < 24 && Number(time[2]) < 60) {
    const from = new Date(now.getFullYear(), now.getMonth(), now.getDate(), Number(time[1]), Number(time[2]));
    return { kind: "range", gte: from.toISOString(), lte: new Date(from.getTime() + 59_999).toISOString() };
  }
  const terms = text
    .split(/\s+/)
    .map((word) => {
      const t = normalizeTerm(word);
      // "9,5" and "9.5" are the amount 9.50.
      const amount = t.replace(",", ".");
      return /^-?\d+\.\d{1,2}$/.test(amount) ? round(amount, 2) : t;
    })
    .filter((t) => t !== "");
  return { kind: "terms", terms: [...new Set(terms)].slice(0, 4) };
}

async function ordersByKey(store: LocalStoreReads, keys: readonly string[]): Promise<OrderDoc[]> {
  const found = await store.query<OrderDoc>("orders", { anyOf: keys });
  return found.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : a.clientUuid < b.clientUuid ? 1 : -1));
}

// The sales that start a term with each word typed; newest first, at most
// a page.
export async function findSales(store: LocalStoreReads, query: SalesQuery): Promise<OrderDoc[]> {
  if (query.kind === "latest") {
    return store.query<OrderDoc>("orders", {
      index: "createdAt",
      ...(query.before ? { range: { lte: query.before } } : { range: { gte: "" } }),
      order: "desc",
      limit: PAGE_SIZE + (query.before ? 1 : 0),
    }).then((orders) => (query.before ? orders.filter((o) => o.createdAt < query.before!) : orders).slice(0, PAGE_SIZE));
  }
  if (query.kind === "range") {
    return store.query<OrderDoc>("orders", { index: "createdAt", range: { gte: query.gte, lte: query.lte }, order: "desc", limit: PAGE_SIZE });
  }
  const found: Map<string, string>[] = [];
  for (const term of query.terms) {
    const rows = await store.query<{ key: string; order: string; at: string }>("saleTerms", { range: { gte: term, lte: `${term}\uffff` }, order: "desc", limit: PER_TERM });
    if (rows.length === 0) return [];
    found.push(new Map<string, string>(rows.map((r) => [r.order, r.at])));
  }
  const all: [string, string][] = [...(found[0] ?? new Map<string, string>())].filter(([k]) => found.every((m) => m.has(k)));
  const newest = all.sort((a, b) => (a[1] < b[1] ? 1 : a[1] > b[1] ? -1 : 0)).slice(0, PAGE_SIZE);
  return ordersByKey(store, newest.map(([k]) => k));
}

// Receipts that did not print when the sale was recorded, so that the Sales
// screen offers to print them (as originals, not copies). Bounded.
export const UNPRINTED = "receipts.unprinted";
const UNPRINTED_KEPT = 100;

export async function unprintedReceipts(store: LocalStoreReads): Promise<string[]> {
  const doc = await store.get("meta", UNPRINTED);
  return Array.isArray(doc?.orders) ? doc.orders.filter((o): o is string => typeof o === "string") : [];
}

export async function markPrinted(store: LocalStore, orderKey: string, printed: boolean): Promise<void> {
  await store.transact(async (tx) => {
    const doc = await tx.get("meta", UNPRINTED);
    const now = Array.isArray(doc?.orders) ? doc.orders.filter((o): o is string => typeof o === "string" && o !== orderKey) : [];
    if (!printed) now.push(orderKey);
    if (printed && !doc) return;
    tx.put("meta", { key: UNPRINTED, orders: now.slice(-UNPRINTED_KEPT) });
  });
}
