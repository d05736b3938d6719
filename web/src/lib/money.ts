// Amounts with the shop's currency, as the shop's locale writes them
// ("1 234,50 €", "€1,234.50", "CHF 12.00"). The decimal text is rounded
// with decimal arithmetic to the currency's decimals and handed to
// Intl.NumberFormat as a string, never as a float, so no digit is lost.
import { formatAmount } from "./amounts";
import { type DecimalText, isZero, round } from "./decimal";

export interface MoneyStyle {
  // ISO 4217 code ("EUR"); empty: amounts without a currency.
  currency: string;
  // BCP 47 tag ("fr-FR"); empty: the system's.
  locale: string;
}

const formats = new Map<string, Intl.NumberFormat | null>();

// The locale's currency format, or null for an unknown currency or locale.
function currencyFormat(style: MoneyStyle): Intl.NumberFormat | null {
  const key = `${style.locale}|${style.currency}`;
  if (formats.has(key)) return formats.get(key)!;
  let format: Intl.NumberFormat | null = null;
  if (/^[A-Z]{3}$/.test(style.currency)) {
    try {
      format = new Intl.NumberFormat(style.locale || undefined, { style: "currency", currency: style.currency });
    } catch {
      format = null;
    }
  }
  if (formats.size > 32) formats.clear();
  formats.set(key, format);
  return format;
}

// Whether a currency code is one the till can write.
export function isCurrency(code: string, locale = ""): boolean {
  return currencyFormat({ currency: code, locale }) !== null;
}

// An amount in the shop's currency; without one, as formatAmount writes it.
export function formatMoney(amount: DecimalText, style: MoneyStyle | null | undefined): string {
  const format = style ? currencyFormat(style) : null;
  if (!format) return formatAmount(amount);
  const digits = format.resolvedOptions().maximumFractionDigits ?? 2;
  let exact = round(amount, digits);
  // "-0.00" is shown as zero.
  if (isZero(exact)) exact = exact.replace(/^-/, "");
  // A numeric string: formatted from its digits (Intl.NumberFormat v3).
  return format.format(exact as unknown as number);
}
