import iconv from "iconv-lite";
import { describe, expect, it } from "vitest";
import { interpret } from "../../tests/escpos-interpreter";
import { CHARACTER_SETS, characterSet, loadCodePage } from "./code-page";
import { paperSize } from "./paper";
import { encodeText, prepareLines, printableLine } from "./text";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

describe("paper sizes", () => {
  it("reads the sizes and nothing else", () => {
    const cases: [string, string | null][] = [
      ["80mm", "80mm"],
      [" 80 ", "80mm"],
      ["80MM", "80mm"],
      ["58", "58mm"],
      ["76mm", "76mm"],
      ["112", "112mm"],
      ["80mm-42", "80mm-42"],
      ["80_42", "80mm-42"],
      ["80 narrow", "80mm-42"],
      ["80narrow", "80mm-42"],
      ["80mm narrow", "80mm-42"],
      ["A4", "A4"],
      ["a5", "A5"],
      [" Letter ", "Letter"],
      ["80mm-40", null],
      ["57mm", null],
      ["80 mm", null],
      ["", null],
      ["letterhead", null],
    ];
    for (const [text, code] of cases) expect(paperSize(text)?.code ?? null, text).toBe(code);
    expect(paperSize("80mm-42")).toMatchObject({ dots: 512, columns: 42, textOnly: false });
    expect(paperSize("76")).toMatchObject({ dots: 400, columns: 40, textOnly: true });
  });
});

describe("plain text", () => {
  it("turns typographic characters into ASCII, accented Latin into its plain letters and everything else into ?", () => {
    expect(printableLine("\u2018a\u2019 \u201Cb\u201D 5\u20136\u20147 2\u00D73\u2026\u00A0x\u202Fy")).toBe(`'a' "b" 5-6-7 2x3... x y`);
    expect(printableLine("Café Müller Łódź €5 👍")).toBe("Cafe Muller Lodz EUR5 ?");
    // Decomposed accents count as one character.
    expect(printableLine("Cafe\u0301")).toBe("Cafe");
    expect(printableLine("Œuvre Straße Ærø Đặng Ħal")).toBe("OEuvre Strasse AEro Dang Hal");
    // Other scripts have no plain letters.
    expect(printableLine("Кофе καφές קפה قهوة 咖啡")).toBe("???? ????? ??? ???? ??");
  });

  it("prepares lines: line ends, tabs, trailing blanks, cut at the columns", () => {
    expect(prepareLines("a\r\nb\rc\n\td  \n", 32)).toEqual(["a", "b", "c", "  d", ""]);
    expect(prepareLines("x".repeat(70), 32)).toEqual(["x".repeat(32), "x".repeat(32), "x".repeat(6)]);
    // A stand-in longer than its character still fits the columns.
    expect(prepareLines(`${"a".repeat(30)}\u2026`, 32)).toEqual([`${"a".repeat(30)}..`, "."]);
  });

  it("encodes a text job with its feed, cut and drawer pulse (golden bytes)", () => {
    expect(hex(encodeText("Hi\nthere", "58mm"))).toBe("1b40" + "48690a" + "74686572650a" + "1b6404" + "1d564200");
    expect(hex(encodeText("Hi", "80mm", { cut: false }))).toBe("1b40" + "48690a");
    expect(hex(encodeText("Hi", "80mm", { drawer: true }))).toBe("1b40" + "48690a" + "1b6404" + "1d564200" + "1b700019fa");
  });

  it("prints as the interpreter reads it back, wrapped to the paper", () => {
    const text = "Thank you for shopping with us today, see you again soon";
    const printout = interpret(encodeText(text, "58mm", { drawer: true }), { columns: 32 });
    expect(printout.errors).toEqual([]);
    expect(printout.text).toEqual(["Thank you for shopping with us t", "oday, see you again soon"]);
    expect(printout.items.map((p) => p.kind)).toEqual(["init", "text", "text", "feed", "cut", "pulse"]);
    expect(printout.items.at(-1)).toEqual({ kind: "pulse", pin: 2, onMs: 50, offMs: 500 });
  });
});

describe("character sets", () => {
  it("reads a setting", () => {
    expect(characterSet("CP858")).toBe("cp858");
    expect(characterSet(" pc437 ")).toBe("cp437");
    expect(characterSet("1252")).toBe("cp1252");
    expect(characterSet("windows-1252")).toBe("cp1252");
    expect(characterSet("cp999")).toBeNull();
    expect(characterSet(null)).toBeNull();
  });

  it("agrees with iconv-lite on every character of every table", async () => {
    for (const info of CHARACTER_SETS) {
      const page = await loadCodePage(info.id);
      for (let byte = 0x80; byte <= 0xff; byte++) {
        const ch = page.chars[byte - 0x80];
        if (!ch) continue;
        const encoding = info.source === "windows1252" ? "windows-1252" : info.source;
        expect(iconv.decode(Buffer.from([byte]), encoding), `${info.id} 0x${byte.toString(16)}`).toBe(ch);
        expect(page.bytes.get(ch)).toBe(byte);
      }
    }
  });

  it("prints accented text as text with ESC t n, and ? outside the page", async () => {
    const cases: [string, string, string][] = [
      ["cp437", "Café Müller", "Café Müller"],
      ["cp850", "Çà ø Æ", "Çà ø Æ"],
      ["cp852", "Łódź Žák", "Łódź Žák"],
      ["cp858", "Crème €5", "Crème €5"],
      ["cp866", "Привет, мир", "Привет, мир"],
      ["cp1252", "“Straße” – 5€ …", "“Straße” – 5€ …"],
      // Outside the page: a stand-in or the plain letter when there is one,
      // the accented letter when the page has it, else "?".
      ["cp437", "“Łódź” €", '"Lódz" EUR'],
      ["cp866", "Café Ελλάδα", "Cafe ??????"],
    ];
    for (const [id, input, printed] of cases) {
      const page = await loadCodePage(characterSet(id)!);
      const bytes = encodeText(input, "80mm", { codePage: page });
      expect(hex(bytes.subarray(0, 5)), id).toBe(`1b401b74${page.table.toString(16).padStart(2, "0")}`);
      const printout = interpret(bytes, { columns: 48 });
      expect(printout.errors).toEqual([]);
      expect(printout.text, `${id}: ${input}`).toEqual([printed]);
    }
  });
});
