import { describe, expect, it } from "vitest";
import { interpret } from "../../tests/escpos-interpreter";
import { characterSet, loadCodePage } from "./code-page";
import { ReceiptWriter, pairLine, wordWrap } from "./receipt-writer";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");
const ascii = (text: string) => Buffer.from(text, "latin1").toString("hex");

describe("receipt writer", () => {
  it("writes its commands (golden bytes)", () => {
    const w = new ReceiptWriter("58mm")
      .align("center")
      .bold()
      .size("double")
      .line("SHOP")
      .size("normal")
      .bold(false)
      .align("left")
      .size("double-height")
      .line("Big")
      .size("normal")
      .pair("Tea", "2.50")
      .rule()
      .lineFeed()
      .drawer()
      .finish();
    expect(hex(w.bytes())).toBe(
      "1b40" +
        "1b6101" +
        "1b4501" +
        "1d2111" +
        ascii("SHOP\n") +
        "1d2100" +
        "1b4500" +
        "1b6100" +
        "1b2110" +
        ascii("Big\n") +
        "1b2100" +
        ascii(`Tea${" ".repeat(25)}2.50\n`) +
        ascii(`${"-".repeat(32)}\n`) +
        "0a" +
        "1b700019fa" +
        "1b6403" +
        "1d5600",
    );
    expect(w.text()).toBe(["SHOP", "Big", `Tea${" ".repeat(25)}2.50`, "-".repeat(32), "", "", "", ""].join("\n"));
  });

  it("keeps boldness across ESC ! size changes", () => {
    const printout = interpret(new ReceiptWriter("80mm").bold().size("double-height").line("A").size("normal").line("B").bytes());
    expect(printout.errors).toEqual([]);
    expect(printout.items.filter((p) => p.kind === "text")).toMatchObject([
      { text: "A", bold: true, height: 2 },
      { text: "B", bold: true, height: 1 },
    ]);
  });

  it("lays out pair lines", () => {
    const cases: [string, string, number, string][] = [
      ["Tea", "2.50", 12, "Tea     2.50"],
      ["Chocolate cake", "12.00", 20, "Chocolate cake 12.00"],
      ["Chocolate cake", "12.00", 16, "Chocolat.. 12.00"],
      // Less than one column left: the right text alone, padded.
      ["A", "1234567890", 11, " 1234567890"],
      ["A", "123456789", 11, "A 123456789"],
      ["Ab", "123456789", 11, ". 123456789"],
    ];
    for (const [left, right, width, line] of cases) expect(pairLine(left, right, width), `${left}|${right}|${width}`).toBe(line);
  });

  it("wraps words and pairs", () => {
    expect(wordWrap("the quick brown fox jumps", 10)).toEqual(["the quick", "brown fox", "jumps"]);
    expect(wordWrap("abcdefghijklmnopqrstuvwxy z", 10)).toEqual(["abcdefghij", "klmnopqrst", "uvwxy z"]);
    expect(wordWrap("", 10)).toEqual([""]);

    const w = new ReceiptWriter("58mm").wrappedPair("Large oat milk cappuccino with extra shot and syrup", "12.50");
    expect(w.text().split("\n")).toEqual([
      "Large oat milk cappuccino  12.50",
      "   with extra shot and syrup",
    ]);
    // Fewer than 8 columns beside the amount: the name over the whole width, then the amount.
    const narrow = new ReceiptWriter("58mm").wrappedPair("Gift card top-up for customer", "1,234,567,890,123,456.00");
    expect(narrow.text().split("\n")).toEqual(["Gift card top-up for customer", "1,234,567,890,123,456.00".padStart(32)]);
    const tight = new ReceiptWriter("58mm").wrappedPair("Gift card top-up", "12,345,678,901.00");
    expect(tight.text().split("\n")).toEqual(["Gift card      12,345,678,901.00", "   top-up"]);
  });

  it("halves the columns in double size", () => {
    const w = new ReceiptWriter("80mm").size("double").rule().pair("TOTAL", "9.99");
    expect(w.text().split("\n")).toEqual(["-".repeat(24), `TOTAL${" ".repeat(15)}9.99`]);
    const printout = interpret(w.bytes(), { columns: 48 });
    expect(printout.errors).toEqual([]);
    expect(printout.text).toEqual(w.text().split("\n"));
  });

  it("prints every line as text on text-only paper, other scripts as question marks", () => {
    const w = new ReceiptWriter("76mm", { painter: { paint: () => ({ width: 400, height: 1, pixels: new Uint8Array(400).fill(1) }) } })
      .line("Kitchen")
      .line("شاي بالنعناع")
      .line("Суп", { fallback: "Soup" });
    const printout = interpret(w.bytes(), { columns: 40 });
    expect(printout.errors).toEqual([]);
    expect(printout.rasters).toEqual([]);
    expect(printout.text).toEqual(["Kitchen", "??? ????????", "Soup"]);
  });

  it("prints raster-needing lines as text where there is no drawing surface", () => {
    const printout = interpret(new ReceiptWriter("80mm").line("שלום").bytes());
    expect(printout.text).toEqual(["????"]);
  });

  it("writes text in the printer's character set", async () => {
    const page = await loadCodePage(characterSet("cp852")!);
    const w = new ReceiptWriter("58mm", { codePage: page }).pair("Łódź café", "3,50 zł").line("“ok”");
    const printout = interpret(w.bytes(), { columns: 32 });
    expect(printout.errors).toEqual([]);
    expect(printout.items[1]).toEqual({ kind: "table", table: 18 });
    expect(printout.text).toEqual([`Łódź café${" ".repeat(16)}3,50 zł`, '"ok"']);
  });
});
