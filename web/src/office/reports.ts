// What the report pages draw and list, apart from the DOM: the days of a
// period with a figure for each (0 where nothing was sold), the 24 hours,
// the previous period's figures aligned day for day, and decimal text as
// chart numbers (charts only: every figure shown as text stays text).
export interface ReportRow {
  key: string;
  label: string;
  orders: number;
  quantity: string;
  sales: string;
  net: string;
  cost?: string;
  margin?: string;
}

export interface ReportPeriod {
  from: string;
  to: string;
  rows: ReportRow[];
  totals: Omit<ReportRow, "key" | "label">;
}

export function daysOf(from: string, to: string): string[] {
  const out: string[] = [];
  const end = Date.parse(`${to}T00:00:00Z`);
  for (let t = Date.parse(`${from}T00:00:00Z`); t <= end && out.length < 4000; t += 86_400_000) out.push(new Date(t).toISOString().slice(0, 10));
  return out;
}

// The figure of each key in order, 0 where the period has no row.
export function series(period: ReportPeriod, keys: string[], figure: "sales" | "net" = "sales"): number[] {
  const byKey = new Map(period.rows.map((r) => [r.key, Number(r[figure])]));
  return keys.map((k) => byKey.get(k) ?? 0);
}

export const HOURS = Array.from({ length: 24 }, (_, h) => String(h).padStart(2, "0"));

// "+12.5 %" from the previous period's total to this one's; "" when there was nothing before.
export function change(now: string, before: string | undefined, locale?: string): string {
  const b = Number(before ?? "0");
  if (!b) return "";
  const ratio = (Number(now) - b) / Math.abs(b);
  return new Intl.NumberFormat(locale, { style: "percent", maximumFractionDigits: 1, signDisplay: "exceptZero" }).format(ratio);
}

// The period of `days` days ending today, as the reports take it.
export function lastDays(today: string, days: number): { from: string; to: string } {
  const to = Date.parse(`${today}T00:00:00Z`);
  return { from: new Date(to - (days - 1) * 86_400_000).toISOString().slice(0, 10), to: today };
}

// A register session's report as the till names it: "Z 12" once closed,
// "X" while the shift is still open.
export function shiftReportName(report: "X" | "Z", zNo: string | null): string {
  return report === "Z" && zNo ? `Z ${zNo}` : report;
}
