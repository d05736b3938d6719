import { describe, expect, it } from "vitest";
import { DEFAULT_DISCOUNT_LIMIT, MANAGER_DISCOUNT_LIMIT, discountRefusal, parseDiscountLimit, parseSellSettings } from "./sell-settings";

describe("sell settings", () => {
  it("keep the discount limit at 20% unless a valid one is stored", () => {
    expect(parseSellSettings(null)).toEqual({ discountLimit: DEFAULT_DISCOUNT_LIMIT, kiosk: false });
    expect(parseSellSettings('{"discountLimit":"35","kiosk":true}')).toEqual({ discountLimit: "35", kiosk: true });
    for (const bad of ['{"discountLimit":"120"}', '{"discountLimit":-5}', '{"discountLimit":"x"}', "[1]", "{"]) expect(parseSellSettings(bad).discountLimit).toBe("20");
  });

  it.each([
    ["50", "50"],
    ["12,5 %", "12.5"],
    ["100", "100"],
    ["101", null],
    ["-1", null],
    ["", null],
  ])("read a typed limit %s", (typed, limit) => {
    expect(parseDiscountLimit(typed)).toBe(limit);
  });

  it.each([
    [{ kind: "percent", value: "20" }, "3.99", "20", null],
    [{ kind: "percent", value: "100" }, "3.99", "20", "The discount on Cake of 100% is above the largest discount this till gives (20%). Nothing was changed; the limit is set in Settings."],
    [{ kind: "percent", value: "100" }, "3.99", "100", null],
    [{ kind: "amount", value: "0.79" }, "3.99", "20", null],
    [{ kind: "amount", value: "3760123450012" }, "3.99", "20", "The discount on Cake of 3760123450012, more than 20% of 3.99, is above the largest discount this till gives (20%). Nothing was changed; the limit is set in Settings."],
    [{ kind: "amount", value: "1.00" }, "0.00", "20", expect.stringContaining("is above")],
    [null, "3.99", "0", null],
    // A manager's PIN lets 30% through, never the whole price.
    [{ kind: "percent", value: "30" }, "3.99", MANAGER_DISCOUNT_LIMIT, null],
    [{ kind: "percent", value: "100" }, "3.99", MANAGER_DISCOUNT_LIMIT, expect.stringContaining("is above")],
  ] as const)("refuse %j on %s under %s%%", (discount, base, limit, sentence) => {
    expect(discountRefusal(discount, base, limit, "The discount on Cake")).toEqual(sentence);
  });
});
