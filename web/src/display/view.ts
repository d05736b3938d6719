// The customer display page's screen: brand, the sale's lines, totals, the
// amount to pay, the thank-you with the change, and an idle screen. Sized
// in viewport units so that a customer reads it from two metres on a
// 1024x768 or a 1920x1080 screen. View file: all DOM of the display.
import { formatAmount, formatQuantity } from "../lib/amounts";
import { compare, isDecimalText } from "../lib/decimal";
import type { Brand, Snapshot, SnapshotLine } from "./snapshot";
import { type Child, el } from "../lib/dom";

function amount(value: string | null | undefined): string {
  return isDecimalText(value) ? formatAmount(value) : "";
}

function positive(value: string | null | undefined): boolean {
  return isDecimalText(value) && compare(value, "0") > 0;
}

// Logos from the shop's own server, https, or inline images only.
function safeLogo(url: string | null): string | null {
  if (!url) return null;
  if (/^(https:|data:image\/|blob:)/i.test(url) || url.startsWith("/")) return url;
  return null;
}

function brandMark(brand: Brand, className: string): HTMLElement {
  const logo = safeLogo(brand.logoUrl);
  if (logo) {
    const img = el("img", { className: `${className} logo` });
    img.src = logo;
    img.alt = brand.name;
    return img;
  }
  return el("div", { className: `${className} initials` }, brand.initials);
}

function header(brand: Brand): HTMLElement {
  return el(
    "header",
    { className: "cfd-header" },
    brandMark(brand, "cfd-mark"),
    el("div", { className: "cfd-brand" }, el("div", { className: "cfd-brand-name" }, brand.name), brand.city && el("div", { className: "cfd-city" }, brand.city)),
  );
}

function lineRow(line: SnapshotLine): HTMLElement {
  const details: string[] = [];
  if (line.note) details.push(line.note);
  if (line.specs && !line.note) details.push(line.specs.map((s) => `${s.name}: ${s.value}`).join(" · "));
  if (line.free && line.free.length > 0) details.push(`Free: ${line.free.join(", ")}`);
  if (line.warranty) details.push(`Warranty: ${line.warranty}`);
  if (line.serials && line.serials.length > 0) details.push(`S/N ${line.serials.join(", ")}`);
  const savings: string[] = [];
  if (line.discount && positive(line.discount)) savings.push(`Discount −${amount(line.discount)}`);
  if (line.deal && positive(line.deal.amount)) savings.push(`${line.deal.name} −${amount(line.deal.amount)}`);
  return el(
    "li",
    { className: "cfd-line" },
    el(
      "div",
      { className: "cfd-line-main" },
      el("span", { className: "cfd-line-name" }, line.name),
      el("span", { className: "cfd-line-total" }, amount(line.lineTotal)),
    ),
    el("div", { className: "cfd-line-sub" }, `${formatQuantity(isDecimalText(line.quantity) ? line.quantity : "0")} × ${amount(line.unitPrice)}`),
    details.length > 0 && el("div", { className: "cfd-line-note" }, details.join(" · ")),
    savings.length > 0 && el("div", { className: "cfd-line-saving" }, savings.join(" · ")),
  );
}

function totalRow(label: string, value: string, className = "cfd-total-row"): HTMLElement {
  return el("div", { className }, el("span", {}, label), el("span", { className: "cfd-amount" }, value));
}

function totalsPanel(s: Snapshot): HTMLElement {
  const t = s.totals;
  const rows: Child[] = [
    totalRow(`Items`, isDecimalText(t.itemCount) ? formatQuantity(t.itemCount) : "0"),
    totalRow("Subtotal", amount(t.subtotal)),
  ];
  for (const part of t.discounts ?? []) {
    rows.push(totalRow(part.kind === "loyalty" ? "Loyalty" : "Discount", `−${amount(part.amount)}`, "cfd-total-row saving"));
  }
  if (positive(t.tax)) rows.push(totalRow("Tax", amount(t.tax)));
  rows.push(totalRow("Total", amount(t.total), "cfd-total-row grand"));
  if (s.phase === "payment" && s.payment) {
    rows.push(
      el(
        "div",
        { className: "cfd-pay" },
        el("div", { className: "cfd-pay-label" }, "Amount to pay"),
        el("div", { className: "cfd-pay-amount" }, amount(s.payment.amountDue)),
        s.payment.method && el("div", { className: "cfd-pay-method" }, s.payment.method),
        s.payment.tipPresets &&
          s.payment.tipPresets.length > 0 &&
          el("div", { className: "cfd-tips" }, ...s.payment.tipPresets.map((tip) => el("span", { className: "cfd-tip" }, amount(tip)))),
      ),
    );
  }
  return el("section", { className: "cfd-totals" }, ...rows);
}

function idleScreen(brand: Brand | null, clock: string): HTMLElement {
  return el(
    "main",
    { className: "cfd-idle" },
    brand && brandMark(brand, "cfd-idle-mark"),
    el("h1", { className: "cfd-idle-name" }, brand?.name ?? "Welcome"),
    el("p", { className: "cfd-idle-welcome" }, "Welcome"),
    brand?.city && el("p", { className: "cfd-idle-city" }, brand.city),
    el("p", { className: "cfd-clock" }, clock),
  );
}

function thanksScreen(s: Snapshot): HTMLElement {
  const t = s.thanks!;
  return el(
    "main",
    { className: "cfd-thanks" },
    el("h1", { className: "cfd-thanks-title" }, "Thank you!"),
    t.total && totalRow("Total", amount(t.total), "cfd-thanks-row"),
    t.tendered && totalRow("Paid", amount(t.tendered), "cfd-thanks-row"),
    t.change && el("div", { className: "cfd-change" }, el("div", { className: "cfd-change-label" }, "Your change"), el("div", { className: "cfd-change-amount" }, amount(t.change))),
    t.receiptNo && el("p", { className: "cfd-receipt" }, `Receipt ${t.receiptNo}`),
  );
}

function saleScreen(s: Snapshot): HTMLElement {
  const list = el("ol", { className: "cfd-lines" }, ...s.lines.map(lineRow));
  return el("main", { className: "cfd-sale" }, el("section", { className: "cfd-lines-panel" }, list), totalsPanel(s));
}

export function clockText(now: Date = new Date()): string {
  return now.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

// Draws what the display shows; the newest line stays in view.
export function renderDisplay(root: HTMLElement, snapshot: Snapshot | null): void {
  const brand = snapshot?.brand ?? null;
  root.style.setProperty("--brand", brand?.color ?? "#1d4ed8");
  const phase = snapshot?.phase ?? "idle";
  root.dataset.phase = phase;
  let body: HTMLElement;
  if (!snapshot || phase === "idle" || (phase === "items" && snapshot.lines.length === 0)) {
    body = idleScreen(brand, clockText());
    root.replaceChildren(body);
    return;
  }
  if (phase === "thanks" && snapshot.thanks) body = thanksScreen(snapshot);
  else body = saleScreen(snapshot);
  root.replaceChildren(header(snapshot.brand), body);
  const list = root.querySelector(".cfd-lines-panel");
  if (list) list.scrollTop = list.scrollHeight;
}

// Updates the idle screen's clock without drawing the rest again.
export function tickClock(root: HTMLElement): void {
  const clock = root.querySelector(".cfd-clock");
  if (clock) clock.textContent = clockText();
}
