import { describe, expect, it } from "vitest";
import { CatalogueIndex } from "../pos/catalogue/catalogue";
import type { Product } from "../pos/catalogue/catalogue-import";
import { foldText } from "./fold";

const product = (id: string, name: string, barcode: string | null = null): Product => ({
  id,
  name,
  price: "1.00",
  categoryId: null,
  barcode,
  taxRateId: null,
  unit: "piece",
  stationId: null,
  stationName: null,
  sku: null,
});

describe("text folded for searching", () => {
  it.each([
    ["Café Crème", "cafe creme"],
    ["ÉCLAIR", "eclair"],
    ["Cafe\u0301", "cafe"],
    ["Bœuf Bourguignon", "boeuf bourguignon"],
    ["Straße", "strasse"],
    ["Smørrebrød", "smorrebrod"],
    ["Łódź", "lodz"],
    ["Plain Tea 42", "plain tea 42"],
    ["ΚΑΦΈΣ", "καφες"],
  ])("%s", (text, folded) => {
    expect(foldText(text)).toBe(folded);
  });

  it("lower-cases in the shop's language", () => {
    expect(foldText("DİYARBAKIR", "tr")).toBe("diyarbakır");
  });

  it("finds products whatever their accents and case, in the sell and restaurant searches", () => {
    const index = new CatalogueIndex({
      products: [product("1", "Café crème", "3760000000017"), product("2", "Éclair au chocolat"), product("3", "Croissant"), product("4", "Crêpe"), product("5", "Pain perdu")],
      categories: [],
      taxRates: [],
    });
    const names = (text: string) => index.find("", text, 10).map((p) => p.name);
    expect(names("cafe creme")).toEqual(["Café crème"]);
    expect(names("CAFÉ")).toEqual(["Café crème"]);
    expect(names("eclair")).toEqual(["Éclair au chocolat"]);
    expect(names("crepe")).toEqual(["Crêpe"]);
    expect(names("cr")).toEqual(["Café crème", "Crêpe", "Croissant"]);
    expect(names("376000")).toEqual(["Café crème"]);
    expect(names("cre\u0300me")).toEqual(["Café crème"]);
  });
});
