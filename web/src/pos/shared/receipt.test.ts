// Bills and reports as the print service has them written for a printer:
// the shop's header, amounts in its currency, the printer's character set,
// other scripts drawn; the print dialog's copy with the real text.
import { describe, expect, it } from "vitest";
import { interpret } from "../../../tests/escpos-interpreter";
import { loadCodePage } from "../../print/code-page";
import type { LinePainter } from "../../print/line-painter";
import { thermalPaper } from "../../print/paper";
import type { PrintJob } from "../../print/print-service";
import { billJob, receiptTime, reportJob } from "./receipt";

const SHOP = { name: "Boulangerie Léa - Café", address: "12 rue de l'Église\n75011 Paris", vatNumber: "FR 12 345678901", header: "Ouvert 7j/7", currency: "EUR", locale: "fr-FR" };
const spaces = (t: string) => t.replace(/[\u00A0\u202F]/g, " ");
const pair = (l: string, r: string, width = 48) => l + " ".repeat(width - l.length - r.length) + r;

function painter(): LinePainter & { drawn: string[] } {
  const drawn: string[] = [];
  return {
    drawn,
    paint(text, style) {
      drawn.push(text);
      return { width: style.width, height: 2, pixels: new Uint8Array(style.width * 2).fill(1) };
    },
  };
}

async function written(job: PrintJob, lines: LinePainter | null, drawer = false) {
  const bytes = await job.fallback!({ paper: thermalPaper("80mm"), codePage: await loadCodePage("cp858"), painter: lines, drawer });
  return interpret(bytes!, { columns: 48 });
}

describe("bills and reports", () => {
  const at = "2027-01-02T09:02:00.000Z";
  const bill = billJob(
    {
      title: "Bill, ticket 4",
      table: null,
      at,
      lines: [
        { name: "Café crème", qty: "2", unitPrice: "3.50" },
        { name: "Ελληνικός καφές", qty: "1", unitPrice: "2.80" },
      ],
      taxes: [],
      taxInclusive: true,
      total: "9.80",
    },
    SHOP,
    "80mm",
  );

  it("writes a bill for the printer: its character set, the shop's header, euros, the Greek line drawn", async () => {
    const lines = painter();
    const printout = await written(bill, lines);
    expect(printout.errors).toEqual([]);
    expect(printout.items[1]).toEqual({ kind: "table", table: 19 });
    expect(printout.text.map(spaces)).toEqual([
      "Boulangerie Léa - Café",
      "12 rue de l'Église",
      "75011 Paris",
      "VAT FR 12 345678901",
      "Ouvert 7j/7",
      "Bill, ticket 4",
      receiptTime(at, SHOP.locale),
      "-".repeat(48),
      pair("2 x Café crème", "7,00 €"),
      "-".repeat(48),
      pair("TOTAL", "9,80 €"),
    ]);
    expect(lines.drawn).toEqual(["1 x Ελληνικός καφές"]);
    expect(printout.rasters.map((r) => r.width)).toEqual([576]);
    expect(bill.raster).toBe(false);
  });

  it("gives the print dialog the real text", () => {
    expect(bill.textFallback).toContain("1 x Ελληνικός καφές");
    expect(bill.html).toContain("Café crème");
    expect(bill.html).toContain("Ελληνικός καφές");
    expect(bill.html).not.toContain("?");
  });

  it("prints the drawer pulse only when the printer and the job ask", async () => {
    const kinds = async (drawer: boolean) => (await written(bill, null, drawer)).items.map((p) => p.kind).filter((k) => k === "pulse");
    expect(await kinds(true)).toEqual(["pulse"]);
    expect(await kinds(false)).toEqual([]);
  });

  it("writes a report under the shop's header", async () => {
    const job = reportJob("X report", [{ left: "X report", right: "T1" }, { left: "Total sold", right: "4,70 €" }], SHOP, "80mm");
    expect(job.role).toBe("report");
    const printout = await written(job, null);
    expect(printout.text.map(spaces)).toEqual(["Boulangerie Léa - Café", "12 rue de l'Église", "75011 Paris", "VAT FR 12 345678901", "Ouvert 7j/7", "-".repeat(48), pair("X report", "T1"), pair("Total sold", "4,70 €")]);
  });
});
