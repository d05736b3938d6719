// The customer's receipt of a recorded order, written with the receipt
// writer for the receipt printer's paper, and its print job.
import { formatAmount, formatQuantity } from "../lib/amounts";
import { add, compare, isZero, multiply, negate, round } from "../lib/decimal";
import type { PrintJob } from "../print/print-service";
import { ReceiptWriter } from "../print/receipt-writer";
import type { OrderDoc } from "./order";
import { tenderName } from "./payment";

export interface ReceiptShop {
  name: string;
  address?: string;
  footer?: string;
}


// "2026-12-14 18:05" in the till's local time.
export function receiptTime(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

// A copy (a reprint) says so under the receipt number.
export function writeReceipt(order: OrderDoc, shop: ReceiptShop, paper: string | undefined, copy = false): ReceiptWriter {
  const w = new ReceiptWriter(paper ?? "80mm");
  w.align("center").bold().size("double-height").line(shop.name).size("normal").bold(false);
  if (shop.address) w.wrap(shop.address);
  w.line(`Receipt ${order.offlineRef}`);
  if (order.kind === "refund" || order.kind === "void") w.bold().line(`${order.kind === "void" ? "VOID" : "REFUND"} of ${String(order.refundOfRef)}`).bold(false);
  if (copy) w.bold().line("COPY").bold(false);
  w.line(receiptTime(order.createdAt)).align("left").rule();
  for (const line of order.lines) {
    const qty = formatQuantity(line.quantity);
    const unit = line.unit && line.unit !== "piece" ? ` ${line.unit}` : "";
    w.wrappedPair(`${qty}${unit} x ${line.name}`, formatAmount(line.amount));
    if (compare(line.quantity, "1") !== 0) w.line(`   @ ${formatAmount(line.unitPrice)}`);
    if (!isZero(line.discount)) w.pair("   Discount", formatAmount(negate(line.discount)));
    if (line.note) w.wrap(`   ${line.note}`);
  }
  w.rule();
  w.pair("Subtotal", formatAmount(order.subtotal));
  if (!isZero(order.discountTotal)) w.pair("Discounts", formatAmount(negate(order.discountTotal)));
  for (const tax of order.taxes) {
    w.pair(order.taxInclusive ? `Incl. tax ${tax.rate}%` : `Tax ${tax.rate}%`, formatAmount(tax.tax));
  }
  if (!isZero(order.tip)) w.pair("Tip", formatAmount(order.tip));
  w.bold().pair("TOTAL", formatAmount(add(order.total, order.tip))).bold(false);
  for (const p of order.payments) {
    const name = p.method === "other" && p.label ? p.label : tenderName(p.method);
    w.pair(name, formatAmount(p.method === "cash" ? p.tendered : p.amount));
  }
  if (!isZero(order.change)) w.pair("Change", formatAmount(order.change));
  if (order.note) w.rule().wrap(order.note);
  if (typeof order.reason === "string" && order.reason) w.rule().wrap(`Reason: ${order.reason}`);
  w.align("center").lineFeed().line(shop.footer || "Thank you for your visit!").align("left");
  return w.finish();
}

// The print job of a receipt: ready ESC/POS bytes; the drawer opens for
// cash, never for a copy.
export function receiptJob(order: OrderDoc, shop: ReceiptShop, paper: string | undefined, copy = false): PrintJob {
  const w = writeReceipt(order, shop, paper, copy);
  return {
    role: "receipt",
    escpos: w.bytes(),
    textFallback: w.text(),
    html: textDocument(w.text()),
    openDrawer: !copy && order.payments.some((p) => p.method === "cash"),
    title: `Receipt ${order.offlineRef}${copy ? " (copy)" : ""}`,
  };
}

export interface BillLine {
  name: string;
  qty: string;
  unitPrice: string;
}

// The bill of a restaurant ticket, before it is paid.
export function billJob(title: string, lines: readonly BillLine[], total: string, shop: ReceiptShop, paper: string | undefined): PrintJob {
  const w = new ReceiptWriter(paper ?? "80mm");
  w.align("center").bold().size("double-height").line(shop.name).size("normal").bold(false).line(title).align("left").rule();
  for (const l of lines) w.wrappedPair(`${formatQuantity(l.qty)} x ${l.name}`, formatAmount(multiplyCents(l.unitPrice, l.qty)));
  w.rule().bold().pair("TOTAL", formatAmount(total)).bold(false).finish();
  return { role: "receipt", escpos: w.bytes(), textFallback: w.text(), html: textDocument(w.text()), title };
}

function multiplyCents(a: string, b: string): string {
  return round(multiply(a, b), 2);
}

// The receipt's text as a document for the system print dialog, when no
// receipt printer is set up.
export function textDocument(text: string): string {
  const escaped = text.replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]!);
  return `<!doctype html><html><head><meta charset="utf-8"><style>pre{font:12px monospace}</style></head><body><pre>${escaped}</pre></body></html>`;
}
