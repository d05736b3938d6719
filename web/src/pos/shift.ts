// The register session (shift): opened with a float, cash put in or taken
// out, closed with a count; the X report (figures so far) and the Z report
// (figures at the close) as printable lines. Kept in `registerSessions`.
import { type DecimalText, add, compare, isZero, round, subtract, sum } from "../lib/decimal";
import { localDateTime } from "../lib/local-time";
import { type MoneyStyle, formatMoney } from "../lib/money";
import type { LocalStore } from "../store";
import type { OrderDoc } from "./order";
import { tenderName } from "./payment";

export interface CashMovement {
  kind: "in" | "out";
  amount: DecimalText;
  reason: string;
  at: string;
}

export interface RegisterSession {
  key: string;
  shopId: string;
  status: "open" | "closed";
  tag: string;
  openedAt: string;
  openingFloat: DecimalText;
  movements: CashMovement[];
  closedAt: string | null;
  counted: DecimalText | null;
  expected: DecimalText | null;
  difference: DecimalText | null;
  zNo: number | null;
  [member: string]: unknown;
}

// The sales of one tax rate: net, tax and gross (net + tax).
export interface RateFigures {
  rate: DecimalText;
  net: DecimalText;
  tax: DecimalText;
  gross: DecimalText;
}

export interface ShiftFigures {
  orders: number;
  sales: DecimalText;
  tax: DecimalText;
  byRate: RateFigures[];
  discounts: DecimalText;
  tips: DecimalText;
  byMethod: Record<string, DecimalText>;
  cashIn: DecimalText;
  cashOut: DecimalText;
  expectedCash: DecimalText;
}

export const CURRENT_SESSION = "pos.session.current";
export const Z_COUNTER = "pos.zNo";

const cents = (v: DecimalText) => round(v, 2);

export function figures(session: RegisterSession, orders: readonly OrderDoc[]): ShiftFigures {
  const mine = orders.filter((o) => o.sessionKey === session.key);
  const byMethod: Record<string, DecimalText> = {};
  let cashTaken = "0";
  for (const o of mine) {
    for (const p of o.payments) {
      byMethod[p.method] = cents(add(byMethod[p.method] ?? "0", p.amount));
      if (p.method === "cash") cashTaken = add(cashTaken, p.amount);
    }
  }
  const rates = new Map<string, { base: DecimalText[]; tax: DecimalText[]; inclusive: boolean[] }>();
  const put = (rate: DecimalText, base: DecimalText, tax: DecimalText, inclusive: boolean) => {
    const r = rates.get(rate) ?? { base: [], tax: [], inclusive: [] };
    r.base.push(base);
    r.tax.push(tax);
    r.inclusive.push(inclusive);
    rates.set(rate, r);
  };
  for (const o of mine) {
    const taxes = o.taxes ?? [];
    for (const t of taxes) put(t.rate, t.base, t.tax, o.taxInclusive);
    // What no rate taxes (an order lists taxed rates only) is at 0%.
    const taxed = sum(taxes.map((t) => (o.taxInclusive ? t.base : add(t.base, t.tax))));
    const untaxed = subtract(o.total, taxed);
    if (compare(untaxed, "0") > 0) put("0", untaxed, "0", true);
  }
  // A rate's base is its gross amount when prices include tax, else its net.
  const byRate = [...rates.entries()]
    .sort(([a], [b]) => compare(a, b))
    .map(([rate, r]) => {
      const tax = cents(sum(r.tax));
      const gross = cents(sum(r.base.map((b, i) => (r.inclusive[i] ? b : add(b, r.tax[i])))));
      return { rate, net: cents(subtract(gross, tax)), tax, gross };
    });
  const cashIn = cents(sum(session.movements.filter((m) => m.kind === "in").map((m) => m.amount)));
  const cashOut = cents(sum(session.movements.filter((m) => m.kind === "out").map((m) => m.amount)));
  return {
    orders: mine.length,
    sales: cents(sum(mine.map((o) => o.total))),
    tax: cents(sum(mine.map((o) => o.taxTotal))),
    byRate,
    discounts: cents(sum(mine.map((o) => o.discountTotal))),
    tips: cents(sum(mine.map((o) => o.tip))),
    byMethod,
    cashIn,
    cashOut,
    expectedCash: cents(subtract(add(add(session.openingFloat, cashTaken), cashIn), cashOut)),
  };
}


// The lines of an X report (open session) or a Z report (closed).
// Times in the till's local time; amounts and times as the shop writes
// them when it has a currency and a language.
export function reportLines(session: RegisterSession, f: ShiftFigures, shop: MoneyStyle | null = null): { left: string; right: string }[] {
  const locale = shop?.locale ?? "";
  const money = (amount: string) => formatMoney(amount, shop);
  const z = session.status === "closed";
  const rows: { left: string; right: string }[] = [
    { left: z ? `Z report ${session.zNo ?? ""}`.trim() : "X report", right: session.tag },
    { left: "Opened", right: localDateTime(session.openedAt, locale) },
  ];
  if (z && session.closedAt) rows.push({ left: "Closed", right: localDateTime(session.closedAt, locale) });
  rows.push(
    { left: "Sales", right: `${f.orders}` },
    { left: "Total sold", right: money(f.sales) },
    { left: "Tax", right: money(f.tax) },
  );
  for (const r of f.byRate ?? []) {
    rows.push({ left: `Tax ${r.rate}% net`, right: money(r.net) }, { left: `Tax ${r.rate}% tax`, right: money(r.tax) }, { left: `Tax ${r.rate}% gross`, right: money(r.gross) });
  }
  rows.push(
    { left: "Discounts", right: money(f.discounts) },
    { left: "Tips", right: money(f.tips) },
  );
  for (const [m, amount] of Object.entries(f.byMethod)) rows.push({ left: tenderName(m), right: money(amount) });
  rows.push(
    { left: "Opening float", right: money(session.openingFloat) },
    { left: "Cash in", right: money(f.cashIn) },
    { left: "Cash out", right: money(f.cashOut) },
    { left: "Expected in drawer", right: money(f.expectedCash) },
  );
  if (z && session.counted !== null && session.difference !== null) {
    rows.push({ left: "Counted", right: money(session.counted) }, { left: isZero(session.difference) ? "Difference" : compare(session.difference, "0") > 0 ? "Over" : "Short", right: money(session.difference) });
  }
  return rows;
}

export class Shift {
  constructor(
    private readonly store: LocalStore,
    private readonly shopId: () => string,
    private readonly now: () => string = () => new Date().toISOString(),
  ) {}

  async current(): Promise<RegisterSession | null> {
    const pointer = await this.store.get("meta", CURRENT_SESSION);
    if (typeof pointer?.value !== "string") return null;
    const s = await this.store.get<RegisterSession>("registerSessions", pointer.value);
    return s && s.status === "open" ? s : null;
  }

  async open(openingFloat: DecimalText, tag: string): Promise<RegisterSession> {
    const now = this.now();
    return this.store.transact(async (tx) => {
      const pointer = await tx.get("meta", CURRENT_SESSION);
      if (typeof pointer?.value === "string") {
        const s = await tx.get<RegisterSession>("registerSessions", pointer.value);
        if (s?.status === "open") throw new ShiftRefusal("A shift is already open on this till. Close it first.");
      }
      const session: RegisterSession = {
        key: `session:${tag}:${now}`,
        shopId: this.shopId(),
        status: "open",
        tag,
        openedAt: now,
        openingFloat: cents(openingFloat),
        movements: [],
        closedAt: null,
        counted: null,
        expected: null,
        difference: null,
        zNo: null,
      };
      tx.put("registerSessions", session);
      tx.put("meta", { key: CURRENT_SESSION, value: session.key });
      return session;
    });
  }

  async move(kind: "in" | "out", amount: DecimalText, reason: string): Promise<RegisterSession> {
    const session = await this.current();
    if (!session) throw new ShiftRefusal("Open a shift first.");
    const next = { ...session, movements: [...session.movements, { kind, amount: cents(amount), reason: reason.trim().slice(0, 120), at: this.now() }] };
    await this.store.transact((tx) => tx.patch("registerSessions", session.key, { movements: next.movements }));
    return next;
  }

  pastZReports(limit?: number): Promise<{ session: RegisterSession; figures: ShiftFigures }[]> {
    return pastZReports(this.store, limit);
  }

  async ordersOf(session: RegisterSession): Promise<OrderDoc[]> {
    return this.store.query<OrderDoc>("orders", { index: "createdAt", range: { gte: session.openedAt } });
  }

  async close(counted: DecimalText): Promise<{ session: RegisterSession; figures: ShiftFigures }> {
    const session = await this.current();
    if (!session) throw new ShiftRefusal("No shift is open on this till.");
    const f = figures(session, await this.ordersOf(session));
    const now = this.now();
    const closed = await this.store.transact(async (tx) => {
      const counter = await tx.get("counters", Z_COUNTER);
      const zNo = (typeof counter?.value === "number" ? counter.value : 0) + 1;
      // The Z report's figures are kept with it, to be printed again as they were.
      const c: RegisterSession = { ...session, status: "closed", closedAt: now, counted: cents(counted), expected: f.expectedCash, difference: cents(subtract(counted, f.expectedCash)), zNo, figures: f };
      tx.put("counters", { key: Z_COUNTER, value: zNo });
      tx.put("registerSessions", c);
      tx.delete("meta", CURRENT_SESSION);
      return c;
    });
    return { session: closed, figures: f };
  }
}

// The Z reports of this till, the latest first, at most `limit`.
export async function pastZReports(store: LocalStore, limit = 30): Promise<{ session: RegisterSession; figures: ShiftFigures }[]> {
  const sessions = await store.query<RegisterSession>("registerSessions", { range: { gte: "" } });
  return sessions
    .filter((s) => s.status === "closed" && typeof s.zNo === "number" && s.figures && typeof s.figures === "object")
    .sort((a, b) => (b.zNo ?? 0) - (a.zNo ?? 0))
    .slice(0, limit)
    .map((session) => ({ session, figures: session.figures as ShiftFigures }));
}

export class ShiftRefusal extends Error {}
