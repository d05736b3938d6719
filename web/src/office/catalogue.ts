// The back office's catalogue file, apart from the DOM: a CSV or JSON file
// read by the till's own import rules (encoding, columns, sentences), its
// tax rates and stations joined to those the catalogue already has (as its
// categories are), and the upload the server writes all at once, each
// product with the line it came from. Also the wording of a bulk price
// change. Pure: text and documents in, documents and sentences out.
import { type Catalogue, type CatalogueImport, type Product, csvSeparator, importCatalogue, parseCsv } from "../pos/catalogue/catalogue-import";
import { type CataloguePreview, type EncodingChoice, intoExisting, previewCatalogue } from "../pos/catalogue/catalogue-file";
import { compare } from "../lib/decimal";
import { foldText } from "../lib/fold";

// The catalogue as the back office exports it as JSON (the documents whole,
// each product with its price in the shop asked).
export interface ExportedCatalogue extends Catalogue {
  products: (Product & { station?: string | null })[];
}

// A file's tax rates joined to the catalogue's of the same rate, and its
// stations to the catalogue's of the same name (accents and case aside),
// so that a file exported and read back keeps the catalogue's ids.
export function joinExisting(file: CatalogueImport, existing: Catalogue): CatalogueImport {
  const rateIds = new Set(existing.taxRates.map((t) => t.id));
  const movedRates = new Map<string, string>();
  const taxRates = file.taxRates.flatMap((t) => {
    if (rateIds.has(t.id)) return [t];
    const twin = existing.taxRates.find((e) => compare(e.rate, t.rate) === 0);
    if (!twin) return [t];
    movedRates.set(t.id, twin.id);
    return [];
  });
  const stations = new Map<string, { id: string; name: string }>();
  for (const p of existing.products) {
    if (p.stationId && p.stationName) stations.set(foldText(p.stationName.trim()), { id: p.stationId, name: p.stationName });
  }
  const stationIds = new Set([...stations.values()].map((s) => s.id));
  const products = file.products.map((p) => {
    let q = p;
    if (q.taxRateId && movedRates.has(q.taxRateId)) q = { ...q, taxRateId: movedRates.get(q.taxRateId)! };
    if (q.stationId && !stationIds.has(q.stationId) && q.stationName) {
      const twin = stations.get(foldText(q.stationName.trim()));
      if (twin) q = { ...q, stationId: twin.id, stationName: twin.name };
    }
    return q;
  });
  return { ...file, taxRates, products };
}

// A file read for the back office: the till's rules, then joined to the
// catalogue's categories, tax rates and stations.
export function readCatalogueFile(name: string, text: string, existing: Catalogue): CatalogueImport {
  return joinExisting(intoExisting(importCatalogue(name, text), existing).file, existing);
}

// The preview of the till's import, with the tax rates and stations joined.
export function previewForOffice(name: string, bytes: Uint8Array, choice: EncodingChoice, existing: Catalogue): CataloguePreview {
  const p = previewCatalogue(name, bytes, choice, existing);
  return { ...p, result: joinExisting(p.result, existing) };
}

// Where each product of a file read without a refused row came from:
// "Line 3" for a CSV row (blank rows are skipped, as the import skips them),
// "Product 2" for a JSON entry.
export function sourceLines(name: string, text: string): string[] {
  if (/\.json$/i.test(name.trim())) {
    const result = importCatalogue(name, text);
    return result.products.map((_, i) => `Product ${i + 1}`);
  }
  const rows = parseCsv(text, csvSeparator(text));
  const lines: string[] = [];
  for (let r = 1; r < rows.length; r++) {
    if (rows[r].every((c) => c.trim() === "")) continue;
    lines.push(`Line ${r + 1}`);
  }
  return lines;
}

export interface CatalogueUpload {
  shopId: string;
  replace: boolean;
  categories: CatalogueImport["categories"];
  taxRates: CatalogueImport["taxRates"];
  products: (Product & { line: string })[];
}

// The upload of a file, or the sentences of its refused rows: the back
// office imports a file whole or not at all.
export function catalogueUpload(name: string, text: string, existing: Catalogue, shopId: string, replace: boolean): { upload: CatalogueUpload | null; result: CatalogueImport; failure: string | null } {
  const result = readCatalogueFile(name, text, existing);
  if (result.problems.length > 0) {
    const n = result.problems.length;
    return { upload: null, result, failure: `${n === 1 ? "1 row was" : `${n} rows were`} refused; nothing was imported.` };
  }
  if (result.products.length === 0) return { upload: null, result, failure: "The file holds no product to import." };
  const lines = sourceLines(name, text);
  const products = result.products.map((p, i) => ({ ...p, line: lines[i] ?? `Product ${i + 1}` }));
  return { upload: { shopId, replace, categories: result.categories, taxRates: result.taxRates, products }, result, failure: null };
}

// The rounding a bulk change states: "to the cent" or "to the nearest 0.05".
export const PRICE_STEPS: [string, string][] = [
  ["0.01", "To the cent"],
  ["0.05", "To the nearest 0.05"],
  ["0.10", "To the nearest 0.10"],
  ["0.50", "To the nearest 0.50"],
  ["1", "To the nearest whole unit"],
];

// A percentage as typed ("7,5", "-10", "+3") as decimal text, or null.
export function percentEntry(raw: string): string | null {
  const t = raw.trim().replace(/\s*%$/, "").replace(/^\+/, "").replace(",", ".");
  if (!/^-?\d{1,4}(\.\d{1,4})?$/.test(t)) return null;
  const clean = t.replace(/^(-?)0+(?=\d)/, "$1");
  return clean === "-0" || /^-0(\.0+)?$/.test(clean) ? clean.slice(1) : clean;
}

export function bulkSentence(percent: string, step: string, count: number): string {
  const rounding = PRICE_STEPS.find(([s]) => s === step)?.[1].toLowerCase() ?? `to the nearest ${step}`;
  const change = percent.startsWith("-") ? `down by ${percent.slice(1)} %` : `up by ${percent} %`;
  return `${count === 1 ? "1 price goes" : `${count} prices go`} ${change}, each rounded ${rounding} (halves up).`;
}
