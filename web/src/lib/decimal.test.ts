import { describe, expect, it } from "vitest";
import { add, compare, divide, isDecimalText, multiply, negate, normalize, round, subtract, sum } from "./decimal";

describe("decimal text arithmetic", () => {
  it.each([
    // op, a, b, expected
    ["add", "0.1", "0.2", "0.3"],
    ["add", "12.50", "-12.5", "0.00"],
    ["add", "-0.05", "0.01", "-0.04"],
    ["add", "99999999999999999999.99", "0.01", "100000000000000000000.00"],
    ["subtract", "1", "0.001", "0.999"],
    ["subtract", "0.30", "0.1", "0.20"],
    ["multiply", "19.99", "3", "59.97"],
    ["multiply", "0.5", "-0.25", "-0.125"],
    ["multiply", "1.10", "1.10", "1.2100"],
  ] as const)("%s %s %s = %s", (op, a, b, expected) => {
    const fn = { add, subtract, multiply }[op];
    expect(fn(a, b)).toBe(expected);
  });

  it.each([
    // value, scale, rounding, expected
    ["2.345", 2, "half-up", "2.35"],
    ["-2.345", 2, "half-up", "-2.35"],
    ["2.345", 2, "half-even", "2.34"],
    ["2.355", 2, "half-even", "2.36"],
    ["2.3451", 2, "half-even", "2.35"],
    ["2.349", 2, "down", "2.34"],
    ["-2.341", 2, "up", "-2.35"],
    ["2.5", 2, "half-up", "2.50"],
    ["7", 0, "half-up", "7"],
    ["0.004", 2, "half-up", "0.00"],
    ["-0.005", 2, "half-up", "-0.01"],
  ] as const)("round(%s, %d, %s) = %s", (value, scale, rounding, expected) => {
    expect(round(value, scale, rounding)).toBe(expected);
  });

  it("divides to a given number of decimals", () => {
    expect(divide("10", "3", 2)).toBe("3.33");
    expect(divide("20", "3", 2)).toBe("6.67");
    expect(divide("-1", "8", 2)).toBe("-0.13");
    expect(divide("1", "-8", 2, "half-even")).toBe("-0.12");
    expect(divide("119.00", "1.19", 2)).toBe("100.00");
    expect(() => divide("1", "0.00", 2)).toThrow("division of 1 by zero");
  });

  it("compares, sums, negates and normalizes", () => {
    expect(compare("1.10", "1.1")).toBe(0);
    expect(compare("-2", "1")).toBe(-1);
    expect(compare("10", "9.999")).toBe(1);
    expect(sum(["0.10", "0.20", "0.30"])).toBe("0.60");
    expect(sum([])).toBe("0");
    expect(negate("0.50")).toBe("-0.50");
    expect(normalize("12.500")).toBe("12.5");
    expect(normalize("-0.00")).toBe("0");
    expect(normalize("100")).toBe("100");
  });

  it("accepts only plain decimal text", () => {
    for (const good of ["0", "-1", "12.50", "007.10"]) expect(isDecimalText(good)).toBe(true);
    for (const bad of ["", "1.", ".5", "+1", "1e3", " 1", "1,5", "--1", 12.5, null]) expect(isDecimalText(bad)).toBe(false);
    expect(() => add("1e3", "1")).toThrow('not a decimal amount: "1e3"');
    expect(() => round("1", -1)).toThrow("bad number of decimals");
  });
});
