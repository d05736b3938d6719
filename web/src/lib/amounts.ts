// Amounts and quantities as a receipt prints them, from decimal text.
import { type DecimalText, normalize, round } from "./decimal";

function groupThousands(whole: string): string {
  return whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// Two decimals with thousands separators: "1234.5" → "1,234.50".
export function formatAmount(amount: DecimalText): string {
  const fixed = round(amount, 2);
  const negative = fixed.startsWith("-");
  const [whole, fraction] = (negative ? fixed.slice(1) : fixed).split(".");
  const text = `${groupThousands(whole)}.${fraction}`;
  return negative && /[1-9]/.test(text) ? `-${text}` : text;
}

// Up to four decimals without trailing zeros: "2.500" → "2.5", "3" → "3".
export function formatQuantity(quantity: DecimalText): string {
  return normalize(round(quantity, 4));
}
