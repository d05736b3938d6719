import { describe, expect, it } from "vitest";
import { type ExportedCatalogue, bulkSentence, catalogueUpload, percentEntry, readCatalogueFile, sourceLines } from "./catalogue";

// A catalogue as the back office exports it, with ids of its own making.
const EXISTING: ExportedCatalogue = {
  categories: [
    { id: "c-drinks", name: "Boissons", sort: 0 },
    { id: "c-pastry", name: "Pâtisseries", sort: 1 },
  ],
  taxRates: [
    { id: "t10", name: "TVA 10 %", rate: "10" },
    { id: "t55", name: "TVA 5,5 %", rate: "5.5" },
  ],
  products: [
    { id: "p-cafe", name: "Café crème", price: "3.20", categoryId: "c-drinks", barcode: null, taxRateId: "t10", unit: "piece", stationId: "s-bar", stationName: "Bar", station: "Bar", sku: null },
    { id: "p-eclair", name: "Éclair", price: "4.15", categoryId: "c-pastry", barcode: "3760000000017", taxRateId: "t55", unit: "piece", stationId: null, stationName: null, sku: "ECL-1" },
  ],
};

// The same catalogue as the CSV export writes it.
const CSV = "\uFEFFid,name,price,category,barcode,tax,unit,station,sku\r\np-cafe,Café crème,3.20,Boissons,,10,piece,Bar,\r\np-eclair,Éclair,4.15,Pâtisseries,3760000000017,5.5,piece,,ECL-1\r\n";

const own = (p: ExportedCatalogue["products"][number]) => ({ id: p.id, name: p.name, price: p.price, categoryId: p.categoryId, barcode: p.barcode, taxRateId: p.taxRateId, unit: p.unit, stationId: p.stationId, stationName: p.stationName, sku: p.sku });

describe("the back office's catalogue file", () => {
  it("reads its own CSV and JSON exports back to the same products, categories and tax rates", () => {
    for (const [name, text] of [
      ["catalogue.csv", CSV],
      ["catalogue.json", JSON.stringify(EXISTING)],
    ]) {
      const read = readCatalogueFile(name, text, EXISTING);
      expect(read.problems, name).toEqual([]);
      expect(read.products, name).toEqual(EXISTING.products.map(own));
      // Nothing new: every category and rate is the catalogue's own.
      if (name.endsWith(".csv")) expect([read.categories, read.taxRates], name).toEqual([[], []]);
      else expect([read.categories, read.taxRates], name).toEqual([EXISTING.categories, EXISTING.taxRates]);
    }
  });

  it("uploads a clean file with the line of each product, blank lines skipped", () => {
    const text = "Nom;Prix;Catégorie\n\nThé à la menthe;2,90;Boissons\n;;\nMille-feuille;4,50;Pâtisseries\n";
    expect(sourceLines("fr.csv", text)).toEqual(["Line 3", "Line 5"]);
    const { upload, failure } = catalogueUpload("fr.csv", text, EXISTING, "shop-1", false);
    expect(failure).toBeNull();
    expect(upload!.products.map((p) => [p.line, p.name, p.price, p.categoryId])).toEqual([
      ["Line 3", "Thé à la menthe", "2.90", "c-drinks"],
      ["Line 5", "Mille-feuille", "4.50", "c-pastry"],
    ]);
    expect(upload!.categories).toEqual([]);
    expect(upload!.shopId).toBe("shop-1");
  });

  it("imports nothing from a file with a refused row", () => {
    const { upload, failure, result } = catalogueUpload("bad.csv", "name,price\nCafé,3.20\nThé,deux\n,1.00\n", EXISTING, "shop-1", false);
    expect(upload).toBeNull();
    expect(failure).toBe("2 rows were refused; nothing was imported.");
    expect(result.problems).toEqual(['Line 3: the price of Thé is not an amount like 12.50 (it reads "deux").', "Line 4: a product needs a name."]);
  });

  it("reads a percentage as typed and states the rounding of a bulk change", () => {
    expect(["5", "7,5", "+3 %", "-10", "007.50", "-0", "1e3", "abc", ""].map(percentEntry)).toEqual(["5", "7.5", "3", "-10", "7.50", "0", null, null, null]);
    expect(bulkSentence("7.5", "0.05", 2)).toBe("2 prices go up by 7.5 %, each rounded to the nearest 0.05 (halves up).");
    expect(bulkSentence("-10", "0.01", 1)).toBe("1 price goes down by 10 %, each rounded to the cent (halves up).");
  });
});
