import { describe, expect, it } from "vitest";
import { localTime, money } from "./format";
import { query } from "./api";

describe("back office formats", () => {
  it("writes decimal text as money without rounding through a float", () => {
    const cases: [string, string, string, string][] = [
      ["12.50", "EUR", "fr-FR", "12,50\u00a0€"],
      ["1234567.89", "EUR", "de-DE", "1.234.567,89\u00a0€"],
      ["0.10", "GBP", "en-GB", "£0.10"],
      ["-3.5", "EUR", "en-IE", "-€3.50"],
      // Beyond a double's digits: kept as written.
      ["90071992547409.93", "EUR", "en-IE", "€90,071,992,547,409.93"],
      ["12.345", "EUR", "en-IE", "€12.345"],
    ];
    for (const [amount, currency, locale, written] of cases) expect(money(amount, currency, locale)).toBe(written);
    expect(money("", "EUR", "en-IE")).toBe("");
    expect(money("n/a", "EUR", "en-IE")).toBe("n/a");
  });

  it("shows stored UTC times in the reader's zone", () => {
    expect(localTime("2027-01-02T09:02:00.000Z", "fr-FR", "Europe/Paris")).toBe("02/01/2027 10:02");
    expect(localTime("not a time", "fr-FR", "Europe/Paris")).toBe("not a time");
  });

  it("leaves empty search fields out of the address", () => {
    expect(query({ shop: "s1", date: "", receipt: null, amount: "12.50", limit: 50 })).toBe("?shop=s1&amount=12.50&limit=50");
    expect(query({})).toBe("");
  });
});
