import { describe, expect, it } from "vitest";
import { HOURS, change, daysOf, lastDays, series, shiftReportName } from "./reports";

describe("report shaping", () => {
  it("lists every day of a period, across a month's end and a leap day", () => {
    expect(daysOf("2028-02-27", "2028-03-01")).toEqual(["2028-02-27", "2028-02-28", "2028-02-29", "2028-03-01"]);
    expect(daysOf("2027-01-02", "2027-01-01")).toEqual([]);
    expect(lastDays("2027-01-02", 7)).toEqual({ from: "2026-12-27", to: "2027-01-02" });
  });

  it("gives each key its figure, 0 where nothing was sold", () => {
    const period = { from: "2027-01-01", to: "2027-01-03", rows: [{ key: "2027-01-02", label: "", orders: 2, quantity: "3", sales: "12.50", net: "10.42" }], totals: { orders: 2, quantity: "3", sales: "12.50", net: "10.42" } };
    expect(series(period, daysOf("2027-01-01", "2027-01-03"))).toEqual([0, 12.5, 0]);
    expect(series(period, ["2027-01-02"], "net")).toEqual([10.42]);
    expect(HOURS).toHaveLength(24);
    expect(HOURS[9]).toBe("09");
  });

  it("writes the change from the previous period", () => {
    expect(change("112.50", "100.00", "en-GB")).toBe("+12.5%");
    expect(change("90", "100", "en-GB")).toBe("-10%");
    expect(change("90", "0", "en-GB")).toBe("");
    expect(change("90", undefined, "en-GB")).toBe("");
  });

  it("names a closed session by its Z number and an open one X", () => {
    expect(shiftReportName("Z", "12")).toBe("Z 12");
    expect(shiftReportName("X", null)).toBe("X");
  });
});
