// Products by hand: the form read against the catalogue, and stored in the
// real store of a headless host.
import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import { loadCatalogue } from "./catalogue";
import type { Catalogue } from "./catalogue-import";
import { type ProductForm, modifierText, parseModifiers, productForm, readProductForm, removeProduct, saveProduct } from "./product-edit";

const store = tillStores();
const CATALOGUE: Catalogue = {
  products: [{ id: "p-croissant", name: "Croissant", price: "1.20", categoryId: "cat-viennoiserie", barcode: "3760123450012", taxRateId: "tax-10", unit: "piece", stationId: null, stationName: null, sku: null }],
  categories: [{ id: "cat-viennoiserie", name: "Viennoiserie", sort: 0 }],
  taxRates: [{ id: "tax-10", name: "10%", rate: "10" }],
};
const form = (change: Partial<ProductForm>): ProductForm => ({ ...productForm(null, CATALOGUE), ...change });

describe("a product by hand", () => {
  it("is read with the catalogue's own category and tax rate, or new ones", () => {
    const known = readProductForm(form({ name: " Pain au chocolat ", category: "viennoiserie", price: "1,40", tax: "10 %", barcode: "3760123450036", unit: "" }), CATALOGUE);
    expect(known).toEqual({
      ok: true,
      category: null,
      taxRate: null,
      product: { id: "p-3760123450036", name: "Pain au chocolat", price: "1.40", categoryId: "cat-viennoiserie", barcode: "3760123450036", taxRateId: "tax-10", unit: "piece", stationId: null, stationName: null, sku: null },
    });
    const fresh = readProductForm(form({ name: "Café crème", category: "Boissons", price: "2.8", tax: "5,5", station: "Bar", unit: "cup" }), CATALOGUE);
    expect(fresh).toMatchObject({
      ok: true,
      category: { id: "cat-boissons", name: "Boissons", sort: 1 },
      taxRate: { id: "tax-5-5", name: "5.5%", rate: "5.5" },
      product: { price: "2.80", categoryId: "cat-boissons", taxRateId: "tax-5-5", stationId: "st-bar", stationName: "Bar", unit: "cup" },
    });
  });

  it.each([
    [{ name: "" }, "Give the product a name."],
    [{ name: "Tart", price: "abc" }, "Write the price of Tart like 2.50."],
    [{ name: "Tart", price: "-1" }, "Write the price of Tart like 2.50."],
    [{ name: "Tart", price: "2", tax: "120" }, "Write the tax of Tart as a percentage like 10 or 5.5."],
    [{ name: "Tart", price: "2", barcode: "3760123450012" }, "The barcode 3760123450012 is already on Croissant."],
    [{ name: "Tart", price: "2", barcode: "37 60" }, "A barcode holds only digits and letters, at most 64."],
    [{ name: "Tart", price: "2", modifiers: "Milk oat" }, 'Line 1 of the options cannot be read. Write a group a line, like "Milk (0-1): Oat +0.40, Soy +0.40, Whole".'],
  ])("refuses %j", (change, sentence) => {
    expect(readProductForm(form(change), CATALOGUE)).toEqual({ ok: false, sentence });
  });

  it("keeps its own barcode when it is changed", () => {
    const edit = readProductForm({ ...productForm(CATALOGUE.products[0], CATALOGUE), price: "1.30" }, CATALOGUE);
    expect(edit).toMatchObject({ ok: true, product: { id: "p-croissant", price: "1.30", barcode: "3760123450012", categoryId: "cat-viennoiserie" } });
  });

  it("writes modifier groups as lines and reads them back", () => {
    const groups = parseModifiers("Milk (0-1): Oat +0.40, Soy +0,40, Whole\nSyrup: Vanilla +0.50, Caramel +0.50");
    expect(groups).toEqual([
      { id: "mg-milk", name: "Milk", min: 0, max: 1, options: [{ id: "mg-milk-oat", name: "Oat", price: "0.40" }, { id: "mg-milk-soy", name: "Soy", price: "0.40" }, { id: "mg-milk-whole", name: "Whole", price: "0" }] },
      { id: "mg-syrup", name: "Syrup", min: 0, max: 2, options: [{ id: "mg-syrup-vanilla", name: "Vanilla", price: "0.50" }, { id: "mg-syrup-caramel", name: "Caramel", price: "0.50" }] },
    ]);
    expect(parseModifiers(modifierText(groups as never))).toEqual(groups);
  });

  it("is stored, changed and removed in the till's store", async () => {
    const s = store();
    const add = readProductForm(form({ name: "Éclair", category: "Pâtisserie", price: "2.90", tax: "5.5", barcode: "3760123450043" }), await loadCatalogue(s));
    if (!add.ok) throw new Error(add.sentence);
    await saveProduct(s, add);
    let catalogue = await loadCatalogue(s);
    expect(catalogue.products.map((p) => [p.name, p.price, p.barcode])).toEqual([["Éclair", "2.90", "3760123450043"]]);
    expect(catalogue.categories.map((c) => c.name)).toEqual(["Pâtisserie"]);
    expect(catalogue.taxRates.map((t) => t.rate)).toEqual(["5.5"]);
    const change = readProductForm({ ...productForm(catalogue.products[0], catalogue), price: "3.10" }, catalogue);
    if (!change.ok) throw new Error(change.sentence);
    await saveProduct(s, change);
    catalogue = await loadCatalogue(s);
    expect(catalogue.products.map((p) => p.price)).toEqual(["3.10"]);
    await removeProduct(s, catalogue.products[0].id);
    expect((await loadCatalogue(s)).products).toEqual([]);
  });
});
