// Exports for the shop's accountant and the tax office: the fiscal journal
// as it is stored, and a period's sales with one row per line, per payment
// and per tax rate, each as CSV and as JSON. Pure text; the view saves it
// through the save dialog.
import type { LocalStoreReads } from "../../store";
import type { OrderDoc } from "../shared/order";
import type { JournalEntry } from "./journal";

const PAGE = 5000;

export async function journalEntries(store: LocalStoreReads): Promise<JournalEntry[]> {
  const out: JournalEntry[] = [];
  for (;;) {
    const page = await store.query<JournalEntry>("fiscalLog", { index: "seq", range: { gte: out.length + 1 }, limit: PAGE });
    out.push(...page);
    if (page.length < PAGE) return out;
  }
}

export async function salesBetween(store: LocalStoreReads, from: string, to: string): Promise<OrderDoc[]> {
  return store.query<OrderDoc>("orders", { index: "createdAt", range: { gte: from, lte: to } });
}

// One CSV field: quoted when it holds a comma, a quote or a line break; a
// text that a spreadsheet would run as a formula starts with a quote mark.
export function csvField(value: unknown): string {
  let text = value === null || value === undefined ? "" : typeof value === "string" ? value : typeof value === "number" || typeof value === "boolean" ? String(value) : JSON.stringify(value);
  if (/^[=+\-@\t\r]/.test(text) && !/^-?\d+(\.\d+)?$/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export function csv(header: readonly string[], rows: readonly (readonly unknown[])[]): string {
  return [header, ...rows].map((r) => r.map(csvField).join(",")).join("\r\n") + "\r\n";
}

const JOURNAL_COLUMNS = ["register", "seq", "at", "cashier", "authorisedBy", "type", "content", "prev", "hash"] as const;

export function journalCsv(entries: readonly JournalEntry[]): string {
  return csv(JOURNAL_COLUMNS, entries.map((e) => JOURNAL_COLUMNS.map((c) => e[c])));
}

export function journalJson(entries: readonly JournalEntry[], exportedAt: string): string {
  return JSON.stringify({ kind: "vokarstand-journal", version: 1, exportedAt, entries }, null, 2);
}

export interface SalesRow {
  record: "line" | "payment" | "tax";
  receipt: string;
  kind: string;
  refundOf: string;
  createdAt: string;
  cashier: string;
  item: string;
  quantity: string;
  unitPrice: string;
  amount: string;
  taxRate: string;
  tax: string;
  method: string;
}

const SALES_COLUMNS: readonly (keyof SalesRow)[] = ["record", "receipt", "kind", "refundOf", "createdAt", "cashier", "item", "quantity", "unitPrice", "amount", "taxRate", "tax", "method"];

export function salesRows(orders: readonly OrderDoc[]): SalesRow[] {
  const rows: SalesRow[] = [];
  for (const o of orders) {
    const base = { receipt: o.offlineRef, kind: typeof o.kind === "string" ? o.kind : "sale", refundOf: typeof o.refundOfRef === "string" ? o.refundOfRef : "", createdAt: o.createdAt, cashier: o.cashier ?? "" };
    const blank = { item: "", quantity: "", unitPrice: "", amount: "", taxRate: "", tax: "", method: "" };
    for (const l of o.lines) rows.push({ record: "line", ...base, ...blank, item: l.name, quantity: l.quantity, unitPrice: l.unitPrice, amount: l.net, taxRate: l.taxRate });
    for (const p of o.payments) rows.push({ record: "payment", ...base, ...blank, amount: p.amount, method: p.method });
    for (const t of o.taxes) rows.push({ record: "tax", ...base, ...blank, amount: t.base, taxRate: t.rate, tax: t.tax });
  }
  return rows;
}

export function salesCsv(orders: readonly OrderDoc[]): string {
  return csv(SALES_COLUMNS, salesRows(orders).map((r) => SALES_COLUMNS.map((c) => r[c])));
}

export function salesJson(orders: readonly OrderDoc[], from: string, to: string, exportedAt: string): string {
  return JSON.stringify({ kind: "vokarstand-sales", version: 1, from, to, exportedAt, rows: salesRows(orders) }, null, 2);
}
