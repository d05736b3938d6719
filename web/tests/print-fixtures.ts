// A sample sale for the print and display tests and benchmarks: its
// receipt built with the receipt writer, the same receipt as an HTML
// document, and the sale as the customer display's feed takes it. No DOM
// and no Node here: pages and tests both import it.
import { formatAmount, formatQuantity } from "../src/lib/amounts";
import { multiply, round, sum } from "../src/lib/decimal";
import type { SaleInput, ShopInfo } from "../src/display/snapshot";
import { ReceiptWriter, type ReceiptWriterOptions } from "../src/print/receipt-writer";

export const SHOP: ShopInfo = { brandName: "Vokar Café", city: "Riga", brandColor: "#0f766e" };

export const SAMPLE_LINES = [
  { id: "l1", name: "Espresso", quantity: "2", unitPrice: "2.50" },
  { id: "l2", name: "Croissant", quantity: "1", unitPrice: "3.20" },
  { id: "l3", name: "Large oat milk cappuccino with an extra shot", quantity: "1", unitPrice: "4.80" },
  { id: "l4", name: "Coffee beans 250 g", quantity: "1.5", unitPrice: "11.90" },
];

export const ARABIC_LINE = "شكراً لزيارتكم";

export function sampleSale(count = SAMPLE_LINES.length): SaleInput {
  const lines = SAMPLE_LINES.slice(0, count).map((l) => ({ ...l, lineTotal: round(multiply(l.quantity, l.unitPrice), 2) }));
  const total = round(sum(lines.map((l) => l.lineTotal)), 2);
  return { lines, subtotal: total, tax: "0.00", total };
}

// The sample receipt; with `arabic`, a thank-you line in Arabic.
export function sampleReceipt(paper: string, options: ReceiptWriterOptions & { arabic?: boolean; drawer?: boolean } = {}): ReceiptWriter {
  const sale = sampleSale();
  const w = new ReceiptWriter(paper, options)
    .align("center")
    .bold()
    .size("double")
    .line("Vokar Café")
    .size("normal")
    .bold(false)
    .line("Brīvības iela 1, Riga")
    .line("Receipt 1042")
    .align("left")
    .rule();
  for (const line of sale.lines) {
    w.wrappedPair(line.name, formatAmount(line.lineTotal));
    w.line(`   ${formatQuantity(line.quantity)} x ${formatAmount(line.unitPrice)}`);
  }
  w.rule().bold().pair("TOTAL", formatAmount(sale.total)).bold(false).pair("Card", formatAmount(sale.total)).rule();
  w.align("center");
  if (options.arabic) w.line(ARABIC_LINE, { fallback: "Thank you for your visit" });
  w.line("Thank you!");
  if (options.drawer) w.drawer();
  return w.finish();
}

// A text receipt of `lines` lines (the encoding benchmark).
export function longReceipt(paper: string, lines: number): ReceiptWriter {
  const w = new ReceiptWriter(paper).align("center").bold().line("Vokar Café").bold(false).align("left").rule();
  for (let i = 0; i < lines - 6; i++) w.pair(`Item ${i + 1} ${SAMPLE_LINES[i % SAMPLE_LINES.length].name}`, formatAmount(`${i + 1}.25`));
  return w.rule().bold().pair("TOTAL", "1,234.50").bold(false).line("Thank you!").finish();
}

// The sample receipt as an HTML document, as the product's server renders it.
export function sampleReceiptHtml(options: { lines?: number; logo?: string } = {}): string {
  const sale = sampleSale();
  const rows: string[] = [];
  const count = options.lines ?? sale.lines.length;
  for (let i = 0; i < count; i++) {
    const l = sale.lines[i % sale.lines.length];
    rows.push(
      `<tr><td>${escape(l.name)}<div class="qty">${formatQuantity(l.quantity)} &times; ${formatAmount(l.unitPrice)}</div></td>` +
        `<td class="amount">${formatAmount(l.lineTotal)}</td></tr>`,
    );
  }
  const logo =
    options.logo ??
    "data:image/svg+xml;charset=utf-8," +
      encodeURIComponent(
        '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><circle cx="32" cy="32" r="30" fill="#000"/>' +
          '<path d="M18 20 L32 46 L46 20" stroke="#fff" stroke-width="7" fill="none"/></svg>',
      );
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Receipt 1042</title>
<style>
  :root { font-size: 12px; }
  body { margin: 0; padding: 2px 0; font-family: "Courier New", monospace; font-size: 1rem; color: #000; }
  .logo { display: block; margin: 0 auto 4px; width: 56px; height: 56px; }
  h1 { text-align: center; font: bold 20px sans-serif; margin: 0; }
  .meta { text-align: center; margin: 2px 0 6px; }
  table { width: 100%; border-collapse: collapse; }
  td { vertical-align: top; padding: 2px 0; }
  td.amount { text-align: right; white-space: nowrap; padding-left: 8px; }
  .qty { color: #333; padding-left: 12px; }
  .rule { border-top: 1px dashed #000; margin: 6px 0; }
  .total td { font-weight: bold; font-size: 16px; }
  pre { margin: 6px 0 0; text-align: center; }
  .thanks { text-align: center; font-family: sans-serif; font-size: 14px; margin-top: 6px; }
</style></head>
<body>
  <img class="logo" src="${logo}" alt="">
  <h1>Vokar Café</h1>
  <div class="meta">Brīvības iela 1, Riga<br>Receipt 1042</div>
  <div class="rule"></div>
  <table>${rows.join("")}</table>
  <div class="rule"></div>
  <table><tr class="total"><td>TOTAL</td><td class="amount">${formatAmount(sale.total)}</td></tr>
  <tr><td>Card</td><td class="amount">${formatAmount(sale.total)}</td></tr></table>
  <pre>*** 1042 ***</pre>
  <p class="thanks">Thank you for your visit!</p>
</body></html>`;
}

function escape(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
}
