// The reports page of the back office: a period (and shop), the sales over
// time beside the previous period (line), by category and by hour of day
// (bars), then the tables by product, category, register, cashier, tax
// rate and tender, each with its CSV. Charts are drawn by Chart.js (only
// the parts used are registered); every figure is also in a table as text.
import { BarController, BarElement, CategoryScale, Chart, Legend, LineController, LineElement, LinearScale, PointElement, Tooltip } from "chart.js";
import { el, labelled } from "../lib/dom";
import { type OfficeApi, query } from "./api";
import { money, today } from "./format";
import { HOURS, type ReportPeriod, change, daysOf, lastDays, series } from "./reports";
import { tenderName } from "../pos/shared/payment";
import { quantity } from "./stock";
import { input, table } from "./widgets";

Chart.register(LineController, LineElement, PointElement, BarController, BarElement, CategoryScale, LinearScale, Tooltip, Legend);

interface SalesReport {
  period: ReportPeriod;
  previous: ReportPeriod | null;
}
interface SimpleReport<R> {
  period: { from: string; to: string; rows: R[]; totals: Omit<R, "method" | "rate"> };
}

const ACCENT = "#0a5bd3";
const GREY = "#8e8e93";

export class ReportsPage {
  private period = lastDays(today(), 30);
  private shop = "";
  private charts: Chart[] = [];

  constructor(
    private readonly api: OfficeApi,
    private readonly into: HTMLElement,
    private readonly say: (e: unknown) => void,
    private readonly shops: { id: string; name: string; currency: string }[],
  ) {}

  async show(): Promise<void> {
    for (const c of this.charts) c.destroy();
    this.charts = [];
    const from = input("from", { type: "date", value: this.period.from, required: true });
    const to = input("to", { type: "date", value: this.period.to, required: true });
    const shop = el("select", { name: "shop" }, el("option", { value: "", textContent: "All shops" }), ...this.shops.map((s) => el("option", { value: s.id, textContent: s.name, selected: s.id === this.shop })));
    const form = el("form", { className: "office-form inline" }, labelled("From", from), labelled("To", to), labelled("Shop", shop), el("button", { type: "submit", textContent: "Show" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.period = { from: from.value, to: to.value };
      this.shop = shop.value;
      void this.show().catch((err: unknown) => this.say(err));
    });
    const currency = this.shops.find((s) => s.id === this.shop)?.currency ?? this.shops[0]?.currency ?? "EUR";
    const q = (extra: Record<string, string>) => query({ ...extra, from: this.period.from, to: this.period.to, shop: this.shop });
    const [byDay, byCategory, byHour, byProduct, byRegister, byCashier, tax, tenders] = await Promise.all([
      this.api.get<SalesReport>(`/api/v1/reports/sales${q({ by: "day" })}`),
      this.api.get<SalesReport>(`/api/v1/reports/sales${q({ by: "category" })}`),
      this.api.get<SalesReport>(`/api/v1/reports/sales${q({ by: "hour" })}`),
      this.api.get<SalesReport>(`/api/v1/reports/sales${q({ by: "product" })}`),
      this.api.get<SalesReport>(`/api/v1/reports/sales${q({ by: "register" })}`),
      this.api.get<SalesReport>(`/api/v1/reports/sales${q({ by: "cashier" })}`),
      this.api.get<SimpleReport<{ rate: string; orders: number; net: string; tax: string; gross: string }>>(`/api/v1/reports/tax${q({})}`),
      this.api.get<SimpleReport<{ method: string; orders: number; amount: string }>>(`/api/v1/reports/tenders${q({})}`),
    ]);
    const csv = (path: string, extra: Record<string, string>, what: string) => {
      const a = el("a", { className: "office-link", href: `/api/v1/reports/${path}${q({ ...extra, format: "csv" })}`, textContent: `${what} as CSV` });
      a.setAttribute("download", "");
      return el("p", {}, a);
    };
    const t = byDay.period.totals;
    const before = byDay.previous?.totals;
    const summary = el("p", { className: "office-summary", textContent: `Sales ${money(t.sales, currency)} in ${t.orders} orders (${money(t.net, currency)} without tax)${before ? `; the ${daysOf(this.period.from, this.period.to).length} days before: ${money(before.sales, currency)}${change(t.sales, before.sales) ? `, ${change(t.sales, before.sales)}` : ""}` : ""}.` });

    const days = daysOf(this.period.from, this.period.to);
    const previousDays = byDay.previous ? daysOf(byDay.previous.from, byDay.previous.to) : [];
    const overTime = this.canvas("Sales per day, this period and the one before");
    const byCat = this.canvas("Sales by category");
    const byHr = this.canvas("Sales by hour of day");
    const scales = { y: { beginAtZero: true } };
    this.charts.push(
      new Chart(overTime, {
        type: "line",
        data: {
          labels: days,
          datasets: [
            { label: `${this.period.from} to ${this.period.to}`, data: series(byDay.period, days), borderColor: ACCENT, backgroundColor: ACCENT, pointRadius: 2 },
            ...(byDay.previous ? [{ label: `${byDay.previous.from} to ${byDay.previous.to}`, data: series(byDay.previous, previousDays), borderColor: GREY, backgroundColor: GREY, borderDash: [4, 4], pointRadius: 0 }] : []),
          ],
        },
        options: { animation: false, responsive: false, scales },
      }),
      new Chart(byCat, {
        type: "bar",
        data: { labels: byCategory.period.rows.map((r) => r.label || "No category"), datasets: [{ label: "Sales", data: byCategory.period.rows.map((r) => Number(r.sales)), backgroundColor: ACCENT }] },
        options: { animation: false, responsive: false, scales },
      }),
      new Chart(byHr, {
        type: "bar",
        data: { labels: HOURS, datasets: [{ label: "Sales", data: series(byHour.period, HOURS), backgroundColor: ACCENT }] },
        options: { animation: false, responsive: false, scales },
      }),
    );
    const salesRows = (r: SalesReport) => r.period.rows.map((row) => [row.label || row.key || "—", String(row.orders), quantity(row.quantity), money(row.sales, currency), money(row.net, currency)]);
    const previousOf = (r: SalesReport, key: string) => money(r.previous?.rows.find((p) => p.key === key)?.sales ?? "0", currency);
    this.into.replaceChildren(
      form,
      summary,
      el("section", { className: "office-charts" }, el("figure", {}, overTime, el("figcaption", { textContent: "Sales per day" })), el("figure", {}, byCat, el("figcaption", { textContent: "Sales by category" })), el("figure", {}, byHr, el("figcaption", { textContent: "Sales by hour of day" }))),
      csv("sales", { by: "day" }, "Sales per day"),
      el("h2", { textContent: "By category" }),
      table("Sales by category, with the cost of what was sold", ["Category", "Orders", "Quantity", "Sales", "Without tax", "Cost", "Margin", "Before"], byCategory.period.rows.map((r) => [r.label || "No category", String(r.orders), quantity(r.quantity), money(r.sales, currency), money(r.net, currency), money(r.cost, currency), money(r.margin, currency), previousOf(byCategory, r.key)])),
      csv("sales", { by: "category" }, "Sales by category"),
      el("h2", { textContent: "By product" }),
      table("Sales by product, with the cost of what was sold", ["Product", "Orders", "Quantity", "Sales", "Without tax", "Cost", "Margin"], byProduct.period.rows.map((r) => [r.label, String(r.orders), quantity(r.quantity), money(r.sales, currency), money(r.net, currency), money(r.cost, currency), money(r.margin, currency)])),
      csv("sales", { by: "product" }, "Sales by product"),
      el("h2", { textContent: "By till and by cashier" }),
      table("Sales by till", ["Till", "Orders", "Quantity", "Sales", "Without tax"], salesRows(byRegister)),
      table("Sales by cashier", ["Cashier", "Orders", "Quantity", "Sales", "Without tax"], salesRows(byCashier)),
      csv("sales", { by: "register" }, "Sales by till"),
      el("h2", { textContent: "Tax and tenders" }),
      table("Tax per rate", ["Rate %", "Orders", "Net", "Tax", "Gross"], tax.period.rows.map((r) => [quantity(r.rate), String(r.orders), money(r.net, currency), money(r.tax, currency), money(r.gross, currency)])),
      csv("tax", {}, "Tax per rate"),
      table("Payments per tender", ["Tender", "Orders", "Amount"], tenders.period.rows.map((r) => [tenderName(r.method), String(r.orders), money(r.amount, currency)])),
      csv("tenders", {}, "Payments per tender"),
    );
  }

  private canvas(label: string): HTMLCanvasElement {
    const c = el("canvas", { width: 560, height: 280 });
    c.setAttribute("role", "img");
    c.setAttribute("aria-label", `${label}; the same figures are in the tables below.`);
    return c;
  }
}
