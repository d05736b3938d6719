import { describe, expect, it } from "vitest";
import { artifactPath } from "../../tests/artifacts";
import { interpret } from "../../tests/escpos-interpreter";
import { savePng } from "../../tests/png";
import { type MonoImage, rasterBands, rasterToEscPos, toMonochrome, trimBlankRows } from "./raster";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

function image(width: number, height: number, black: (x: number, y: number) => boolean): MonoImage {
  const pixels = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) pixels[y * width + x] = black(x, y) ? 1 : 0;
  return { width, height, pixels };
}

describe("raster encoding", () => {
  it("packs rows 8 pixels a byte, leftmost in the high bit (golden bytes)", () => {
    // 10 x 2: row 0 pixels 0 and 9, row 1 pixels 1..8.
    const img = image(10, 2, (x, y) => (y === 0 ? x === 0 || x === 9 : x >= 1 && x <= 8));
    expect(hex(rasterBands(img))).toBe("1d763000" + "0200" + "0200" + "8040" + "7f80");
    expect(hex(rasterToEscPos(img, { drawer: true }))).toBe(
      "1b40" + "1d76300002000200" + "80407f80" + "1b6403" + "1d564200" + "1b700019fa",
    );
  });

  it("sends bands of at most 128 rows", () => {
    const cases: [number, number[]][] = [
      [1, [1]],
      [100, [100]],
      [128, [128]],
      [129, [128, 1]],
      [300, [128, 128, 44]],
    ];
    for (const [rows, bands] of cases) {
      const img = image(576, rows, (x, y) => (x + y) % 7 === 0);
      const printout = interpret(rasterToEscPos(img));
      expect(printout.errors).toEqual([]);
      expect(printout.rasters).toHaveLength(1);
      expect(printout.rasters[0].bands, `${rows} rows`).toEqual(bands);
      expect(printout.rasters[0].pixels).toEqual(img.pixels);
    }
  });

  it("trims blank rows at the top and bottom only", () => {
    const img = image(16, 10, (x, y) => (y === 3 || y === 6) && x === 5);
    const trimmed = trimBlankRows(img);
    expect(trimmed.height).toBe(4);
    expect(Array.from(trimmed.pixels.subarray(0, 16)).indexOf(1)).toBe(5);
    expect(trimBlankRows(image(8, 5, () => false)).height).toBe(0);
    // A blank image prints no raster at all.
    expect(interpret(rasterToEscPos(image(8, 5, () => false))).rasters).toEqual([]);
  });

  it("turns colour into black by luminance over white", () => {
    const px = (r: number, g: number, b: number, a = 255) => [r, g, b, a];
    const data = Uint8Array.from([
      ...px(0, 0, 0),
      ...px(139, 139, 139),
      ...px(140, 140, 140),
      ...px(255, 0, 0), // luminance 76
      ...px(0, 255, 0), // 150
      ...px(0, 0, 0, 0), // transparent: white
      ...px(0, 0, 0, 128), // half black over white: 127
      ...px(199, 199, 199),
    ]);
    const rgba = { width: 8, height: 1, data };
    expect(Array.from(toMonochrome(rgba).pixels)).toEqual([1, 1, 0, 1, 0, 0, 1, 0]);
    expect(Array.from(toMonochrome(rgba, 200).pixels)).toEqual([1, 1, 1, 1, 1, 0, 1, 1]);
  });

  it("draws a test pattern that the interpreter reads back as a PNG", () => {
    const img = image(576, 300, (x, y) => Math.abs(x - 288) < y / 2 && ((x >> 4) + (y >> 4)) % 2 === 0);
    const printout = interpret(rasterToEscPos(img));
    const back = printout.rasters[0];
    savePng(artifactPath("web-print", "raster-pattern.png"), back);
    expect(back.width).toBe(576);
    expect(back.height).toBe(trimBlankRows(img).height);
  });
});
