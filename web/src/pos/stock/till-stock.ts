// What the till knows of its branch's stock: the levels its last pull from
// the back office brought (taken at the back office's `at`), moved by what
// this till did that those levels do not hold yet — its sales, refunds,
// deliveries received and counts entered after them, or not yet sent.
// Only products that keep stock are in the pulled list; the others show
// nothing. Pure logic; till-stock-store reads the till's records.
import { type DecimalText, add, compare, isDecimalText, normalize, subtract } from "../../lib/decimal";
import { formatQuantity } from "../../lib/amounts";

export interface PulledLevel {
  productId: string;
  level: DecimalText;
  lowLevel: DecimalText | null;
}

// The levels of one pull, as the till keeps them.
export interface StockSnapshot {
  // The back office's time the levels were taken (UTC).
  at: string;
  levels: PulledLevel[];
}

// One thing this till did to a product's stock. A sale's or a refund's
// `quantity` is what left the shelf (a refund's is below zero); a
// receipt's what came in; a count's what was found.
export type StockEvent =
  | { kind: "sold"; at: string; productId: string; quantity: DecimalText }
  | { kind: "received"; at: string; productId: string; quantity: DecimalText }
  | { kind: "counted"; at: string; productId: string; counted: DecimalText };

// The most products one pull may bring (the back office sends at most as many).
export const STOCK_ROWS = 5000;

// The stock member of a pull answer, or null when it holds none or one
// this till does not understand (the till then keeps what it had).
export function readStock(body: unknown): StockSnapshot | null {
  const b = body as { stock?: unknown; stockAt?: unknown } | null;
  if (!b || typeof b !== "object" || !Array.isArray(b.stock) || typeof b.stockAt !== "string" || Number.isNaN(Date.parse(b.stockAt))) return null;
  if (b.stock.length > STOCK_ROWS) return null;
  const levels: PulledLevel[] = [];
  for (const item of b.stock as unknown[]) {
    const i = item as { productId?: unknown; level?: unknown; lowLevel?: unknown } | null;
    if (!i || typeof i !== "object" || typeof i.productId !== "string" || !isDecimalText(i.level)) return null;
    if (i.lowLevel !== null && i.lowLevel !== undefined && !isDecimalText(i.lowLevel)) return null;
    levels.push({ productId: i.productId, level: i.level, lowLevel: isDecimalText(i.lowLevel) ? i.lowLevel : null });
  }
  return { at: b.stockAt, levels };
}

// Whether a queue entry's write is missing from levels taken at `at`: not
// acknowledged yet, or acknowledged after them (both times the back
// office's).
export function missingFrom(entry: { status: string; ackedAt?: unknown }, at: string): boolean {
  if (entry.status !== "done") return true;
  return typeof entry.ackedAt !== "string" || Date.parse(entry.ackedAt) > Date.parse(at);
}

// Each tracked product's level now: the pulled level moved by the events,
// in the order they happened (a count puts the level at what was found,
// and what happened after it moves it on).
export function stockNow(snapshot: StockSnapshot | null, events: readonly StockEvent[]): Map<string, DecimalText> {
  const levels = new Map<string, DecimalText>();
  if (!snapshot) return levels;
  for (const l of snapshot.levels) levels.set(l.productId, l.level);
  const ordered = [...events].sort((a, b) => Date.parse(a.at) - Date.parse(b.at));
  for (const e of ordered) {
    const level = levels.get(e.productId);
    if (level === undefined) continue;
    levels.set(e.productId, normalize(e.kind === "sold" ? subtract(level, e.quantity) : e.kind === "received" ? add(level, e.quantity) : e.counted));
  }
  return levels;
}

// The product button's line: "3 left", "0 left" (also when more was sold
// than the till knew of).
export function leftText(level: DecimalText): string {
  return `${compare(level, "0") < 0 ? "0" : formatQuantity(level)} left`;
}

// The question asked before one more of a product goes into the sale when
// that takes its last one (or one there is none of by the till's count),
// or null when there are more.
export function lastOneQuestion(name: string, level: DecimalText | undefined, inSale: DecimalText): string | null {
  if (level === undefined) return null;
  const after = subtract(level, inSale);
  if (compare(after, "1") > 0) return null;
  if (compare(after, "0") > 0) return `This is the last ${name} in stock. Sell it?`;
  return `There is no ${name} left in stock by this till's count. Sell one anyway?`;
}

// A quantity typed on a delivery ("12", "2,5"): above zero, or null.
export function readReceived(typed: string): DecimalText | null {
  const t = typed.trim().replace(",", ".");
  if (!isDecimalText(t) || compare(t, "0") <= 0 || (t.split(".")[1] ?? "").length > 3) return null;
  return normalize(t);
}

// A quantity typed on a count sheet: zero or above, or null.
export function readCounted(typed: string): DecimalText | null {
  const t = typed.trim().replace(",", ".");
  if (t === "0") return "0";
  return readReceived(t);
}
