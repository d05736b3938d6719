// The catalogue in the document store (products, categories, tax rates) and
// the till's in-memory index of it for the sell screen: by category, by
// search text and by barcode, fast enough for every keystroke.
import type { LocalStore } from "../../store";
import type { Catalogue, CatalogueImport, Category, Product, TaxRate } from "./catalogue-import";
import type { ProductForSale } from "../shared/cart";
import { foldText } from "../../lib/fold";

// Every document of a table: every key is text, at least "".
export const EVERY = { range: { gte: "" } };

// Stores an imported catalogue in one transaction (all or nothing); entries
// with the same id are replaced. With `replace` the products, categories
// and tax rates that the import does not hold are removed as well (a new
// price list that drops products). Gives how many products were removed.
export async function saveCatalogue(store: LocalStore, catalogue: Catalogue, options: { replace?: boolean } = {}): Promise<number> {
  return store.transact(async (tx) => {
    const stale = async (table: "products" | "categories" | "taxRates", kept: readonly { id: string }[]) => {
      if (!options.replace) return [];
      const keep = new Set(kept.map((e) => e.id));
      return (await tx.query<{ id: string }>(table, EVERY)).map((e) => e.id).filter((id) => !keep.has(id));
    };
    const [products, categories, taxRates] = [await stale("products", catalogue.products), await stale("categories", catalogue.categories), await stale("taxRates", catalogue.taxRates)];
    for (const id of products) tx.delete("products", id);
    for (const id of categories) tx.delete("categories", id);
    for (const id of taxRates) tx.delete("taxRates", id);
    for (const t of catalogue.taxRates) tx.put("taxRates", { ...t });
    for (const c of catalogue.categories) tx.put("categories", { ...c });
    for (const p of catalogue.products) tx.put("products", { ...p });
    return products.length;
  });
}

// Stores a catalogue file as the settings screen imports it. A file with
// refused rows never removes products, even when asked to: those rows may
// only be misspelt.
export async function saveImport(store: LocalStore, file: CatalogueImport, replace: boolean): Promise<{ removed: number; replaced: boolean }> {
  const replaced = replace && file.problems.length === 0 && file.products.length > 0;
  return { removed: await saveCatalogue(store, file, { replace: replaced }), replaced };
}

export async function loadCatalogue(store: LocalStore): Promise<Catalogue> {
  const [products, categories, taxRates] = await Promise.all([
    store.query<Product & Record<string, unknown>>("products", EVERY),
    store.query<Category & Record<string, unknown>>("categories", EVERY),
    store.query<TaxRate & Record<string, unknown>>("taxRates", EVERY),
  ]);
  return { products, categories, taxRates };
}

interface Entry {
  product: Product;
  // Name, SKU and barcode folded (no accents, lower case), for searching.
  haystack: string;
}

export const ALL = "";

export class CatalogueIndex {
  readonly categories: Category[];
  private readonly entries: Entry[];
  private readonly byBarcode = new Map<string, Product>();
  private readonly byId = new Map<string, Product>();
  private readonly rates = new Map<string, string>();

  // `locale`: the shop's language, for lower case in searches.
  constructor(
    catalogue: Catalogue,
    private readonly locale?: string,
  ) {
    // The same order as localeCompare(), without setting up the locale's
    // rules again for each of the 100,000-odd comparisons of a large
    // catalogue's sort.
    const byName = new Intl.Collator().compare;
    this.categories = [...catalogue.categories].sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || byName(a.name, b.name));
    for (const t of catalogue.taxRates) this.rates.set(t.id, t.rate);
    this.entries = [...catalogue.products]
      .sort((a, b) => byName(a.name, b.name))
      .map((product) => ({ product, haystack: foldText(`${product.name} ${product.sku ?? ""} ${product.barcode ?? ""}`, locale) }));
    for (const p of catalogue.products) {
      this.byId.set(p.id, p);
      if (p.barcode) this.byBarcode.set(p.barcode, p);
    }
  }

  get size(): number {
    return this.entries.length;
  }

  // Products of a category (ALL: every one) whose name, SKU or barcode holds
  // every word of the search text, accents and case aside; at most `limit`.
  find(categoryId: string, text: string, limit: number): Product[] {
    const words = foldText(text, this.locale).split(/\s+/).filter((w) => w.length > 0);
    const out: Product[] = [];
    for (const { product, haystack } of this.entries) {
      if (categoryId !== ALL && product.categoryId !== categoryId) continue;
      if (!words.every((w) => haystack.includes(w))) continue;
      out.push(product);
      if (out.length >= limit) break;
    }
    return out;
  }

  product(id: string): Product | null {
    return this.byId.get(id) ?? null;
  }

  barcode(code: string): Product | null {
    return this.byBarcode.get(code.trim()) ?? null;
  }

  forSale(product: Product): ProductForSale {
    return {
      id: product.id,
      name: product.name,
      price: product.price,
      unit: product.unit,
      taxRate: (product.taxRateId && this.rates.get(product.taxRateId)) || "0",
      stationId: product.stationId,
      stationName: product.stationName,
    };
  }
}
