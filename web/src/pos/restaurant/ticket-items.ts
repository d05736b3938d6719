// The items a ticket takes, read from this till's catalogue: whatever a
// caller (the restaurant screen, a floor device through the relay) sends,
// the name, price, tax rate and station are the catalogue's.
import type { DecimalText } from "../../lib/decimal";
import { FloorFailure } from "../../hub/till/floor-failure";
import type { LocalStore } from "../../store";
import { type Product, type TaxRate, modifierGroups } from "../catalogue/catalogue-import";
import { chooseModifiers, objectArg, textArg as text, withModifiers } from "./ticket-checks";
import type { TicketItem } from "./ticket";

// The items to add, each from its product in this till's catalogue: the
// name, price, tax rate and station are the catalogue's, whatever the
// caller sent; the caller chooses the product, the quantity, the notes
// and the options. An item whose product the catalogue lacks is refused
// (no permission lets a floor device set a price of its own).
export async function parseItems(store: LocalStore, items: unknown, newId: () => string): Promise<TicketItem[]> {
  if (!Array.isArray(items) || items.length === 0 || items.length > 100) throw new FloorFailure("bad_request", "Add between 1 and 100 items at a time.");
  const catalogue = await productsOf(store, items);
  return items.map((raw) => {
    const i = objectArg(raw);
    const qty = text(i.qty, 12) || "1";
    if (!/^\d+(\.\d+)?$/.test(qty) || /^0+(\.0+)?$/.test(qty) || (i.unitPrice !== undefined && !/^\d+(\.\d+)?$/.test(text(i.unitPrice, 16)))) {
      throw new FloorFailure("bad_request", "Every item needs a product, a quantity above zero and any price written as text.");
    }
    const found = catalogue.get(text(i.productId, 80));
    if (!found) throw new FloorFailure("no_product", `${text(i.name, 120) || "An item"} is not in the catalogue of this till.`);
    const { product, taxRate } = found;
    const item: TicketItem = {
      id: newId(),
      productId: product.id,
      name: product.name,
      qty,
      unitPrice: product.price,
      taxRate,
      stationId: product.stationId || null,
      stationName: product.stationName || null,
      notes: text(i.notes, 200),
      state: "new",
      round: null,
      voidReason: null,
    };
    return withModifiers(item, chooseModifiers(item.name, modifierGroups(product), i.modifiers));
  });
}

// The catalogue's products of the items, by product id, each with its tax
// rate (a percentage; "0" for a product without one, as the sell screen
// charges it). A product whose price is not decimal text counts as absent.
async function productsOf(store: LocalStore, items: readonly unknown[]): Promise<Map<string, { product: Product; taxRate: DecimalText }>> {
  const ids = [...new Set(items.map((i) => text(objectArg(i).productId, 80)).filter((id) => id !== ""))];
  if (ids.length === 0) return new Map();
  const products = (await store.query<Product & Record<string, unknown>>("products", { anyOf: ids })).filter(
    (p) => typeof p.price === "string" && /^\d+(\.\d+)?$/.test(p.price) && typeof p.name === "string" && p.name !== "",
  );
  const rateIds = [...new Set(products.map((p) => p.taxRateId).filter((id): id is string => typeof id === "string" && id !== ""))];
  const rates = rateIds.length > 0 ? await store.query<TaxRate & Record<string, unknown>>("taxRates", { anyOf: rateIds }) : [];
  const rateOf = new Map(rates.filter((r) => typeof r.rate === "string" && /^\d+(\.\d+)?$/.test(r.rate)).map((r) => [r.id, r.rate]));
  return new Map(products.map((p) => [p.id, { product: p, taxRate: (p.taxRateId && rateOf.get(p.taxRateId)) || "0" }]));
}
