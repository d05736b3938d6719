import { describe, expect, it } from "vitest";
import { formatAmount, formatQuantity } from "./amounts";

describe("amounts and quantities", () => {
  it("formats amounts with two decimals and separators", () => {
    const cases: [string, string][] = [
      ["0", "0.00"],
      ["5", "5.00"],
      ["1234.5", "1,234.50"],
      ["1234567.891", "1,234,567.89"],
      ["-1234.5", "-1,234.50"],
      ["999.995", "1,000.00"],
      ["-0.001", "0.00"],
    ];
    for (const [amount, text] of cases) expect(formatAmount(amount), amount).toBe(text);
  });

  it("formats quantities with up to four decimals", () => {
    const cases: [string, string][] = [
      ["3", "3"],
      ["2.500", "2.5"],
      ["0.33333", "0.3333"],
      ["1.99999", "2"],
      ["-1.25", "-1.25"],
    ];
    for (const [quantity, text] of cases) expect(formatQuantity(quantity), quantity).toBe(text);
  });
});
