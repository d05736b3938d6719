// Saving an imported catalogue over the real store in the headless host.
import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import type { SqliteLocalStore } from "../../store";
import { loadCatalogue, saveImport } from "./catalogue";
import { importCsv } from "./catalogue-import";

const store = tillStores();

const HEAD = "name,price,category,barcode,tax,unit,station\n";
const FIRST = `${HEAD}Tea,2.50,Drinks,111,20,,\nCake,3.99,Food,222,10,,\nSoup,4.20,Food,333,10,,\n`;

async function shown(s: SqliteLocalStore) {
  const c = await loadCatalogue(s);
  return {
    products: c.products.map((p) => `${p.name} ${p.price}`).sort(),
    categories: c.categories.map((x) => x.name).sort(),
    taxRates: c.taxRates.map((t) => t.rate).sort(),
  };
}

describe("importing a catalogue", () => {
  it("adds and replaces products, and removes those not in the file only when asked and the file is clean", async () => {
    const s = store();
    expect(await saveImport(s, importCsv(FIRST), false)).toEqual({ removed: 0, replaced: false });

    // A new price list: tea is dearer, soup is gone, coffee is new.
    const next = `${HEAD}Tea,2.80,Drinks,111,20,,\nCoffee,3.00,Drinks,444,20,,\n`;
    expect(await saveImport(s, importCsv(next), false)).toEqual({ removed: 0, replaced: false });
    expect((await shown(s)).products).toEqual(["Cake 3.99", "Coffee 3.00", "Soup 4.20", "Tea 2.80"]);

    // A file with a refused row removes nothing, even when asked to.
    const misspelt = `${next}Cake,abc,Food,222,10,,\n`;
    expect(importCsv(misspelt).problems).toHaveLength(1);
    expect(await saveImport(s, importCsv(misspelt), true)).toEqual({ removed: 0, replaced: false });
    expect((await shown(s)).products).toHaveLength(4);

    expect(await saveImport(s, importCsv(next), true)).toEqual({ removed: 2, replaced: true });
    expect(await shown(s)).toEqual({ products: ["Coffee 3.00", "Tea 2.80"], categories: ["Drinks"], taxRates: ["20"] });

    // A file without a single product never empties the catalogue.
    expect(await saveImport(s, importCsv(HEAD), true)).toEqual({ removed: 0, replaced: false });
    expect((await shown(s)).products).toHaveLength(2);
  });
});
