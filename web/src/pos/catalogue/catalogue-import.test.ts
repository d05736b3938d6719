import { describe, expect, it } from "vitest";
import { importCatalogue, importCsv, importJson, parseCsv } from "./catalogue-import";

describe("catalogue import from CSV", () => {
  it("reads products with categories, tax rates, barcodes, units and stations", () => {
    const csv = [
      "Name;Price;Category;Barcode;Tax;Unit;Station",
      'Espresso;2,40;Drinks;4001;20;;Bar',
      '"Cake ""Sacher""";4.5;Desserts;4002;7.5;slice;',
      "Apples;3;Fruit;;7.5;kg;",
      "",
    ].join("\r\n");
    const got = importCsv(csv);
    expect(got.problems).toEqual([]);
    expect(got.products).toEqual([
      { id: "p-4001", name: "Espresso", price: "2.40", categoryId: "cat-drinks", barcode: "4001", taxRateId: "tax-20", unit: "piece", stationId: "st-bar", stationName: "Bar", sku: null },
      { id: "p-4002", name: 'Cake "Sacher"', price: "4.50", categoryId: "cat-desserts", barcode: "4002", taxRateId: "tax-7-5", unit: "slice", stationId: null, stationName: null, sku: null },
      { id: "p-apples", name: "Apples", price: "3.00", categoryId: "cat-fruit", barcode: null, taxRateId: "tax-7-5", unit: "kg", stationId: null, stationName: null, sku: null },
    ]);
    expect(got.categories.map((c) => c.name)).toEqual(["Drinks", "Desserts", "Fruit"]);
    expect(got.taxRates).toEqual([
      { id: "tax-20", name: "20%", rate: "20" },
      { id: "tax-7-5", name: "7.5%", rate: "7.5" },
    ]);
  });

  it("leaves out bad rows, one plain sentence each, and keeps the good ones", () => {
    const csv = [
      "name,price,barcode,tax",
      "Coffee,2.50,111,",
      ",1.00,,",
      "Soup,abc,,",
      "Bread,-1,,",
      "Milk,1.10,111,",
      "Juice,1e3,,",
      "Water,1.00,,120",
      "Beer,3.00,12 34,",
      "Tea,2.60,,",
      "Tea,2.70,,",
    ].join("\n");
    const got = importCsv(csv);
    expect(got.products.map((p) => [p.name, p.price])).toEqual([
      ["Coffee", "2.50"],
      ["Tea", "2.60"],
    ]);
    expect(got.problems).toEqual([
      "Line 3: a product needs a name.",
      'Line 4: the price of Soup is not an amount like 12.50 (it reads "abc").',
      'Line 5: the price of Bread is not an amount like 12.50 (it reads "-1").',
      "Line 6: the barcode 111 of Milk is already used by Coffee (line 2).",
      'Line 7: the price of Juice is not an amount like 12.50 (it reads "1e3").',
      'Line 8: the tax of Water is not a percentage like 20 or 7.5 (it reads "120").',
      'Line 9: the barcode of Beer may hold only letters, digits and "-" (it reads "12 34").',
      "Line 11: Tea has the same id as Tea (line 10) (p-tea); give it an id or a SKU of its own.",
    ]);
  });

  it("refuses a file without a header naming name and price", () => {
    expect(importCsv("Tea,2.50\n").problems).toEqual(["The first line must name the columns, with at least name and price."]);
    expect(importCsv("").problems).toEqual(["The file is empty."]);
  });

  it("splits quoted fields holding separators and line breaks", () => {
    expect(parseCsv('a,"b,c","d\n""e"""\nx,y', ",")).toEqual([
      ["a", "b,c", 'd\n"e"'],
      ["x", "y"],
    ]);
  });
});

describe("catalogue import from JSON", () => {
  it("keeps a product's well-formed modifier groups, prices as text", () => {
    const sides = { id: "g1", name: "Sides", min: 1, max: 2, options: [{ id: "o1", name: "Fries", price: "2.50" }, { id: "o2", name: "Salad" }, { id: "o3", name: "Bad", price: 1.5 }] };
    const json = JSON.stringify([
      { id: "p1", name: "Burger", price: "9.90", modifierGroups: [sides, { id: "g2", name: "Empty", options: [] }, { name: "No id", options: [{ id: "o", name: "x" }] }, "junk"] },
      { id: "p2", name: "Cola", price: "2.00", modifierGroups: "junk" },
    ]);
    const got = importJson(json);
    expect(got.products[0].modifierGroups).toEqual([
      { id: "g1", name: "Sides", min: 1, max: 2, options: [{ id: "o1", name: "Fries", price: "2.50" }, { id: "o2", name: "Salad", price: "0" }] },
    ]);
    expect("modifierGroups" in got.products[1]).toBe(false);
  });

  it("reads the lists and checks the references between them", () => {
    const json = JSON.stringify({
      categories: [{ id: "c1", name: "Mains" }, { name: "" }],
      taxRates: [{ id: "t1", name: "Food", rate: "10" }, { id: "t2", rate: 20 }],
      products: [
        { id: "burger", name: "Burger", price: "9.90", categoryId: "c1", taxRateId: "t1", station: "Grill", barcode: "2001" },
        { name: "Fries", price: 3.5 },
        { name: "Salad", price: "5.00", categoryId: "c9" },
        { name: "Cola", price: "2.00", taxRateId: "t2" },
        { name: "Code", price: "1.00", barcode: 4006381333931 },
        "nonsense",
      ],
    });
    const got = importJson(json);
    expect(got.products.map((p) => [p.id, p.price, p.categoryId, p.taxRateId, p.stationId])).toEqual([
      ["burger", "9.90", "c1", "t1", "st-grill"],
      ["p-code", "1.00", null, null, null],
    ]);
    expect(got.problems).toEqual([
      "Category 2: a category needs a name.",
      'Tax rate 2: the rate must be a percentage written as text, like "20" or "7.5".',
      'Product 5: the barcode must be written as text ("4006381333931"), so that no digit is lost.',
      "Product 6: a product must be an object.",
      'Product 2: the price of Fries must be written as text, like "12.50", not as a number.',
      'Product 3: Salad names the category "c9", which the file does not list.',
      'Product 4: Cola names the tax rate "t2", which the file does not list.',
    ]);
  });

  it("chooses the reader by the file name and names unreadable files", () => {
    expect(importCatalogue("menu.JSON", "{").problems).toEqual(["The file is not valid JSON."]);
    expect(importCatalogue("menu.json", '{"items": []}').problems).toEqual([
      "The file must hold a list of products, or an object with a products list.",
    ]);
    expect(importCatalogue("menu.json", '[{"name": "Tea", "price": "2"}]').products).toHaveLength(1);
    expect(importCatalogue("menu.csv", "name,price\nTea,2").products[0].price).toBe("2.00");
  });
});
