// The one receipt of an exchange: what came back (the refund, naming the
// original sale) and what went out (the new sale), then the difference the
// customer paid or was paid, and how.
import { formatQuantity } from "../../lib/amounts";
import { compare, isZero, negate, round, sum } from "../../lib/decimal";
import type { PrintJob } from "../../print/print-service";
import type { ReceiptWriter } from "../../print/receipt-writer";
import type { OrderDoc } from "../shared/order";
import { tenderName } from "../shared/payment";
import { type ReceiptPrinter, type ReceiptShop, moneyOf, receiptTime, writeShopHeader, writerFor, writtenJob } from "../shared/receipt";
import { EXCHANGE_TENDER } from "./refund";

function writeLines(w: ReceiptWriter, order: OrderDoc, money: (amount: string) => string): void {
  for (const line of order.lines) {
    const unit = line.unit && line.unit !== "piece" ? ` ${line.unit}` : "";
    w.wrappedPair(`${formatQuantity(line.quantity)}${unit} x ${line.name}`, money(line.amount));
    if (!isZero(line.discount)) w.pair("   Discount", money(negate(line.discount)));
  }
}

export function writeExchangeReceipt(refund: OrderDoc, sale: OrderDoc, shop: ReceiptShop, printer: ReceiptPrinter | string | undefined, copy = false): ReceiptWriter {
  const w = writerFor(printer);
  const money = moneyOf(shop);
  writeShopHeader(w, shop);
  w.line(`Receipt ${refund.offlineRef} / ${sale.offlineRef}`);
  w.bold().line(`EXCHANGE of ${String(refund.refundOfRef)}`).bold(false);
  if (copy) w.bold().line("COPY").bold(false);
  w.line(receiptTime(sale.createdAt, shop.locale)).align("left").rule();
  w.bold().line(`Returned (${refund.offlineRef})`).bold(false);
  writeLines(w, refund, money);
  w.pair("Returned total", money(refund.total));
  w.rule().bold().line(`Sold (${sale.offlineRef})`).bold(false);
  writeLines(w, sale, money);
  for (const tax of sale.taxes) w.pair(sale.taxInclusive ? `Incl. tax ${tax.rate}%` : `Tax ${tax.rate}%`, money(tax.tax));
  w.pair("Sold total", money(sale.total));
  w.rule();
  // Only the difference is money; the rest moved as "exchange".
  const settled = [...refund.payments, ...sale.payments].filter((p) => p.method !== EXCHANGE_TENDER);
  const difference = round(sum(settled.map((p) => p.amount)), 2);
  const paidIn = compare(difference, "0") >= 0;
  w.bold().pair(paidIn ? "TO PAY" : "TO REFUND", money(paidIn ? difference : negate(difference))).bold(false);
  for (const p of settled) w.pair(paidIn ? tenderName(p.method) : `Back by ${tenderName(p.method).toLowerCase()}`, money((paidIn ? p.tendered : p.amount).replace(/^-/, "")));
  if (!isZero(sale.change)) w.pair("Change", money(sale.change));
  if (typeof refund.reason === "string" && refund.reason) w.rule().wrap(`Reason: ${refund.reason}`);
  w.align("center").lineFeed();
  for (const line of (shop.footer || "Thank you for your visit!").split("\n").filter((l) => l.trim() !== "")) w.wrap(line);
  w.align("left");
  return w.finish();
}

// Its print job; the drawer opens when cash changed hands.
export function exchangeReceiptJob(refund: OrderDoc, sale: OrderDoc, shop: ReceiptShop, paper: string | undefined, copy = false): PrintJob {
  const title = `Receipt ${refund.offlineRef} / ${sale.offlineRef}${copy ? " (copy)" : ""}`;
  const drawer = !copy && [...refund.payments, ...sale.payments].some((p) => p.method === "cash");
  return writtenJob("receipt", title, (printer) => writeExchangeReceipt(refund, sale, shop, printer, copy), paper, drawer);
}
