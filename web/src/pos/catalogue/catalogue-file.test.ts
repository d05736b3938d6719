// A catalogue file before it is imported: its encoding, the mapping of its
// columns, the first rows and the duplicates it would make.
import iconv from "iconv-lite";
import { describe, expect, it } from "vitest";
import { FILE_TOO_LARGE, MAX_FILE_BYTES, decodeFile, detectEncoding, duplicatesOf, intoExisting, previewCatalogue } from "./catalogue-file";
import { columnOf, importCsv } from "./catalogue-import";
import { CAFE_CSV } from "../../../tests/cafe-catalogue";

const bytes = (text: string, encoding: string) => new Uint8Array(iconv.encode(text, encoding));

describe("the encoding of a catalogue file", () => {
  it.each([
    ["UTF-8 with a byte order mark", new Uint8Array([0xef, 0xbb, 0xbf, ...bytes(CAFE_CSV, "utf8")]), "utf-8", true],
    ["UTF-8", bytes(CAFE_CSV, "utf8"), "utf-8", false],
    ["Windows-1252", bytes(CAFE_CSV, "win1252"), "windows-1252", false],
    ["UTF-16 with a byte order mark", new Uint8Array([0xff, 0xfe, ...bytes(CAFE_CSV, "utf16le")]), "utf-16le", true],
    ["plain ASCII", bytes("name,price\nTea,2.50\n", "ascii"), "utf-8", false],
  ] as const)("%s", (_, data, encoding, bom) => {
    expect(detectEncoding(data)).toEqual({ encoding, bom });
    const decoded = decodeFile(data);
    expect(decoded.encoding).toBe(encoding);
    expect(decoded.text.startsWith("\uFEFF")).toBe(false);
    if (data.length > 40) expect(decoded.text).toBe(CAFE_CSV);
  });

  it("reads the file in the encoding the shop assistant picks", () => {
    const data = bytes(CAFE_CSV, "win1252");
    // A Windows-1252 file read as UTF-8 has replacement characters.
    expect(decodeFile(data, "utf-8").text).toContain("Caf\uFFFD cr\uFFFDme");
    expect(decodeFile(data, "windows-1252").text).toContain("Café crème");
    // A UTF-8 file read as Windows-1252 has its accents in two characters.
    expect(decodeFile(bytes(CAFE_CSV, "utf8"), "windows-1252").text).toContain("CafÃ© crÃ¨me");
  });
});

describe("the columns of a catalogue file", () => {
  it.each([
    ["name", "name"],
    ["Item Name", "name"],
    ["Product name", "name"],
    ["Désignation", "name"],
    ["Price", "price"],
    ["Prix TTC", "price"],
    ["VAT %", "tax"],
    ["TVA", "tax"],
    ["tax_rate", "tax"],
    ["EAN", "barcode"],
    ["EAN-13", "barcode"],
    ["Code barre", "barcode"],
    ["Catégorie", "category"],
    ["Kitchen station", "station"],
    ["Unité", "unit"],
    ["Colour", ""],
  ])("%s is read as %s", (header, column) => {
    expect(columnOf(header)).toBe(column);
  });

  it("imports a semicolon file with decimal commas and accents, one category per name whatever its case", () => {
    const file = importCsv(CAFE_CSV);
    expect(file.problems).toEqual([]);
    expect(file.products.map((p) => [p.name, p.price, p.barcode, p.stationName])).toEqual([
      ["Café crème", "3.50", "3760123450005", "Bar"],
      ["Croissant", "1.20", "3760123450012", null],
      ["Éclair au café", "3.90", null, null],
      ["Thé à la menthe", "3.20", null, "Bar"],
      ["Pain de mie", "2.80", null, null],
      ["Crème brûlée", "5.00", null, null],
    ]);
    expect(file.categories.map((c) => c.name)).toEqual(["Boissons chaudes", "Viennoiseries", "Pâtisseries", "Boulangerie"]);
    expect(file.taxRates.map((t) => t.rate)).toEqual(["10", "5.5"]);
  });
});

describe("the preview of an import", () => {
  const empty = { products: [], categories: [], taxRates: [] };

  it("shows the encoding found, the mapping of the columns and the first rows", () => {
    const preview = previewCatalogue("carte.csv", bytes(CAFE_CSV, "win1252"), "auto", empty);
    expect(preview.encoding).toBe("windows-1252");
    expect(preview.unreadable).toBe(false);
    expect(preview.columns).toEqual([
      { header: "Item Name", column: "name" },
      { header: "Catégorie", column: "category" },
      { header: "Price", column: "price" },
      { header: "VAT %", column: "tax" },
      { header: "EAN", column: "barcode" },
      { header: "Station", column: "station" },
      { header: "Unité", column: "unit" },
    ]);
    expect(preview.rows).toHaveLength(5);
    expect(preview.rows[0]).toEqual(["Café crème", "Boissons chaudes", "3,50", "10", "3760123450005", "Bar", ""]);
    expect(preview.result.products).toHaveLength(6);
    expect(preview.duplicates).toEqual([]);
    // A file larger than any catalogue is not read.
    const huge = previewCatalogue("big.csv", new Uint8Array(MAX_FILE_BYTES + 1), "auto", empty);
    expect(huge.result.problems).toEqual([FILE_TOO_LARGE]);
    expect(huge.rows).toEqual([]);
    // Read as UTF-8 against the bytes, it says the text is unreadable.
    expect(previewCatalogue("carte.csv", bytes(CAFE_CSV, "win1252"), "utf-8", empty).unreadable).toBe(true);
  });

  it("says what the import would put in the catalogue twice", () => {
    const again = importCsv(CAFE_CSV);
    const existing = { products: [{ ...again.products[1], id: "p-old-croissant", name: "CROISSANT" }], categories: [], taxRates: [] };
    expect(duplicatesOf(again, existing)).toEqual(['The product "Croissant" would be there twice: the till already has "CROISSANT".']);
    // The same entries again are replaced, not doubled.
    expect(duplicatesOf(again, again)).toEqual([]);
  });

  it("puts a category into the one the till has under the same name, accents and case aside", () => {
    const file = importCsv(CAFE_CSV);
    const existing = { products: [], categories: [{ id: "cat-patisseries", name: "PATISSERIES", sort: 0 }, { id: "cat-boulangerie", name: "Boulangerie", sort: 1 }], taxRates: [] };
    const { file: joined, joined: sentences } = intoExisting(file, existing);
    expect(sentences).toEqual(['The category "Pâtisseries" goes into "PATISSERIES", which the till already has.']);
    expect(joined.categories.map((c) => c.name)).toEqual(["Boissons chaudes", "Viennoiseries", "Boulangerie"]);
    expect(joined.products.filter((p) => p.categoryId === "cat-patisseries").map((p) => p.name)).toEqual(["Éclair au café", "Crème brûlée"]);
    expect(joined.products.find((p) => p.name === "Pain de mie")?.categoryId).toBe("cat-boulangerie");
    // Nothing to join: the file as it is.
    expect(intoExisting(file, { products: [], categories: [], taxRates: [] }).file).toBe(file);
    // The preview shows it.
    expect(previewCatalogue("carte.csv", bytes(CAFE_CSV, "utf8"), "auto", existing).joined).toEqual(sentences);
  });
});
