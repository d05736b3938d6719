// The register session (shift): opened with a float, cash put in or taken
// out, closed with a count; the X report (figures so far) and the Z report
// (figures at the close) as printable lines. Kept in `registerSessions`.
import { type DecimalText, add, compare, isZero, round, subtract, sum } from "../../lib/decimal";
import { localDateTime } from "../../lib/local-time";
import { type MoneyStyle, formatMoney } from "../../lib/money";
import type { LocalStore } from "../../store";
import type { OrderDoc } from "../shared/order";
import { type FiscalType, type JournalEntry, appendEntry, journalHead, tellDevice } from "../journal/journal";
import { tenderName } from "../shared/payment";
import { nextSyncSeq, queueSession } from "./session-sync";

export type { CashMovement, RegisterSession } from "./register-session";
import type { RegisterSession } from "./register-session";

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
  // Net, tax and gross of each rate.
  taxRates: RateFigures[];
  discounts: DecimalText;
  tips: DecimalText;
  byMethod: Record<string, DecimalText>;
  cashIn: DecimalText;
  cashOut: DecimalText;
  expectedCash: DecimalText;
  // Sales by tax rate (what was taken at each rate, tax included).
  byRate: Record<string, DecimalText>;
  // Refunds and voids, each on lines of their own, as negative amounts.
  refunds: GivenBack;
  voids: GivenBack;
  // What each cashier sold, refunds and voids taken off.
  byCashier: Record<string, DecimalText>;
}

export interface GivenBack {
  count: number;
  total: DecimalText;
  byMethod: Record<string, DecimalText>;
  byRate: Record<string, DecimalText>;
}

export const CURRENT_SESSION = "pos.session.current";
export const Z_COUNTER = "pos.zNo";
// The sum of every shift's net sales, raised by each Z and never reset.
export const GRAND_TOTAL = "pos.grandTotal";

const cents = (v: DecimalText) => round(v, 2);

const givenBackKinds = new Set(["refund", "void"]);

function givenBack(orders: readonly OrderDoc[]): GivenBack {
  const byMethod: Record<string, DecimalText> = {};
  for (const o of orders) for (const p of o.payments) byMethod[p.method] = cents(add(byMethod[p.method] ?? "0", p.amount));
  const byRate: Record<string, DecimalText> = {};
  for (const o of orders) for (const l of o.lines) byRate[l.taxRate] = cents(add(byRate[l.taxRate] ?? "0", l.amount));
  return { count: orders.length, total: cents(sum(orders.map((o) => o.total))), byMethod, byRate };
}

export function figures(session: RegisterSession, orders: readonly OrderDoc[]): ShiftFigures {
  const all = orders.filter((o) => o.sessionKey === session.key);
  const mine = all.filter((o) => !givenBackKinds.has(String(o.kind)));
  const byMethod: Record<string, DecimalText> = {};
  const byCashier: Record<string, DecimalText> = {};
  let cashTaken = "0";
  for (const o of all) {
    for (const p of o.payments) if (p.method === "cash") cashTaken = add(cashTaken, p.amount);
    if (o.cashier) byCashier[o.cashier] = cents(add(byCashier[o.cashier] ?? "0", o.total));
  }
  for (const o of mine) for (const p of o.payments) byMethod[p.method] = cents(add(byMethod[p.method] ?? "0", p.amount));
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
  const taxRates = [...rates.entries()]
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
    taxRates,
    discounts: cents(sum(mine.map((o) => o.discountTotal))),
    tips: cents(sum(mine.map((o) => o.tip))),
    byMethod,
    cashIn,
    cashOut,
    expectedCash: cents(subtract(add(add(session.openingFloat, cashTaken), cashIn), cashOut)),
    byRate: salesByRate(mine),
    refunds: givenBack(all.filter((o) => o.kind === "refund")),
    voids: givenBack(all.filter((o) => o.kind === "void")),
    byCashier,
  };
}

// What was taken at each tax rate, tax included, from the orders' own tax
// parts (exclusive prices) or their lines (inclusive).
function salesByRate(orders: readonly OrderDoc[]): Record<string, DecimalText> {
  const out: Record<string, DecimalText> = {};
  for (const o of orders) {
    const taxOf = new Map(o.taxes.map((t) => [t.rate, t.tax]));
    const netOf = new Map<string, DecimalText>();
    for (const l of o.lines) netOf.set(l.taxRate, add(netOf.get(l.taxRate) ?? "0", l.net));
    for (const [rate, net] of netOf) out[rate] = cents(add(out[rate] ?? "0", o.taxInclusive ? net : add(net, taxOf.get(rate) ?? "0")));
  }
  return out;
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
  for (const r of f.taxRates ?? []) {
    rows.push({ left: `Tax ${r.rate}% net`, right: money(r.net) }, { left: `Tax ${r.rate}% tax`, right: money(r.tax) }, { left: `Tax ${r.rate}% gross`, right: money(r.gross) });
  }
  if (Object.keys(f.byRate).length > 1 || f.refunds.count > 0 || f.voids.count > 0) {
    for (const [rate, amount] of sortedRates(f.byRate)) rows.push({ left: `Sales at ${rate}% tax`, right: money(amount) });
  }
  for (const [name, back] of [["Refund", f.refunds], ["Void", f.voids]] as const) {
    if (back.count === 0) continue;
    rows.push({ left: `${name}s`, right: `${back.count}` }, { left: `${name} total`, right: money(back.total) });
    for (const [m, amount] of Object.entries(back.byMethod)) rows.push({ left: `${name} ${tenderName(m)}`, right: money(amount) });
    for (const [rate, amount] of sortedRates(back.byRate)) rows.push({ left: `${name} at ${rate}% tax`, right: money(amount) });
  }
  for (const [cashier, amount] of Object.entries(f.byCashier).sort(([a], [b]) => a.localeCompare(b))) rows.push({ left: `Cashier ${cashier}`, right: money(amount) });
  if (z && typeof session.grandTotal === "string") rows.push({ left: "Grand total", right: money(session.grandTotal) });
  if (z && typeof session.journalFrom === "number" && typeof session.journalTo === "number") rows.push({ left: "Journal entries", right: `${session.journalFrom}-${session.journalTo}` });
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

export interface ShiftActor {
  cashier: string | null;
  authorisedBy?: string | null;
}

export interface ShiftGate {
  actor(): ShiftActor;
  authorise(action: "cash.move" | "report.z"): Promise<ShiftActor>;
}

const openGate: ShiftGate = { actor: () => ({ cashier: null }), authorise: () => Promise.resolve({ cashier: null }) };

function sortedRates(byRate: Record<string, DecimalText>): [string, DecimalText][] {
  return Object.entries(byRate).sort(([a], [b]) => compare(a, b));
}

export class Shift {
  constructor(
    private readonly store: LocalStore,
    private readonly shopId: () => string,
    private readonly now: () => string = () => new Date().toISOString(),
    // Who works the till now; for cash in and out and the Z report, who
    // did it and the manager who let it through (refused with a ShiftRefusal).
    private readonly gate: ShiftGate = openGate,
  ) {}

  private journalEvent(type: FiscalType, content: Record<string, unknown>, a: ShiftActor = this.gate.actor()) {
    return { type, cashier: a.cashier, authorisedBy: a.authorisedBy ?? null, content };
  }

  async current(): Promise<RegisterSession | null> {
    const pointer = await this.store.get("meta", CURRENT_SESSION);
    if (typeof pointer?.value !== "string") return null;
    const s = await this.store.get<RegisterSession>("registerSessions", pointer.value);
    return s && s.status === "open" ? s : null;
  }

  async open(openingFloat: DecimalText, tag: string): Promise<RegisterSession> {
    const now = this.now();
    const { session: opened, entry } = await this.store.transact(async (tx) => {
      const pointer = await tx.get("meta", CURRENT_SESSION);
      if (typeof pointer?.value === "string") {
        const s = await tx.get<RegisterSession>("registerSessions", pointer.value);
        if (s?.status === "open") throw new ShiftRefusal("A shift is already open on this till. Close it first.");
      }
      const head = await journalHead(tx);
      const seq = await nextSyncSeq(tx);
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
        journalFrom: head.seq + 1,
        cashier: this.gate.actor().cashier,
      };
      tx.put("registerSessions", session);
      tx.put("meta", { key: CURRENT_SESSION, value: session.key });
      queueSession(tx, session, now, seq);
      const entry = appendEntry(tx, head, tag, now, this.journalEvent("shift.open", { session: session.key, openingFloat: session.openingFloat }));
      return { session, entry };
    });
    await tellDevice([entry]);
    return opened;
  }

  async move(kind: "in" | "out", amount: DecimalText, reason: string): Promise<RegisterSession> {
    const session = await this.current();
    if (!session) throw new ShiftRefusal("Open a shift first.");
    const a = await this.gate.authorise("cash.move");
    const at = this.now();
    const movement = { kind, amount: cents(amount), reason: reason.trim().slice(0, 120), at, cashier: a.cashier, authorisedBy: a.authorisedBy ?? null };
    const next = { ...session, movements: [...session.movements, movement] };
    const entry = await this.store.transact(async (tx) => {
      const head = await journalHead(tx);
      const seq = await nextSyncSeq(tx);
      tx.patch("registerSessions", session.key, { movements: next.movements });
      queueSession(tx, next, at, seq);
      return appendEntry(tx, head, session.tag, at, this.journalEvent("cash", { session: session.key, kind, amount: movement.amount, reason: movement.reason }, a));
    });
    await tellDevice([entry]);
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
    const actor = await this.gate.authorise("report.z");
    const f = figures(session, await this.ordersOf(session));
    const now = this.now();
    const { c: closed, entry } = await this.store.transact(async (tx) => {
      const counter = await tx.get("counters", Z_COUNTER);
      const grand = await tx.get("counters", GRAND_TOTAL);
      const head = await journalHead(tx);
      const seq = await nextSyncSeq(tx);
      const zNo = (typeof counter?.value === "number" ? counter.value : 0) + 1;
      const net = cents(add(add(f.sales, f.refunds.total), f.voids.total));
      const grandTotal = cents(add(typeof grand?.value === "string" ? grand.value : "0", net));
      const journalFrom = typeof session.journalFrom === "number" ? session.journalFrom : 1;
      const c: RegisterSession = {
        ...session,
        status: "closed",
        closedAt: now,
        counted: cents(counted),
        expected: f.expectedCash,
        difference: cents(subtract(counted, f.expectedCash)),
        zNo,
        grandTotal,
        journalFrom,
        journalTo: head.seq + 1,
        closedBy: actor.cashier,
        authorisedBy: actor.authorisedBy ?? null,
        // Its figures, to be printed again as they were.
        figures: f,
      };
      tx.put("counters", { key: Z_COUNTER, value: zNo });
      tx.put("counters", { key: GRAND_TOTAL, value: grandTotal });
      tx.put("registerSessions", c);
      tx.delete("meta", CURRENT_SESSION);
      queueSession(tx, c, now, seq);
      const content = { session: session.key, zNo, net, grandTotal, counted: c.counted, expected: c.expected, journalFrom, journalTo: head.seq + 1 };
      const entry = appendEntry(tx, head, session.tag, now, this.journalEvent("report.z", content, actor));
      return { c, entry };
    });
    await tellDevice([entry]);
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

// Records an X report in the journal (the figures it showed).
export async function recordXReport(store: LocalStore, session: RegisterSession, f: ShiftFigures, actor: ShiftActor, now = new Date().toISOString()): Promise<JournalEntry> {
  const entry = await store.transact(async (tx) =>
    appendEntry(tx, await journalHead(tx), session.tag, now, {
      type: "report.x",
      cashier: actor.cashier,
      authorisedBy: actor.authorisedBy ?? null,
      content: { session: session.key, sales: f.sales, refunds: f.refunds.total, voids: f.voids.total, expectedCash: f.expectedCash },
    }),
  );
  await tellDevice([entry]);
  return entry;
}
