import { describe, expect, it } from "vitest";
import { formatMoney, isCurrency } from "./money";

describe("amounts in the shop's currency", () => {
  it.each([
    ["fr-FR", "EUR", "1234.5", "1\u202F234,50\u00A0€"],
    ["fr-FR", "EUR", "-0.40", "-0,40\u00A0€"],
    ["de-DE", "EUR", "2.345", "2,35\u00A0€"],
    ["en-GB", "GBP", "9.99", "£9.99"],
    ["en-US", "USD", "1000000", "$1,000,000.00"],
    ["ja-JP", "JPY", "1234.5", "￥1,235"],
    ["de-CH", "CHF", "12", "CHF\u00A012.00"],
    // Beyond a double's 15 to 17 digits: every digit stays, no float rounding.
    ["en-US", "USD", "12345678901234567.89", "$12,345,678,901,234,567.89"],
    ["en-US", "USD", "0.015", "$0.02"],
    ["en-US", "USD", "1.005", "$1.01"],
    ["en-US", "USD", "-0.004", "$0.00"],
  ])("%s %s %s", (locale, currency, amount, text) => {
    expect(formatMoney(amount, { currency, locale })).toBe(text);
  });

  it("writes amounts without a currency, or with an unknown one, as before", () => {
    expect(formatMoney("1234.5", { currency: "", locale: "fr-FR" })).toBe("1,234.50");
    expect(formatMoney("1234.5", { currency: "E1R", locale: "fr-FR" })).toBe("1,234.50");
    expect(formatMoney("1234.5", null)).toBe("1,234.50");
    expect(isCurrency("EUR")).toBe(true);
    expect(isCurrency("euro")).toBe(false);
  });
});
