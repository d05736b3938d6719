// The back office's page of what the tills gave back, took off and counted:
// for a period (and shop), the register sessions with their X or Z figures
// and cash differences, the refunds and voids per day, and the discounts by
// cashier and by day, each beside the period before it and with its CSV.
// DOM only; every figure is the API's decimal text.
import { el, labelled } from "../lib/dom";
import { type OfficeApi, query } from "./api";
import { localTime, money, today } from "./format";
import { change, lastDays, shiftReportName } from "./reports";
import { input, table } from "./widgets";

interface Period<R, T> {
  from: string;
  to: string;
  rows: R[];
  totals: T;
}
interface Report<R, T> {
  period: Period<R, T>;
  previous: Period<R, T> | null;
}
type Figure = string | null;
interface ShiftRow {
  key: string;
  shop: string;
  register: string;
  report: "X" | "Z";
  zNo: Figure;
  openedAt: string;
  closedAt: Figure;
  openingFloat: string;
  receipts: number;
  sales: string;
  cash: string;
  cashIn: string;
  cashOut: string;
  expected: Figure;
  counted: Figure;
  difference: Figure;
}
type ShiftTotals = Omit<ShiftRow, "key" | "shop" | "register" | "report" | "zNo" | "openedAt" | "closedAt"> & { sessions: number };
interface RefundRow {
  day: string;
  refunds: number;
  total: string;
  voids: number;
  voidTotal: string;
}
interface DiscountRow {
  key: string;
  label: string;
  orders: number;
  lines: number;
  amount: string;
  lineDiscount: string;
  orderDiscount: string;
  discount: string;
}

export class TakingsPage {
  private period = lastDays(today(), 30);
  private shop = "";

  constructor(
    private readonly api: OfficeApi,
    private readonly into: HTMLElement,
    private readonly say: (e: unknown) => void,
    private readonly shops: { id: string; name: string; currency: string }[],
  ) {}

  async show(): Promise<void> {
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
    const m = (v: Figure) => money(v, currency);
    const q = (extra: Record<string, string>) => query({ ...extra, from: this.period.from, to: this.period.to, shop: this.shop });
    const [shifts, refunds, byCashier, byDay] = await Promise.all([
      this.api.get<Report<ShiftRow, ShiftTotals>>(`/api/v1/reports/shifts${q({})}`),
      this.api.get<Report<RefundRow, Omit<RefundRow, "day">>>(`/api/v1/reports/refunds${q({})}`),
      this.api.get<Report<DiscountRow, Omit<DiscountRow, "key" | "label">>>(`/api/v1/reports/discounts${q({ by: "cashier" })}`),
      this.api.get<Report<DiscountRow, Omit<DiscountRow, "key" | "label">>>(`/api/v1/reports/discounts${q({ by: "day" })}`),
    ]);
    const csv = (path: string, extra: Record<string, string>, what: string) => {
      const a = el("a", { className: "office-link", href: `/api/v1/reports/${path}${q({ ...extra, format: "csv" })}`, textContent: `${what} as CSV` });
      a.setAttribute("download", "");
      return el("p", {}, a);
    };
    const beside = (now: string, before: string | undefined) => {
      const c = change(now, before);
      return before === undefined ? "" : `; the period before: ${m(before)}${c ? `, ${c}` : ""}`;
    };
    const n = (count: number, one: string, many: string) => `${count} ${count === 1 ? one : many}`;
    const st = shifts.period.totals;
    const rt = refunds.period.totals;
    const dt = byCashier.period.totals;
    this.into.replaceChildren(
      form,
      el("h2", { textContent: "Shifts" }),
      el("p", { className: "office-summary", textContent: `${n(st.sessions, "shift", "shifts")}, ${n(st.receipts, "receipt", "receipts")}, ${m(st.sales)}; cash counted ${m(st.counted)} against ${m(st.expected)} expected, a difference of ${m(st.difference)}${beside(st.difference ?? "0", shifts.previous?.totals.difference ?? undefined)}.` }),
      table(
        "Shifts with their X or Z report",
        ["Till", "Report", "Opened", "Closed", "Receipts", "Sales", "Cash taken", "Cash in", "Cash out", "Expected", "Counted", "Difference"],
        shifts.period.rows.map((r) => [`${r.shop} · ${r.register}`, shiftReportName(r.report, r.zNo), localTime(r.openedAt), localTime(r.closedAt), String(r.receipts), m(r.sales), m(r.cash), m(r.cashIn), m(r.cashOut), m(r.expected), m(r.counted), m(r.difference)]),
      ),
      csv("shifts", {}, "Shifts"),
      el("h2", { textContent: "Refunds and voids" }),
      el("p", { className: "office-summary", textContent: `${n(rt.refunds, "refund", "refunds")} for ${m(rt.total)}, of which ${n(rt.voids, "void", "voids")} for ${m(rt.voidTotal)}${beside(rt.total, refunds.previous?.totals.total)}.` }),
      table("Refunds and voids per day", ["Day", "Refunds", "Refunded", "Voids", "Voided"], refunds.period.rows.map((r) => [r.day, String(r.refunds), m(r.total), String(r.voids), m(r.voidTotal)])),
      csv("refunds", {}, "Refunds and voids"),
      el("h2", { textContent: "Discounts" }),
      el("p", { className: "office-summary", textContent: `${m(dt.discount)} off ${m(dt.amount)} on ${n(dt.lines, "line", "lines")} of ${n(dt.orders, "order", "orders")}${beside(dt.discount, byCashier.previous?.totals.discount)}.` }),
      table(
        "Discounts by cashier",
        ["Cashier", "Orders", "Lines", "Before discounts", "On lines", "On whole orders", "Discount", "Before"],
        byCashier.period.rows.map((r) => [r.label || "No cashier", String(r.orders), String(r.lines), m(r.amount), m(r.lineDiscount), m(r.orderDiscount), m(r.discount), m(byCashier.previous?.rows.find((p) => p.key === r.key)?.discount ?? "0")]),
      ),
      csv("discounts", { by: "cashier" }, "Discounts by cashier"),
      table("Discounts per day", ["Day", "Orders", "Lines", "Before discounts", "Discount"], byDay.period.rows.map((r) => [r.key, String(r.orders), String(r.lines), m(r.amount), m(r.discount)])),
      csv("discounts", { by: "day" }, "Discounts per day"),
    );
  }
}
