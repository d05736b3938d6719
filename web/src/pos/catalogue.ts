// The catalogue in the document store (products, categories, tax rates) and
// the till's in-memory index of it for the sell screen: by category, by
// search text and by barcode, fast enough for every keystroke.
import type { LocalStore } from "../store";
import type { Catalogue, Category, Product, TaxRate } from "./catalogue-import";
import type { ProductForSale } from "./cart";

// Stores an imported catalogue in one transaction (all or nothing); entries
// with the same id are replaced.
export async function saveCatalogue(store: LocalStore, catalogue: Catalogue): Promise<void> {
  await store.transact((tx) => {
    for (const t of catalogue.taxRates) tx.put("taxRates", { ...t });
    for (const c of catalogue.categories) tx.put("categories", { ...c });
    for (const p of catalogue.products) tx.put("products", { ...p });
  });
}

// Every document of a table: every key is text, at least "".
export const EVERY = { range: { gte: "" } };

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
  // Lower-case name, SKU and barcode, for searching.
  haystack: string;
}

export const ALL = "";

export class CatalogueIndex {
  readonly categories: Category[];
  private readonly entries: Entry[];
  private readonly byBarcode = new Map<string, Product>();
  private readonly byId = new Map<string, Product>();
  private readonly rates = new Map<string, string>();

  constructor(catalogue: Catalogue) {
    // The same order as localeCompare(), without setting up the locale's
    // rules again for each of the 100,000-odd comparisons of a large
    // catalogue's sort.
    const byName = new Intl.Collator().compare;
    this.categories = [...catalogue.categories].sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || byName(a.name, b.name));
    for (const t of catalogue.taxRates) this.rates.set(t.id, t.rate);
    this.entries = [...catalogue.products]
      .sort((a, b) => byName(a.name, b.name))
      .map((product) => ({ product, haystack: `${product.name} ${product.sku ?? ""} ${product.barcode ?? ""}`.toLowerCase() }));
    for (const p of catalogue.products) {
      this.byId.set(p.id, p);
      if (p.barcode) this.byBarcode.set(p.barcode, p);
    }
  }

  get size(): number {
    return this.entries.length;
  }

  // Products of a category (ALL: every one) whose name, SKU or barcode holds
  // every word of the search text; at most `limit`.
  find(categoryId: string, text: string, limit: number): Product[] {
    const words = text.toLowerCase().split(/\s+/).filter((w) => w.length > 0);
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
