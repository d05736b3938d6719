// The customer's receipt of a recorded order, the bill of a restaurant
// ticket and the shift reports, written with the receipt writer for the
// printer they go to (its paper, character set and line painter), under
// the shop's name, address, VAT number and header lines, amounts in the
// shop's currency; and their print jobs.
import { formatQuantity } from "../../lib/amounts";
import { add, compare, isZero, multiply, negate, round } from "../../lib/decimal";
import { localDateTime } from "../../lib/local-time";
import { formatMoney } from "../../lib/money";
import type { CodePage } from "../../print/code-page";
import type { LinePainter } from "../../print/line-painter";
import type { Paper } from "../../print/paper";
import type { PrintJob } from "../../print/print-service";
import { ReceiptWriter } from "../../print/receipt-writer";
import type { OrderDoc } from "./order";
import { tenderName } from "./payment";
import type { KitchenSlip } from "../restaurant/kitchen-printing";

export interface ReceiptShop {
  name: string;
  address?: string;
  vatNumber?: string;
  // Lines under the name and address.
  header?: string;
  // Lines at the end ("Thank you for your visit!" when none).
  footer?: string;
  // ISO 4217 code: amounts with the currency as the locale writes it.
  currency?: string;
  // BCP 47 tag: amounts and dates as the shop writes them.
  locale?: string;
}

// What a receipt is written for: the printer's paper, character set and
// line painter (none: the copy for the print dialog, every character kept).
export interface ReceiptPrinter {
  paper: Paper | string | undefined;
  // null: plain ASCII.
  codePage: CodePage | null;
  painter?: LinePainter | null;
}

// "2026-12-14 18:05" in the till's local time (as the shop's locale writes
// it when the shop has one).
export function receiptTime(iso: string, locale = ""): string {
  return localDateTime(iso, locale);
}

export function writerFor(printer: ReceiptPrinter | string | undefined): ReceiptWriter {
  if (typeof printer !== "object") return new ReceiptWriter(printer ?? "80mm", { keepText: true });
  return new ReceiptWriter(printer.paper ?? "80mm", { codePage: printer.codePage ?? null, painter: printer.painter ?? null });
}

// The shop's name, address, VAT number and header lines, centred.
export function writeShopHeader(w: ReceiptWriter, shop: ReceiptShop, large = true): ReceiptWriter {
  w.align("center").bold();
  if (large) w.size("double-height");
  w.line(shop.name).size("normal").bold(false);
  for (const line of textLines(shop.address)) w.wrap(line);
  if (shop.vatNumber) w.line(`VAT ${shop.vatNumber}`);
  for (const line of textLines(shop.header)) w.wrap(line);
  return w;
}

function textLines(text: string | undefined): string[] {
  return (text ?? "").split("\n").filter((l) => l.trim() !== "");
}

export function moneyOf(shop: ReceiptShop): (amount: string) => string {
  const style = { currency: shop.currency ?? "", locale: shop.locale ?? "" };
  return (amount) => formatMoney(amount, style);
}

// A copy (a reprint) says so under the receipt number. Without a printer's
// character set the text keeps every character (the print dialog's copy).
export function writeReceipt(order: OrderDoc, shop: ReceiptShop, printer: ReceiptPrinter | string | undefined, copy = false): ReceiptWriter {
  const w = writerFor(printer);
  const money = moneyOf(shop);
  writeShopHeader(w, shop);
  w.line(`Receipt ${order.offlineRef}`);
  if (order.kind === "refund" || order.kind === "void") w.bold().line(`${order.kind === "void" ? "VOID" : "REFUND"} of ${String(order.refundOfRef)}`).bold(false);
  if (copy) w.bold().line("COPY").bold(false);
  w.line(receiptTime(order.createdAt, shop.locale)).align("left").rule();
  for (const line of order.lines) {
    const qty = formatQuantity(line.quantity);
    const unit = line.unit && line.unit !== "piece" ? ` ${line.unit}` : "";
    w.wrappedPair(`${qty}${unit} x ${line.name}`, money(line.amount));
    if (compare(line.quantity, "1") !== 0) w.line(`   @ ${money(line.unitPrice)}`);
    if (!isZero(line.discount)) w.pair("   Discount", money(negate(line.discount)));
    if (line.note) w.wrap(`   ${line.note}`);
  }
  w.rule();
  w.pair("Subtotal", money(order.subtotal));
  if (!isZero(order.discountTotal)) w.pair("Discounts", money(negate(order.discountTotal)));
  for (const tax of order.taxes) {
    w.pair(order.taxInclusive ? `Incl. tax ${tax.rate}%` : `Tax ${tax.rate}%`, money(tax.tax));
  }
  if (!isZero(order.tip)) w.pair("Tip", money(order.tip));
  w.bold().pair("TOTAL", money(add(order.total, order.tip))).bold(false);
  for (const p of order.payments) {
    const name = p.method === "other" && p.label ? p.label : tenderName(p.method);
    w.pair(name, money(p.method === "cash" ? p.tendered : p.amount));
  }
  if (!isZero(order.change)) w.pair("Change", money(order.change));
  if (order.note) w.rule().wrap(order.note);
  if (typeof order.reason === "string" && order.reason) w.rule().wrap(`Reason: ${order.reason}`);
  w.align("center").lineFeed();
  for (const line of textLines(shop.footer || "Thank you for your visit!")) w.wrap(line);
  w.align("left");
  return w.finish();
}

// A job whose bytes are written for the printer it goes to: in that
// printer's character set, other scripts drawn by its line painter, the
// drawer pulse when the printer and the job both ask. The print dialog
// gets the real text.
export function writtenJob(role: PrintJob["role"], title: string, write: (printer: ReceiptPrinter | string | undefined) => ReceiptWriter, paper: string | undefined, openDrawer = false): PrintJob {
  const text = write(paper).text();
  return {
    role,
    raster: false,
    fallback: ({ paper: thermal, codePage, painter, drawer }) => {
      const w = write({ paper: thermal, codePage, painter });
      if (drawer) w.drawer();
      return w.bytes();
    },
    textFallback: text,
    html: textDocument(text),
    openDrawer,
    title,
  };
}

// The print job of a receipt; the drawer opens for cash, never for a copy.
export function receiptJob(order: OrderDoc, shop: ReceiptShop, paper: string | undefined, copy = false): PrintJob {
  const title = `Receipt ${order.offlineRef}${copy ? " (copy)" : ""}`;
  const drawer = !copy && order.payments.some((p) => p.method === "cash");
  return writtenJob("receipt", title, (printer) => writeReceipt(order, shop, printer, copy), paper, drawer);
}

export interface BillLine {
  name: string;
  qty: string;
  unitPrice: string;
}

export interface Bill {
  title: string;
  // The table's name, or null.
  table: string | null;
  // When the bill was printed (ISO, shown in local time).
  at: string;
  lines: readonly BillLine[];
  // The tax in the total, per rate.
  taxes: readonly { rate: string; tax: string }[];
  taxInclusive: boolean;
  total: string;
}

// The bill of a restaurant ticket, before it is paid: its table, the time,
// the items, the tax per rate and the total.
export function billJob(bill: Bill, shop: ReceiptShop, paper: string | undefined): PrintJob {
  const money = moneyOf(shop);
  return writtenJob(
    "receipt",
    bill.title,
    (printer) => {
      const w = writerFor(printer);
      writeShopHeader(w, shop).line(bill.title);
      if (bill.table) w.line(bill.table);
      w.line(receiptTime(bill.at, shop.locale)).align("left").rule();
      for (const l of bill.lines) w.wrappedPair(`${formatQuantity(l.qty)} x ${l.name}`, money(multiplyCents(l.unitPrice, l.qty)));
      w.rule();
      for (const tax of bill.taxes) w.pair(bill.taxInclusive ? `Incl. tax ${tax.rate}%` : `Tax ${tax.rate}%`, money(tax.tax));
      return w.bold().pair("TOTAL", money(bill.total)).bold(false).finish();
    },
    paper,
  );
}

export interface ReportLine {
  left: string;
  right: string;
}

// An X or Z report (or any list of figures) under the shop's header.
export function reportJob(title: string, lines: readonly ReportLine[], shop: ReceiptShop, paper: string | undefined): PrintJob {
  return writtenJob(
    "report",
    title,
    (printer) => {
      const w = writeShopHeader(writerFor(printer), shop, false).align("left").rule();
      for (const l of lines) w.pair(l.left, l.right);
      return w.finish();
    },
    paper,
  );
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

// A kitchen ticket for one station, in large text: the ticket, its table,
// the time and the items with their options and notes; a void is headed
// "VOID" with its reason.
export function kitchenSlipJob(slip: KitchenSlip, locale: string | undefined, paper: string | undefined): PrintJob {
  const title = `${slip.kind === "void" ? "VOID, " : ""}Ticket ${slip.ticketNo}, ${slip.stationName}`;
  const job = writtenJob(
    "kitchen",
    title,
    (printer) => {
      const w = writerFor(printer).align("center").bold().size("double");
      if (slip.kind === "void") w.line("VOID");
      w.line(`Ticket ${slip.ticketNo}`);
      if (slip.table) w.line(`Table ${slip.table}`);
      w.size("normal").bold(false).line(`${slip.stationName}, ${receiptTime(slip.at, locale)}`);
      if (slip.reason) w.line(slip.reason);
      w.align("left").rule().size("double-height");
      for (const l of slip.lines) {
        w.bold().wrap(`${formatQuantity(l.qty)} x ${l.name}`).bold(false);
        for (const m of l.modifiers) w.wrap(`  + ${m}`);
        if (l.notes) w.wrap(`  ! ${l.notes}`);
      }
      return w.size("normal").rule().finish();
    },
    paper,
  );
  return { ...job, station: slip.stationId };
}
