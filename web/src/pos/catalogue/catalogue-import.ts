// Reading a catalogue file (CSV or JSON) into products, categories and tax
// rates for the document store. Pure: the file's text in, documents and one
// plain sentence per refused row out. Prices and tax rates stay decimal
// text; a row with a problem is left out and named, the others import.
//
// CSV: a header row, then one product per row. Columns (any order; case,
// accents, spaces and signs ignored, and the usual other names understood:
// "Item Name", "Prix", "VAT %", "EAN", see COLUMNS): name (required), price
// (required, "3.50" or "3,50"), category, barcode, tax (a percentage: "20",
// "7.5"), unit, station (kitchen station), sku, id. Categories whose names
// differ only in accents or case are one.
// Separator "," or ";" (whichever the header uses), fields may be quoted
// with double quotes ("" inside quotes is one quote).
//
// JSON: either a list of products, or {categories, taxRates, products}.
// Products carry the same members as the CSV columns (or categoryId,
// taxRateId, stationId naming entries of the other lists) and may carry
// modifierGroups ([{id, name, min, max, options: [{id, name, price}]}]);
// prices must be text ("12.50"), never numbers.
import { type DecimalText, compare, isDecimalText, normalize } from "../../lib/decimal";
import { foldText } from "../../lib/fold";

export interface Product {
  id: string;
  name: string;
  price: DecimalText;
  categoryId: string | null;
  barcode: string | null;
  taxRateId: string | null;
  unit: string;
  stationId: string | null;
  stationName: string | null;
  sku: string | null;
  // Present only when the product has some.
  modifierGroups?: ModifierGroup[];
}

export interface Category {
  id: string;
  name: string;
  sort: number;
}

export interface TaxRate {
  id: string;
  name: string;
  // A percentage, decimal text.
  rate: DecimalText;
}

export interface Catalogue {
  products: Product[];
  categories: Category[];
  taxRates: TaxRate[];
}

export interface CatalogueImport extends Catalogue {
  // One sentence per refused row or file problem.
  problems: string[];
}

export const MAX_IMPORT_ROWS = 50_000;
const MAX_TEXT = 200;

// An id made from a name: lower case letters and digits joined by "-".
export function slug(name: string): string {
  const s = name
    .normalize("NFKD")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-+|-+$/g, "");
  return s || "x";
}

function clean(value: unknown): string {
  return typeof value === "string" ? value.trim().slice(0, MAX_TEXT) : "";
}

// Amount text as a shop assistant types it: "12.50", "12,50", "12".
function amountText(raw: string): DecimalText | null {
  const t = raw.trim().replace(/^(\d+),(\d{1,4})$/, "$1.$2");
  return isDecimalText(t) ? t : null;
}

export interface ModifierOption {
  id: string;
  name: string;
  price: DecimalText;
}

export interface ModifierGroup {
  id: string;
  name: string;
  min: number;
  max: number;
  options: ModifierOption[];
}

const clipText = (v: unknown, n: number) => (typeof v === "string" ? v.trim().slice(0, n) : "");
const wholeCount = (v: unknown, fallback: number) => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 99 ? v : fallback);

// A product's modifier groups as stored with it (`modifierGroups`); entries
// that are not well formed are left out, prices stay decimal text.
export function modifierGroups(product: { modifierGroups?: unknown }): ModifierGroup[] {
  const raw = product.modifierGroups;
  if (!Array.isArray(raw)) return [];
  return raw.slice(0, 50).flatMap((g: unknown): ModifierGroup[] => {
    if (!g || typeof g !== "object") return [];
    const o = g as Record<string, unknown>;
    const id = clipText(o.id, 80);
    const name = clipText(o.name, 120);
    if (!id || !name || !Array.isArray(o.options)) return [];
    const options = o.options.slice(0, 100).flatMap((x: unknown): ModifierOption[] => {
      if (!x || typeof x !== "object") return [];
      const p = x as Record<string, unknown>;
      const price = p.price === undefined || p.price === null ? "0" : p.price;
      if (!clipText(p.id, 80) || !clipText(p.name, 120) || !isDecimalText(price) || compare(price, "0") < 0) return [];
      return [{ id: clipText(p.id, 80), name: clipText(p.name, 120), price }];
    });
    const min = wholeCount(o.min, 0);
    const max = Math.max(min, wholeCount(o.max, options.length));
    return options.length > 0 ? [{ id, name, min, max, options }] : [];
  });
}

// --- CSV ---------------------------------------------------------------------

// Splits CSV text into rows of fields; quoted fields may hold separators
// and line breaks.
export function parseCsv(text: string, separator: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let i = 0;
  const src = text.replace(/^\uFEFF/, "");
  while (i < src.length) {
    const ch = src[i];
    if (quoted) {
      if (ch === '"') {
        if (src[i + 1] === '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
      } else field += ch;
      i++;
      continue;
    }
    if (ch === '"' && field === "") quoted = true;
    else if (ch === separator) {
      row.push(field);
      field = "";
    } else if (ch === "\n" || ch === "\r") {
      if (ch === "\r" && src[i + 1] === "\n") i++;
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
    } else field += ch;
    i++;
  }
  if (field !== "" || row.length > 0) {
    row.push(field);
    rows.push(row);
  }
  return rows;
}

// Header names and their column, written folded: no accents, lower case,
// letters and digits only ("Item Name", "VAT %", "Catégorie", "EAN-13").
const COLUMNS: Record<string, string> = {
  name: "name",
  product: "name",
  productname: "name",
  itemname: "name",
  item: "name",
  article: "name",
  designation: "name",
  libelle: "name",
  nom: "name",
  produit: "name",
  price: "price",
  unitprice: "price",
  saleprice: "price",
  sellingprice: "price",
  prix: "price",
  prixttc: "price",
  pricettc: "price",
  category: "category",
  categorie: "category",
  group: "category",
  famille: "category",
  department: "category",
  barcode: "barcode",
  ean: "barcode",
  ean13: "barcode",
  gtin: "barcode",
  upc: "barcode",
  codebarre: "barcode",
  codebarres: "barcode",
  tax: "tax",
  taxrate: "tax",
  vat: "tax",
  vatrate: "tax",
  tva: "tax",
  unit: "unit",
  unite: "unit",
  station: "station",
  kitchenstation: "station",
  poste: "station",
  sku: "sku",
  reference: "sku",
  ref: "sku",
  id: "id",
};

// The column a header names ("name", "price", ...), or "" when none.
export function columnOf(header: string): string {
  return COLUMNS[foldText(header).replace(/[^a-z0-9]+/g, "")] ?? "";
}

// The separator of a CSV text: ";" when its first line holds more of them
// than commas (as Excel writes where the decimal mark is a comma).
export function csvSeparator(text: string): string {
  const firstLine = text.replace(/^\uFEFF/, "").split(/\r?\n/, 1)[0] ?? "";
  return (firstLine.match(/;/g)?.length ?? 0) > (firstLine.match(/,/g)?.length ?? 0) ? ";" : ",";
}

interface RawProduct {
  // Where the row came from, for the sentences ("Line 4", "Product 3").
  where: string;
  id: string;
  name: string;
  price: unknown;
  category: string;
  categoryId: string;
  barcode: string;
  tax: unknown;
  taxRateId: string;
  unit: string;
  station: string;
  stationId: string;
  sku: string;
  modifierGroups?: unknown;
}

export function importCsv(text: string): CatalogueImport {
  const rows = parseCsv(text, csvSeparator(text));
  if (rows.length === 0) return { ...emptyCatalogue(), problems: ["The file is empty."] };
  const header = rows[0].map(columnOf);
  const problems: string[] = [];
  if (!header.includes("name") || !header.includes("price")) {
    return { ...emptyCatalogue(), problems: ["The first line must name the columns, with at least name and price."] };
  }
  const raws: RawProduct[] = [];
  for (let r = 1; r < rows.length; r++) {
    const cells = rows[r];
    if (cells.every((c) => c.trim() === "")) continue;
    if (raws.length >= MAX_IMPORT_ROWS) {
      problems.push(`The file has more than ${MAX_IMPORT_ROWS} products; the rest was not read.`);
      break;
    }
    const get = (column: string) => {
      const at = header.indexOf(column);
      return at < 0 ? "" : clean(cells[at]);
    };
    raws.push({
      where: `Line ${r + 1}`,
      id: get("id"),
      name: get("name"),
      price: get("price"),
      category: get("category"),
      categoryId: "",
      barcode: get("barcode"),
      tax: get("tax"),
      taxRateId: "",
      unit: get("unit"),
      station: get("station"),
      stationId: "",
      sku: get("sku"),
    });
  }
  return build(raws, [], [], problems);
}

// --- JSON --------------------------------------------------------------------

export function importJson(text: string): CatalogueImport {
  let data: unknown;
  try {
    data = JSON.parse(text.replace(/^\uFEFF/, ""));
  } catch {
    return { ...emptyCatalogue(), problems: ["The file is not valid JSON."] };
  }
  const root = Array.isArray(data) ? { products: data } : data;
  if (!root || typeof root !== "object" || !Array.isArray((root as { products?: unknown }).products)) {
    return { ...emptyCatalogue(), problems: ["The file must hold a list of products, or an object with a products list."] };
  }
  const problems: string[] = [];
  const r = root as { products: unknown[]; categories?: unknown; taxRates?: unknown };
  const categories: Category[] = [];
  for (const [i, c] of (Array.isArray(r.categories) ? r.categories : []).entries()) {
    const name = clean((c as { name?: unknown })?.name);
    if (!name) {
      problems.push(`Category ${i + 1}: a category needs a name.`);
      continue;
    }
    categories.push({ id: clean((c as { id?: unknown }).id) || `cat-${slug(name)}`, name, sort: categories.length });
  }
  const taxRates: TaxRate[] = [];
  for (const [i, t] of (Array.isArray(r.taxRates) ? r.taxRates : []).entries()) {
    const rate = typeof (t as { rate?: unknown })?.rate === "string" ? percentText((t as { rate: string }).rate) : null;
    if (rate === null) {
      problems.push(`Tax rate ${i + 1}: the rate must be a percentage written as text, like "20" or "7.5".`);
      continue;
    }
    const name = clean((t as { name?: unknown }).name) || `${rate}%`;
    taxRates.push({ id: clean((t as { id?: unknown }).id) || `tax-${slug(rate)}`, name, rate });
  }
  const raws: RawProduct[] = [];
  for (const [i, p] of r.products.entries()) {
    if (raws.length >= MAX_IMPORT_ROWS) {
      problems.push(`The file has more than ${MAX_IMPORT_ROWS} products; the rest was not read.`);
      break;
    }
    if (!p || typeof p !== "object" || Array.isArray(p)) {
      problems.push(`Product ${i + 1}: a product must be an object.`);
      continue;
    }
    const o = p as Record<string, unknown>;
    raws.push({
      where: `Product ${i + 1}`,
      id: clean(o.id),
      name: clean(o.name),
      price: o.price,
      category: clean(o.category),
      categoryId: clean(o.categoryId),
      barcode: typeof o.barcode === "number" ? "" : clean(o.barcode),
      tax: o.tax,
      taxRateId: clean(o.taxRateId),
      unit: clean(o.unit),
      station: clean(o.station),
      stationId: clean(o.stationId),
      sku: clean(o.sku),
      modifierGroups: o.modifierGroups,
    });
    if (typeof o.barcode === "number") problems.push(`Product ${i + 1}: the barcode must be written as text ("4006381333931"), so that no digit is lost.`);
  }
  return build(raws, categories, taxRates, problems);
}

// A catalogue file by its name: ".json" is JSON, everything else CSV.
export function importCatalogue(fileName: string, text: string): CatalogueImport {
  return /\.json$/i.test(fileName.trim()) ? importJson(text) : importCsv(text);
}

// --- Shared ------------------------------------------------------------------

function emptyCatalogue(): Catalogue {
  return { products: [], categories: [], taxRates: [] };
}

function percentText(raw: string): DecimalText | null {
  const t = amountText(raw.replace(/%\s*$/, ""));
  if (t === null || compare(t, "0") < 0 || compare(t, "100") > 0) return null;
  return normalize(t);
}

function build(raws: RawProduct[], categories: Category[], taxRates: TaxRate[], problems: string[]): CatalogueImport {
  const products: Product[] = [];
  // Categories are one whatever their accents and case ("Café", "CAFE").
  const categoryByName = new Map(categories.map((c) => [foldText(c.name), c]));
  const categoryIds = new Set(categories.map((c) => c.id));
  const taxByRate = new Map(taxRates.map((t) => [t.rate, t]));
  const taxIds = new Set(taxRates.map((t) => t.id));
  const barcodes = new Map<string, string>();
  const ids = new Map<string, string>();
  for (const raw of raws) {
    const { where } = raw;
    if (!raw.name) {
      problems.push(`${where}: a product needs a name.`);
      continue;
    }
    if (typeof raw.price === "number") {
      problems.push(`${where}: the price of ${raw.name} must be written as text, like "12.50", not as a number.`);
      continue;
    }
    const price = typeof raw.price === "string" ? amountText(raw.price) : null;
    if (price === null || price.startsWith("-")) {
      problems.push(`${where}: the price of ${raw.name} is not an amount like 12.50 (it reads "${clean(raw.price) || "nothing"}").`);
      continue;
    }
    let taxRateId: string | null = null;
    if (raw.taxRateId) {
      if (!taxIds.has(raw.taxRateId)) {
        problems.push(`${where}: ${raw.name} names the tax rate "${raw.taxRateId}", which the file does not list.`);
        continue;
      }
      taxRateId = raw.taxRateId;
    } else if (raw.tax !== undefined && raw.tax !== null && raw.tax !== "") {
      const rate = typeof raw.tax === "string" ? percentText(raw.tax) : null;
      if (rate === null) {
        problems.push(`${where}: the tax of ${raw.name} is not a percentage like 20 or 7.5 (it reads "${typeof raw.tax === "string" ? raw.tax : JSON.stringify(raw.tax)}").`);
        continue;
      }
      let tax = taxByRate.get(rate);
      if (!tax) {
        tax = { id: `tax-${slug(rate)}`, name: `${rate}%`, rate };
        taxRates.push(tax);
        taxByRate.set(rate, tax);
        taxIds.add(tax.id);
      }
      taxRateId = tax.id;
    }
    let categoryId: string | null = null;
    if (raw.categoryId) {
      if (!categoryIds.has(raw.categoryId)) {
        problems.push(`${where}: ${raw.name} names the category "${raw.categoryId}", which the file does not list.`);
        continue;
      }
      categoryId = raw.categoryId;
    } else if (raw.category) {
      let category = categoryByName.get(foldText(raw.category));
      if (!category) {
        category = { id: `cat-${slug(raw.category)}`, name: raw.category, sort: categories.length };
        categories.push(category);
        categoryByName.set(foldText(raw.category), category);
        categoryIds.add(category.id);
      }
      categoryId = category.id;
    }
    if (raw.barcode && !/^[0-9A-Za-z-]{1,48}$/.test(raw.barcode)) {
      problems.push(`${where}: the barcode of ${raw.name} may hold only letters, digits and "-" (it reads "${raw.barcode}").`);
      continue;
    }
    if (raw.barcode && barcodes.has(raw.barcode)) {
      problems.push(`${where}: the barcode ${raw.barcode} of ${raw.name} is already used by ${barcodes.get(raw.barcode)}.`);
      continue;
    }
    const id = raw.id || `p-${slug(raw.sku || raw.barcode || raw.name)}`;
    if (ids.has(id)) {
      problems.push(`${where}: ${raw.name} has the same id as ${ids.get(id)} (${id}); give it an id or a SKU of its own.`);
      continue;
    }
    const stationName = raw.station || null;
    const stationId = raw.stationId || (stationName ? `st-${slug(stationName)}` : null);
    if (raw.barcode) barcodes.set(raw.barcode, `${raw.name} (${where.toLowerCase()})`);
    ids.set(id, `${raw.name} (${where.toLowerCase()})`);
    products.push({
      id,
      name: raw.name,
      price: normalizeAmount(price),
      categoryId,
      barcode: raw.barcode || null,
      taxRateId,
      unit: raw.unit || "piece",
      stationId,
      stationName: stationName ?? (stationId ? stationId : null),
      sku: raw.sku || null,
    });
    const groups = modifierGroups({ modifierGroups: raw.modifierGroups });
    if (groups.length > 0) products[products.length - 1].modifierGroups = groups;
  }
  return { products, categories, taxRates, problems };
}

// "12.5" → "12.50"; more decimals are kept as written.
function normalizeAmount(amount: DecimalText): DecimalText {
  const [whole, fraction = ""] = amount.split(".");
  return `${whole}.${fraction.padEnd(2, "0")}`;
}
