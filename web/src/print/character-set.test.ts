// The printer's character set on every text job: its default from the
// shop's language, accented Latin it lacks as plain letters, and lines of
// other scripts drawn by the line painter.
import { describe, expect, it } from "vitest";
import { interpret } from "../../tests/escpos-interpreter";
import { defaultCharacterSet, loadCodePage, printerCharacterSet } from "./code-page";
import type { LinePainter } from "./line-painter";
import { ReceiptWriter } from "./receipt-writer";

// Draws every line as a one-row image and remembers what it drew.
function recordingPainter(): LinePainter & { drawn: string[] } {
  const drawn: string[] = [];
  return {
    drawn,
    paint(text, style) {
      drawn.push(text);
      return { width: style.width, height: 1, pixels: new Uint8Array(style.width).fill(1) };
    },
  };
}

describe("character sets", () => {
  it.each([
    ["fr-FR", "cp858"],
    ["de", "cp858"],
    ["en-US", "cp858"],
    ["", "cp858"],
    [null, "cp858"],
    ["pl-PL", "cp852"],
    ["cs", "cp852"],
    ["sr-Latn-RS", "cp852"],
    ["ru-RU", "cp866"],
    ["uk", "cp866"],
  ])("a shop in %s prints with %s by default", (locale, id) => {
    expect(defaultCharacterSet(locale)).toBe(id);
  });

  it("takes the printer's own setting over the shop's default, and none for plain ASCII", () => {
    expect(printerCharacterSet("cp1252", "ru")).toBe("cp1252");
    expect(printerCharacterSet(undefined, "pl")).toBe("cp852");
    expect(printerCharacterSet("", "fr")).toBe("cp858");
    expect(printerCharacterSet("none", "fr")).toBeNull();
  });

  // [character set, line, printed as text (null: drawn)]
  const cases: [string, string, string | null][] = [
    ["cp858", "1 x Café crème  3,50 €", "1 x Café crème  3,50 €"],
    ["cp858", "Łódź Žák", "Lódz Zák"],
    ["cp852", "Łódź Žák €", "Łódź Žák EUR"],
    ["cp437", "Crème brûlée € Ôté", "Crème brûlée EUR Oté"],
    ["cp866", "Борщ, café", "Борщ, cafe"],
    ["cp858", "1 x Καφές φίλτρου", null],
    ["cp858", "Борщ", null],
    ["cp858", "شاي بالنعناع", null],
    ["cp858", "חומוס", null],
    ["cp858", "拉面", null],
    ["cp866", "Καφές", null],
  ];

  it.each(cases)("%s: %s", async (id, text, printed) => {
    const painter = recordingPainter();
    const page = await loadCodePage(id as "cp858");
    const w = new ReceiptWriter("80mm", { codePage: page, painter }).line("Top").line(text).line("End");
    const printout = interpret(w.bytes(), { columns: 48 });
    expect(printout.errors).toEqual([]);
    if (printed === null) {
      expect(painter.drawn).toEqual([text]);
      expect(printout.text).toEqual(["Top", "End"]);
      expect(printout.rasters).toHaveLength(1);
      expect(printout.rasters[0].width).toBe(576);
    } else {
      expect(painter.drawn).toEqual([]);
      expect(printout.text).toEqual(["Top", printed, "End"]);
    }
    // The plain copy keeps what went to paper; drawn lines as written.
    expect(w.text().split("\n")[1]).toBe(printed ?? text);
  });

  it("draws a pair line with another script, the amount at its end", async () => {
    const painter = recordingPainter();
    const w = new ReceiptWriter("58mm", { codePage: await loadCodePage("cp858"), painter }).pair("2 x Ελληνικός καφές", "7,00 €");
    expect(painter.drawn).toEqual(["2 x Ελληνικός καφές"]);
    expect(interpret(w.bytes(), { columns: 32 }).rasters[0].width).toBe(384);
  });

  it("keeps every character in the copy for the print dialog", () => {
    const w = new ReceiptWriter("80mm", { keepText: true }).line("Καφές").pair("Café crème", "3,50 €");
    expect(w.text().split("\n")).toEqual(["Καφές", `Café crème${" ".repeat(32)}3,50 €`]);
  });
});
