// The sell screen's safety settings of this till, kept in local storage:
// the largest discount the till gives, and the full-screen (kiosk) mode.
// Pure parsing and the discount check, no DOM.
import { type DecimalText, compare, divide, isDecimalText, isZero, multiply } from "../../lib/decimal";
import type { Discount } from "../shared/cart";

export const SELL_SETTINGS_KEY = "vokar_sell";

// Above this share of a price, a discount needs a manager (once staff
// exist); until then it is refused.
export const DEFAULT_DISCOUNT_LIMIT = "20";

export interface SellSettings {
  // The largest discount, percent of the price, decimal text "0" to "100".
  discountLimit: DecimalText;
  // The main window fills the screen without decorations.
  kiosk: boolean;
}

export function parseDiscountLimit(typed: string): DecimalText | null {
  const t = typed.trim().replace(",", ".").replace(/%$/, "").trim();
  if (!isDecimalText(t) || t.startsWith("-") || compare(t, "100") > 0) return null;
  return t;
}

export function parseSellSettings(raw: string | null): SellSettings {
  let v: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(raw ?? "null");
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) v = parsed as Record<string, unknown>;
  } catch {
    // defaults
  }
  const limit = typeof v.discountLimit === "string" ? parseDiscountLimit(v.discountLimit) : null;
  return { discountLimit: limit ?? DEFAULT_DISCOUNT_LIMIT, kiosk: v.kiosk === true };
}

// The sentence that refuses `discount` on `base` (the amount it comes off,
// decimal text) under `limit` percent, or null when it is allowed. `what`
// names it in the sentence ("the discount on Cake").
// What a manager's PIN lets through above the till's limit: anything but
// the whole price.
export const MANAGER_DISCOUNT_LIMIT = "99.99";

export function discountRefusal(discount: Discount | null, base: DecimalText, limit: DecimalText, what: string): string | null {
  if (!discount) return null;
  const percent = discount.kind === "percent" ? discount.value : isZero(base) ? (isZero(discount.value) ? "0" : "100") : divide(multiply(discount.value, "100"), base, 4);
  if (compare(percent, limit) <= 0) return null;
  const shown = discount.kind === "percent" ? `${discount.value}%` : `${discount.value}, more than ${limit}% of ${base},`;
  return `${what} of ${shown} is above the largest discount this till gives (${limit}%). Nothing was changed; the limit is set in Settings.`;
}
