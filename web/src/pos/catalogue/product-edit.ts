// A product added, changed or removed by hand on the settings screen: the
// form's text read into a product (with a new category or tax rate when
// the form names one the catalogue lacks), its modifier groups written as
// lines of text, and the change stored in one transaction. No DOM here.
import { type DecimalText, compare, isDecimalText, normalize, round } from "../../lib/decimal";
import type { LocalStore } from "../../store";
import { type Catalogue, type Category, type ModifierGroup, type Product, type TaxRate, slug } from "./catalogue-import";

// The form as typed; every field is text.
export interface ProductForm {
  // The product being changed; null for a new one.
  id: string | null;
  name: string;
  category: string;
  price: string;
  // A percentage ("10", "5,5 %"); empty: no tax.
  tax: string;
  barcode: string;
  station: string;
  unit: string;
  // One group a line: "Milk (0-1): Oat +0.40, Soy +0.40, Whole".
  modifiers: string;
}

export type ProductEdit = { ok: true; product: Product; category: Category | null; taxRate: TaxRate | null } | { ok: false; sentence: string };

const MAX_NAME = 120;

function price(typed: string): DecimalText | null {
  const t = typed.trim().replace(/^(\d*),(\d{1,2})$/, "$1.$2");
  if (!isDecimalText(t) || t.startsWith("-") || (t.split(".")[1] ?? "").length > 2 || compare(t, "1000000") >= 0) return null;
  return round(t, 2);
}

function percent(typed: string): DecimalText | null {
  const t = typed.trim().replace(/%$/, "").trim().replace(",", ".");
  if (!isDecimalText(t) || t.startsWith("-") || compare(t, "100") > 0) return null;
  return normalize(t);
}

// Modifier groups as the form shows them.
export function modifierText(groups: readonly ModifierGroup[]): string {
  return groups
    .map((g) => `${g.name} (${g.min}-${g.max}): ${g.options.map((o) => (compare(o.price, "0") === 0 ? o.name : `${o.name} +${o.price}`)).join(", ")}`)
    .join("\n");
}

// Lines of the form's modifier box; the sentence naming the first line
// that cannot be read.
export function parseModifiers(text: string): ModifierGroup[] | string {
  const groups: ModifierGroup[] = [];
  const lines = text.split("\n").map((l) => l.trim()).filter((l) => l !== "");
  for (const [i, line] of lines.entries()) {
    const m = /^(.+?)\s*(?:\((\d{1,2})\s*-\s*(\d{1,2})\))?\s*:\s*(.+)$/.exec(line);
    const bad = `Line ${i + 1} of the options cannot be read. Write a group a line, like "Milk (0-1): Oat +0.40, Soy +0.40, Whole".`;
    if (!m) return bad;
    const name = m[1].slice(0, MAX_NAME);
    const id = `mg-${slug(name)}`;
    const options = [];
    // A comma before a digit is a decimal comma ("Soy +0,40").
    for (const part of m[4].split(/,(?!\d)/).map((p) => p.trim()).filter((p) => p !== "")) {
      const o = /^(.+?)(?:\s*\+\s*(\d+(?:[.,]\d{1,2})?))?$/.exec(part);
      const optionPrice = o?.[2] ? price(o[2]) : "0";
      if (!o || optionPrice === null) return bad;
      options.push({ id: `${id}-${slug(o[1])}`, name: o[1].slice(0, MAX_NAME), price: optionPrice });
    }
    const min = m[2] === undefined ? 0 : Number(m[2]);
    const max = m[3] === undefined ? options.length : Number(m[3]);
    if (options.length === 0 || max < min || max === 0 || min > options.length) return bad;
    if (groups.some((g) => g.id === id)) return `Line ${i + 1} of the options repeats the group "${name}".`;
    groups.push({ id, name, min, max: Math.min(max, options.length), options });
  }
  return groups;
}

// Reads the form against the catalogue it changes.
export function readProductForm(form: ProductForm, catalogue: Catalogue): ProductEdit {
  const name = form.name.trim().slice(0, MAX_NAME);
  if (!name) return { ok: false, sentence: "Give the product a name." };
  const amount = price(form.price);
  if (amount === null) return { ok: false, sentence: `Write the price of ${name} like 2.50.` };
  const barcode = form.barcode.trim();
  if (barcode && !/^[0-9A-Za-z-]{1,64}$/.test(barcode)) return { ok: false, sentence: "A barcode holds only digits and letters, at most 64." };
  const holder = barcode ? catalogue.products.find((p) => p.barcode === barcode && p.id !== form.id) : undefined;
  if (holder) return { ok: false, sentence: `The barcode ${barcode} is already on ${holder.name}.` };
  const modifiers = parseModifiers(form.modifiers);
  if (typeof modifiers === "string") return { ok: false, sentence: modifiers };

  let category: Category | null = null;
  let categoryId: string | null = null;
  const categoryName = form.category.trim().slice(0, MAX_NAME);
  if (categoryName) {
    const known = catalogue.categories.find((c) => c.name.toLocaleLowerCase() === categoryName.toLocaleLowerCase());
    if (known) categoryId = known.id;
    else {
      category = { id: `cat-${slug(categoryName)}`, name: categoryName, sort: catalogue.categories.length };
      categoryId = category.id;
    }
  }
  let taxRate: TaxRate | null = null;
  let taxRateId: string | null = null;
  if (form.tax.trim()) {
    const rate = percent(form.tax);
    if (rate === null) return { ok: false, sentence: `Write the tax of ${name} as a percentage like 10 or 5.5.` };
    const known = catalogue.taxRates.find((t) => isDecimalText(t.rate) && compare(t.rate, rate) === 0);
    if (known) taxRateId = known.id;
    else {
      taxRate = { id: `tax-${slug(rate)}`, name: `${rate}%`, rate };
      taxRateId = taxRate.id;
    }
  }
  const stationName = form.station.trim().slice(0, 64) || null;
  const before = form.id ? catalogue.products.find((p) => p.id === form.id) : undefined;
  let id = before?.id ?? `p-${slug(barcode || name)}`;
  if (!before) for (let n = 2; catalogue.products.some((p) => p.id === id); n++) id = `p-${slug(barcode || name)}-${n}`;
  const product: Product = {
    id,
    name,
    price: amount,
    categoryId,
    barcode: barcode || null,
    taxRateId,
    unit: form.unit.trim().slice(0, 20) || "piece",
    stationId: stationName ? `st-${slug(stationName)}` : null,
    stationName,
    sku: before?.sku ?? null,
  };
  if (modifiers.length > 0) product.modifierGroups = modifiers;
  return { ok: true, product, category, taxRate };
}

// The form of a product as stored.
export function productForm(product: Product | null, catalogue: Catalogue): ProductForm {
  if (!product) return { id: null, name: "", category: "", price: "", tax: "", barcode: "", station: "", unit: "", modifiers: "" };
  return {
    id: product.id,
    name: product.name,
    category: catalogue.categories.find((c) => c.id === product.categoryId)?.name ?? "",
    price: product.price,
    tax: catalogue.taxRates.find((t) => t.id === product.taxRateId)?.rate ?? "",
    barcode: product.barcode ?? "",
    station: product.stationName ?? "",
    unit: product.unit === "piece" ? "" : product.unit,
    modifiers: modifierText(product.modifierGroups ?? []),
  };
}

export async function saveProduct(store: LocalStore, edit: Extract<ProductEdit, { ok: true }>): Promise<void> {
  await store.transact((tx) => {
    if (edit.category) tx.put("categories", { ...edit.category });
    if (edit.taxRate) tx.put("taxRates", { ...edit.taxRate });
    tx.put("products", { ...edit.product });
  });
}

export async function removeProduct(store: LocalStore, id: string): Promise<void> {
  await store.transact((tx) => tx.delete("products", id));
}
