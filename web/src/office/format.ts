// How the back office writes amounts and times: decimal text formatted
// exactly as the locale writes money (never through a float), times in
// the reader's own zone.
export function money(amount: string | null | undefined, currency: string, locale?: string): string {
  if (amount === null || amount === undefined || amount === "") return "";
  if (!/^-?\d+(\.\d+)?$/.test(amount)) return amount;
  // A decimal string is formatted as written (no rounding through a float).
  const format = new Intl.NumberFormat(locale, { style: "currency", currency, minimumFractionDigits: 2, maximumFractionDigits: 20 });
  return format.format(amount as unknown as number);
}

export function localTime(iso: string | null | undefined, locale?: string, timeZone?: string): string {
  if (!iso) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return new Intl.DateTimeFormat(locale, { dateStyle: "short", timeStyle: "short", timeZone }).format(date);
}

export function today(timeZone?: string): string {
  // en-CA writes dates as YYYY-MM-DD.
  return new Intl.DateTimeFormat("en-CA", { year: "numeric", month: "2-digit", day: "2-digit", timeZone }).format(new Date());
}
