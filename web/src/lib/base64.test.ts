import { describe, expect, it } from "vitest";
import { fromBase64, fromBase64Url, fromHex, fromUtf8, toBase64, toHex, utf8 } from "./base64";

describe("base64", () => {
  it("round-trips every length and byte value", () => {
    for (let n = 0; n < 70; n++) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + n) & 255);
      const text = toBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(fromBase64(text)).toEqual(bytes);
    }
  });

  it("refuses text that is not canonical standard Base64", () => {
    for (const bad of ["A", "AA", "AA=", "AAA", "AB==", "AAB=", "A===", "AA==AA==", "-_8=", "AA\n==", " AAA", "AA=A", "ÄAAA"]) {
      expect(fromBase64(bad), bad).toBeNull();
    }
    expect(fromBase64("")).toEqual(new Uint8Array());
  });

  it("decodes URL-safe text without padding and nothing else", () => {
    expect(fromBase64Url("-_8")).toEqual(Uint8Array.of(0xfb, 0xff));
    for (const bad of ["-_8=", "+/8", "A"]) expect(fromBase64Url(bad), bad).toBeNull();
  });

  it("converts hex and UTF-8", () => {
    expect(toHex(Uint8Array.of(0, 171, 255))).toBe("00abff");
    expect(fromHex("00ABff")).toEqual(Uint8Array.of(0, 171, 255));
    expect(fromHex("abc")).toBeNull();
    expect(fromHex("zz")).toBeNull();
    expect(fromUtf8(utf8("Grüße"))).toBe("Grüße");
    expect(fromUtf8(Uint8Array.of(0xc3))).toBeNull();
  });
});
