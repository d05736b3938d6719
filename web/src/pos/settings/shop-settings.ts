// The shop's selling settings and the printers of this till, kept in local
// storage until the sign-in screens own them. Pure parsing, no DOM.
import { ASCII_ONLY, printerCharacterSet } from "../../print/code-page";
import type { PrintJob } from "../../print/print-service";
import type { PrinterConfig } from "../../print/routes";
import { TIP_PRESETS, parseTipPresets } from "../shared/payment";
import type { ReceiptShop } from "../shared/receipt";

export const SHOP_SETTINGS_KEY = "vokar_shop";
export const PRINTERS_KEY = "vokar_printers";

export interface ShopSettings {
  name: string;
  // Lines of the address as printed.
  address: string;
  // The shop's VAT (tax) number, printed under the address.
  vatNumber: string;
  // Lines printed under the shop's name and address.
  receiptHeader: string;
  // ISO 4217 code of the shop's currency ("EUR"); "": amounts without one.
  currency: string;
  // The shop's language and country (BCP 47, "fr-FR"): amounts, dates and
  // the printers' default character set; "": the system's.
  locale: string;
  // Prices include tax.
  taxInclusive: boolean;
  // Short tag of this till in receipt numbers.
  tillTag: string;
  // Lines printed at the end of the receipt.
  receiptFooter: string;
  // Tip presets on the pay screen, percentages as decimal text.
  tipPresets: string[];
}

export type PrinterRole = "receipt" | "kitchen" | "report";

export interface TillPrinter {
  id: string;
  role: PrinterRole;
  // The kitchen station this printer serves (role "kitchen"); null: all.
  station: string | null;
  config: PrinterConfig;
}

function object(raw: string | null): Record<string, unknown> {
  try {
    const v: unknown = JSON.parse(raw ?? "null");
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const str = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() !== "" ? v.trim() : fallback);

export function parseShopSettings(raw: string | null): ShopSettings {
  const v = object(raw);
  const tag = str(v.tillTag, "T1");
  return {
    name: str(v.name, "VokarStand"),
    address: lines(v.address),
    vatNumber: str(v.vatNumber, "").slice(0, 40),
    receiptHeader: lines(v.receiptHeader),
    currency: typeof v.currency === "string" && /^[A-Za-z]{3}$/.test(v.currency.trim()) ? v.currency.trim().toUpperCase() : "",
    locale: localeOf(v.locale),
    taxInclusive: v.taxInclusive !== false,
    tillTag: /^[A-Za-z0-9-]{1,8}$/.test(tag) ? tag : "T1",
    receiptFooter: lines(v.receiptFooter) || "Thank you for your visit!",
    tipPresets: tipPresetsOf(v.tipPresets),
  };
}

// Text of up to 6 lines of 80 characters, blank lines at the ends dropped.
export function lines(value: unknown): string {
  if (typeof value !== "string") return "";
  return value
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((l) => l.trim().slice(0, 80))
    .join("\n")
    .trim()
    .split("\n")
    .slice(0, 6)
    .join("\n");
}

// A well-formed BCP 47 tag the engine knows, in its canonical spelling.
export function localeOf(value: unknown): string {
  if (typeof value !== "string" || value.trim() === "") return "";
  try {
    return Intl.getCanonicalLocales(value.trim())[0] ?? "";
  } catch {
    return "";
  }
}

// Stored presets are kept only when every one of them is valid.
function tipPresetsOf(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((p) => typeof p === "string")) return [...TIP_PRESETS];
  return parseTipPresets(value.join(",")) ?? [...TIP_PRESETS];
}

const ROLES: readonly PrinterRole[] = ["receipt", "kitchen", "report"];

export function parsePrinters(raw: string | null): TillPrinter[] {
  let list: unknown;
  try {
    list = JSON.parse(raw ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.flatMap((p: unknown): TillPrinter[] => {
    if (!p || typeof p !== "object") return [];
    const o = p as Record<string, unknown>;
    const config = o.config as PrinterConfig | undefined;
    if (!config || typeof config !== "object" || typeof config.route !== "string") return [];
    const role = ROLES.includes(o.role as PrinterRole) ? (o.role as PrinterRole) : "receipt";
    return [{ id: str(o.id, `${role}-${config.route}`), role, station: typeof o.station === "string" && o.station ? o.station : null, config }];
  });
}

// The printer of a job: by role, kitchen tickets by their station first.
// Reports go to the receipt printer when the till has no report printer of
// its own, as on most tills.
export function resolvePrinter(printers: readonly TillPrinter[], job: Pick<PrintJob, "role" | "station">): PrinterConfig | null {
  const ofRole = printers.filter((p) => p.role === job.role);
  if (job.role === "kitchen" && job.station) {
    const station = ofRole.find((p) => p.station === job.station);
    if (station) return station.config;
  }
  const found = ofRole.find((p) => p.station === null)?.config ?? ofRole[0]?.config ?? null;
  if (!found && job.role === "report") return resolvePrinter(printers, { role: "receipt" });
  return found;
}

// The shop as its receipts, bills and reports carry it.
export function receiptShop(shop: ShopSettings): ReceiptShop {
  return {
    name: shop.name,
    address: shop.address,
    vatNumber: shop.vatNumber,
    header: shop.receiptHeader,
    footer: shop.receiptFooter,
    currency: shop.currency,
    locale: shop.locale,
  };
}

// A printer with the character set it prints with written out: its own,
// or the default of the shop's language ("none" for plain ASCII).
export function withCharacterSet(config: PrinterConfig, locale: string): PrinterConfig {
  return { ...config, characterSet: printerCharacterSet(config.characterSet, locale) ?? ASCII_ONLY };
}
