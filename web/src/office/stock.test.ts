import { describe, expect, it } from "vitest";
import { countEntry, movementLabel, quantity } from "./stock";

describe("stock wording", () => {
  it("names each movement", () => {
    const cases: [string, string, string, string][] = [
      ["sale", "", "-2", "Sale"],
      ["adjustment", "own_use", "-1", "Adjustment (own use)"],
      ["adjustment", "", "1", "Adjustment"],
      ["transfer", "", "-5", "Transfer out"],
      ["transfer", "", "5", "Transfer in"],
      ["count", "", "-1", "Stock count"],
      ["receipt", "", "12", "Delivery received"],
      ["teleport", "", "1", "teleport"],
    ];
    for (const [kind, reason, q, label] of cases) expect(movementLabel(kind, reason, q)).toBe(label);
  });

  it("writes quantities as the locale does, without a float", () => {
    expect(quantity("1234.5", "fr-FR")).toBe("1\u202f234,5");
    expect(quantity("-0.125", "en-GB")).toBe("-0.125");
    expect(quantity("90071992547409.93", "en-GB")).toBe("90,071,992,547,409.93");
    expect(quantity("n/a", "en-GB")).toBe("n/a");
  });

  it("reads a count sheet's entry", () => {
    expect(countEntry("")).toEqual({ ok: true, value: null });
    expect(countEntry(" 007 ")).toEqual({ ok: true, value: "7" });
    expect(countEntry("2,5")).toEqual({ ok: true, value: "2.5" });
    expect(countEntry("-1")).toEqual({ ok: false, sentence: '"-1" is not a quantity: write a number like 12 or 2.5.' });
    expect(countEntry("1e3").ok).toBe(false);
  });
});
