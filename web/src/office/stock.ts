// What the stock pages say about a movement and a level, apart from the DOM.
export type MovementKind = "sale" | "refund" | "receipt" | "transfer" | "adjustment" | "count" | "supplier_return";

export const ADJUSTMENT_REASONS: [string, string][] = [
  ["waste", "Waste"],
  ["breakage", "Breakage"],
  ["theft", "Theft"],
  ["own_use", "Own use"],
  ["correction", "Correction"],
];

const KINDS: Record<MovementKind, string> = {
  sale: "Sale",
  refund: "Refund",
  receipt: "Delivery received",
  transfer: "Transfer",
  adjustment: "Adjustment",
  count: "Stock count",
  supplier_return: "Returned to the supplier",
};

// "Adjustment (waste)", "Transfer out", "Stock count".
export function movementLabel(kind: string, reason: string, quantity: string): string {
  const name = KINDS[kind as MovementKind] ?? kind;
  if (kind === "adjustment") {
    const why = ADJUSTMENT_REASONS.find(([r]) => r === reason)?.[1].toLowerCase() ?? reason;
    return why ? `${name} (${why})` : name;
  }
  if (kind === "transfer") return `${name} ${quantity.startsWith("-") ? "out" : "in"}`;
  return name;
}

// A quantity as decimal text in the reader's locale, never through a float.
export function quantity(text: string, locale?: string): string {
  if (!/^-?\d+(\.\d+)?$/.test(text)) return text;
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 20 }).format(text as unknown as number);
}

// A count sheet's entry: empty (not counted), or decimal text not below zero.
export function countEntry(raw: string): { ok: true; value: string | null } | { ok: false; sentence: string } {
  const text = raw.trim().replace(",", ".");
  if (text === "") return { ok: true, value: null };
  if (!/^\d+(\.\d+)?$/.test(text)) return { ok: false, sentence: `"${raw.trim()}" is not a quantity: write a number like 12 or 2.5.` };
  const [whole, frac] = text.split(".");
  const trimmed = whole.replace(/^0+(?=\d)/, "") + (frac ? `.${frac}` : "");
  return { ok: true, value: trimmed };
}
