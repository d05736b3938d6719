import { describe, expect, it } from "vitest";
import { type TillPrinter, parseShopSettings, receiptShop, resolvePrinter, withCharacterSet } from "./shop-settings";

const printer = (id: string, role: TillPrinter["role"], station: string | null = null): TillPrinter => ({
  id,
  role,
  station,
  config: { route: "desktop-tcp", host: "127.0.0.1", port: 9100, name: id },
});

describe("the printer of a job", () => {
  const receipt = printer("receipt", "receipt");
  const report = printer("report", "report");
  const grill = printer("grill", "kitchen", "Grill");
  const kitchen = printer("kitchen", "kitchen");

  it.each([
    ["a receipt", [receipt, report], { role: "receipt" }, "receipt"],
    ["a report on the report printer", [receipt, report], { role: "report" }, "report"],
    ["a report on the receipt printer when there is no report printer", [grill, receipt], { role: "report" }, "receipt"],
    ["a kitchen ticket at its station's printer", [kitchen, grill], { role: "kitchen", station: "Grill" }, "grill"],
    ["a kitchen ticket of another station at the printer for all stations", [grill, kitchen], { role: "kitchen", station: "Bar" }, "kitchen"],
    ["a kitchen ticket never at the receipt printer", [receipt], { role: "kitchen", station: "Bar" }, null],
    ["a report with no printer at all", [], { role: "report" }, null],
  ] as const)("%s", (_, printers, job, expected) => {
    expect(resolvePrinter(printers, job)?.name ?? null).toBe(expected);
  });
});

describe("the shop's identity", () => {
  it("reads the shop settings page's fields, and leaves out what is not well formed", () => {
    const shop = parseShopSettings(
      JSON.stringify({
        name: " Boulangerie Léa ",
        address: "12 rue de l'Église  \r\n\r\n75011 Paris\n\n",
        vatNumber: " FR 12 345678901 ",
        receiptHeader: "Ouvert 7j/7",
        receiptFooter: "Merci !\nÀ bientôt",
        currency: "eur",
        locale: "fr-fr",
      }),
    );
    expect(receiptShop(shop)).toEqual({
      name: "Boulangerie Léa",
      address: "12 rue de l'Église\n\n75011 Paris",
      vatNumber: "FR 12 345678901",
      header: "Ouvert 7j/7",
      footer: "Merci !\nÀ bientôt",
      currency: "EUR",
      locale: "fr-FR",
    });
    const odd = parseShopSettings(JSON.stringify({ currency: "euro", locale: "not a locale!", address: 5, receiptFooter: "  " }));
    expect([odd.currency, odd.locale, odd.address, odd.receiptFooter]).toEqual(["", "", "", "Thank you for your visit!"]);
    expect(parseShopSettings(JSON.stringify({ receiptHeader: "1\n2\n3\n4\n5\n6\n7" })).receiptHeader).toBe("1\n2\n3\n4\n5\n6");
  });

  it("gives a printer without a character set the shop's default", () => {
    const config = { route: "desktop-tcp", host: "127.0.0.1" } as const;
    expect(withCharacterSet(config, "fr-FR").characterSet).toBe("cp858");
    expect(withCharacterSet(config, "pl").characterSet).toBe("cp852");
    expect(withCharacterSet({ ...config, characterSet: "cp1252" }, "pl").characterSet).toBe("cp1252");
    expect(withCharacterSet({ ...config, characterSet: "none" }, "fr").characterSet).toBe("none");
  });
});
