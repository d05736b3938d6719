// Raster images for receipt printers: colour pixels to black and white by
// luminance, and monochrome images to GS v 0 bands.
import { ByteSink, DRAWER_PULSE, FEED_CUT, INIT, feedLines } from "./escpos";

// One byte per pixel, 1 for black, rows top to bottom.
export interface MonoImage {
  width: number;
  height: number;
  pixels: Uint8Array;
}

// What a canvas gives: RGBA, 4 bytes per pixel.
export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8ClampedArray | Uint8Array;
}

export const TEXT_THRESHOLD = 140;
export const HTML_THRESHOLD = 200;
// Rows of one GS v 0 command.
export const BAND_ROWS = 128;

// Black where the luminance over white (0.299 R + 0.587 G + 0.114 B, the
// pixel laid over white by its alpha) is below the threshold.
export function toMonochrome(image: RgbaImage, threshold = TEXT_THRESHOLD): MonoImage {
  const { width, height, data } = image;
  const pixels = new Uint8Array(width * height);
  // Compared in thousandths so that the sum stays in integers.
  const limit = threshold * 1000 * 255;
  for (let i = 0, p = 0; p < pixels.length; i += 4, p++) {
    const a = data[i + 3];
    const luma = 299 * data[i] + 587 * data[i + 1] + 114 * data[i + 2];
    // luma over white: (luma * a + 1000 * 255 * (255 - a)) / 255, kept scaled by 255.
    const over = luma * a + 255_000 * (255 - a);
    pixels[p] = over < limit ? 1 : 0;
  }
  return { width, height, pixels };
}

function rowBlank(image: MonoImage, y: number): boolean {
  const start = y * image.width;
  for (let x = 0; x < image.width; x++) if (image.pixels[start + x]) return false;
  return true;
}

// The image without the blank rows at its top and bottom (possibly no rows).
export function trimBlankRows(image: MonoImage): MonoImage {
  let top = 0;
  while (top < image.height && rowBlank(image, top)) top++;
  let bottom = image.height;
  while (bottom > top && rowBlank(image, bottom - 1)) bottom--;
  if (top === 0 && bottom === image.height) return image;
  return {
    width: image.width,
    height: bottom - top,
    pixels: image.pixels.subarray(top * image.width, bottom * image.width),
  };
}

// GS v 0 commands for the image, bands of at most 128 rows: 1D 76 30 00,
// bytes per row and rows as two bytes each, low first, then the rows packed
// 8 pixels to a byte, leftmost pixel in the high bit.
export function rasterBands(image: MonoImage): Uint8Array {
  const { width, height, pixels } = image;
  if (width <= 0 || height <= 0) return new Uint8Array(0);
  const rowBytes = Math.ceil(width / 8);
  const bands = Math.ceil(height / BAND_ROWS);
  const out = new Uint8Array(bands * 8 + rowBytes * height);
  let at = 0;
  for (let top = 0; top < height; top += BAND_ROWS) {
    const rows = Math.min(BAND_ROWS, height - top);
    out.set([0x1d, 0x76, 0x30, 0x00, rowBytes & 0xff, rowBytes >> 8, rows & 0xff, rows >> 8], at);
    at += 8;
    for (let y = top; y < top + rows; y++) {
      const row = y * width;
      for (let x = 0; x < width; x++) {
        if (pixels[row + x]) out[at + (x >> 3)] |= 0x80 >> (x & 7);
      }
      at += rowBytes;
    }
  }
  return out;
}

export interface RasterJobOptions {
  drawer?: boolean;
}

// A raster receipt: ESC @, the image's bands (blank rows at top and bottom
// trimmed), ESC d 3, GS V 66 0 and the drawer pulse when asked.
export function rasterToEscPos(image: MonoImage, options: RasterJobOptions = {}): Uint8Array {
  const sink = new ByteSink().push(INIT, rasterBands(trimBlankRows(image)), feedLines(3), FEED_CUT);
  if (options.drawer) sink.push(DRAWER_PULSE);
  return sink.bytes();
}
