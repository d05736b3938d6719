// A purchase order as the back office prints it and writes it as a PDF,
// apart from the DOM and the PDF library: its heading, one row per line
// (quantity, unit cost, line total to the cent) and the order's total.
import { multiply, round, sum } from "../lib/decimal";
import { localTime, money } from "./format";

export interface PurchaseLine {
  productId: string;
  name: string;
  quantity: string;
  cost: string;
  received: string;
  returned: string;
  open: string;
}

export interface PurchaseOrder {
  id: string;
  number: number;
  supplierName: string;
  branchName: string;
  note: string;
  createdAt: string;
  status: "open" | "partial" | "received";
  lines: PurchaseLine[];
}

export const PURCHASE_STATUS: Record<PurchaseOrder["status"], string> = { open: "Ordered", partial: "Partly received", received: "Received" };

export const SHEET_HEAD = ["Product", "Quantity", "Unit cost", "Line total", "Received", "Still to come"];

export interface PurchaseSheet {
  title: string;
  facts: string[];
  head: string[];
  rows: string[][];
  total: string;
}

// "2.500" → "2.5", "3.0" → "3".
function plain(quantity: string): string {
  return quantity.includes(".") ? quantity.replace(/0+$/, "").replace(/\.$/, "") : quantity;
}

export function lineTotal(line: PurchaseLine): string {
  return round(multiply(line.quantity, line.cost), 2);
}

export function purchaseSheet(order: PurchaseOrder, currency: string, locale?: string, timeZone?: string): PurchaseSheet {
  const totals = order.lines.map(lineTotal);
  const facts = [`Supplier: ${order.supplierName}`, `Deliver to: ${order.branchName}`, `Made: ${localTime(order.createdAt, locale, timeZone)}`, `State: ${PURCHASE_STATUS[order.status]}`];
  if (order.note) facts.push(`Note: ${order.note}`);
  return {
    title: `Purchase order ${order.number}`,
    facts,
    head: SHEET_HEAD,
    rows: order.lines.map((l, i) => [l.name, plain(l.quantity), money(l.cost, currency, locale), money(totals[i], currency, locale), plain(l.received), plain(l.open)]),
    total: `Total: ${money(sum(totals), currency, locale)}`,
  };
}
