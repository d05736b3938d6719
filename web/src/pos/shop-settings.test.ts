import { describe, expect, it } from "vitest";
import { type TillPrinter, resolvePrinter } from "./shop-settings";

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
