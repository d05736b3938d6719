// A small ESC/POS printer for tests: reads the bytes a job sends the way a
// receipt printer does (following the command reference, independently of
// the encoders under test) and gives back the printed text lines, the
// raster images, feeds, cuts and drawer pulses. Bytes it does not know are
// reported as errors rather than skipped, so a wrong command is noticed.
import iconv from "iconv-lite";

export type Justification = "left" | "center" | "right";

export interface TextLine {
  kind: "text";
  text: string;
  align: Justification;
  bold: boolean;
  width: number;
  height: number;
}

export interface RasterImage {
  kind: "raster";
  width: number;
  height: number;
  // One byte per pixel, 1 for black.
  pixels: Uint8Array;
  // Rows of each GS v 0 command it was made of.
  bands: number[];
  align: Justification;
}

export type Printed =
  | TextLine
  | RasterImage
  | { kind: "feed"; lines: number }
  | { kind: "cut"; feed: number }
  | { kind: "pulse"; pin: number; onMs: number; offMs: number }
  | { kind: "init" }
  | { kind: "table"; table: number };

export interface Printout {
  items: Printed[];
  errors: string[];
  // The text of every printed text line, in order.
  text: string[];
  rasters: RasterImage[];
}

// Character code tables of ESC t n (Epson numbering) and their encodings.
const CODE_TABLES: Readonly<Record<number, string>> = {
  0: "cp437",
  2: "cp850",
  16: "windows-1252",
  17: "cp866",
  18: "cp852",
  19: "cp858",
};

export interface InterpretOptions {
  // Characters of a line in the standard font; text beyond wraps.
  columns?: number;
}

export function interpret(bytes: Uint8Array, options: InterpretOptions = {}): Printout {
  const items: Printed[] = [];
  const errors: string[] = [];
  let align: Justification = "left";
  let bold = false;
  let width = 1;
  let height = 1;
  let table = 0;
  let buffer: number[] = [];
  let pendingRaster: RasterImage | null = null;

  const reset = () => {
    align = "left";
    bold = false;
    width = 1;
    height = 1;
    table = 0;
    buffer = [];
  };
  const decode = (data: number[]): string => {
    const encoding = CODE_TABLES[table];
    if (!encoding) {
      errors.push(`text in the unknown code table ${table}`);
      return String.fromCharCode(...data);
    }
    return iconv.decode(Buffer.from(data), encoding);
  };
  const endRaster = () => {
    if (pendingRaster) items.push(pendingRaster);
    pendingRaster = null;
  };
  const printLine = () => {
    endRaster();
    items.push({ kind: "text", text: decode(buffer), align, bold, width, height });
    buffer = [];
  };
  const perLine = () => (options.columns ? Math.floor(options.columns / width) : Infinity);

  let i = 0;
  const need = (n: number, what: string): boolean => {
    if (i + n > bytes.length) {
      errors.push(`${what} cut short at byte ${i}`);
      i = bytes.length;
      return false;
    }
    return true;
  };

  while (i < bytes.length) {
    const b = bytes[i];
    if (b === 0x0a) {
      printLine();
      i += 1;
      continue;
    }
    if (b === 0x0d) {
      i += 1;
      continue;
    }
    if (b === 0x1b) {
      if (!need(2, "ESC")) break;
      const c = bytes[i + 1];
      if (c === 0x40) {
        // ESC @: initialise; the buffer is cleared.
        endRaster();
        reset();
        items.push({ kind: "init" });
        i += 2;
      } else if (c === 0x21) {
        // ESC ! n: print modes.
        if (!need(3, "ESC !")) break;
        const n = bytes[i + 2];
        bold = (n & 0x08) !== 0;
        height = n & 0x10 ? 2 : 1;
        width = n & 0x20 ? 2 : 1;
        i += 3;
      } else if (c === 0x45) {
        if (!need(3, "ESC E")) break;
        bold = (bytes[i + 2] & 1) === 1;
        i += 3;
      } else if (c === 0x61) {
        if (!need(3, "ESC a")) break;
        const n = bytes[i + 2];
        if (n === 0 || n === 48) align = "left";
        else if (n === 1 || n === 49) align = "center";
        else if (n === 2 || n === 50) align = "right";
        else errors.push(`ESC a ${n} is not a justification`);
        i += 3;
      } else if (c === 0x64) {
        // ESC d n: print the buffer and feed n lines.
        if (!need(3, "ESC d")) break;
        if (buffer.length > 0) printLine();
        endRaster();
        items.push({ kind: "feed", lines: bytes[i + 2] });
        i += 3;
      } else if (c === 0x74) {
        if (!need(3, "ESC t")) break;
        table = bytes[i + 2];
        items.push({ kind: "table", table });
        i += 3;
      } else if (c === 0x70) {
        // ESC p m t1 t2: pulse on pin 2 (m 0/48) or 5 (m 1/49), units of 2 ms.
        if (!need(5, "ESC p")) break;
        const m = bytes[i + 2];
        if (![0, 1, 48, 49].includes(m)) errors.push(`ESC p ${m} names no drawer pin`);
        endRaster();
        items.push({ kind: "pulse", pin: m === 0 || m === 48 ? 2 : 5, onMs: bytes[i + 3] * 2, offMs: bytes[i + 4] * 2 });
        i += 5;
      } else {
        errors.push(`unknown command ESC 0x${c.toString(16)} at byte ${i}`);
        i += 2;
      }
      continue;
    }
    if (b === 0x1d) {
      if (!need(2, "GS")) break;
      const c = bytes[i + 1];
      if (c === 0x21) {
        // GS ! n: width and height multipliers in the high and low nibble.
        if (!need(3, "GS !")) break;
        const n = bytes[i + 2];
        width = (n >> 4) + 1;
        height = (n & 0x0f) + 1;
        i += 3;
      } else if (c === 0x56) {
        // GS V m (m 0, 1, 48, 49) or GS V m n (m 65, 66: feed n, then cut).
        if (!need(3, "GS V")) break;
        const m = bytes[i + 2];
        if (buffer.length > 0) printLine();
        endRaster();
        if (m === 65 || m === 66) {
          if (!need(4, "GS V m n")) break;
          items.push({ kind: "cut", feed: bytes[i + 3] });
          i += 4;
        } else {
          if (![0, 1, 48, 49].includes(m)) errors.push(`GS V ${m} is not a cut`);
          items.push({ kind: "cut", feed: 0 });
          i += 3;
        }
      } else if (c === 0x76) {
        // GS v 0 m xL xH yL yH d1..dk: a raster image of (xL + xH*256)
        // bytes per row and (yL + yH*256) rows.
        if (!need(8, "GS v 0")) break;
        if (bytes[i + 2] !== 0x30) errors.push(`GS v ${bytes[i + 2]} is not GS v 0`);
        const m = bytes[i + 3];
        if (m !== 0 && m !== 48) errors.push(`GS v 0 with scaling mode ${m}`);
        const rowBytes = bytes[i + 4] + bytes[i + 5] * 256;
        const rows = bytes[i + 6] + bytes[i + 7] * 256;
        i += 8;
        if (!need(rowBytes * rows, "raster data")) break;
        if (buffer.length > 0) errors.push("raster image sent with text waiting in the line buffer");
        const w = rowBytes * 8;
        const band = new Uint8Array(w * rows);
        for (let y = 0; y < rows; y++) {
          for (let x = 0; x < w; x++) {
            const byte = bytes[i + y * rowBytes + (x >> 3)];
            band[y * w + x] = (byte >> (7 - (x & 7))) & 1;
          }
        }
        i += rowBytes * rows;
        if (pendingRaster && pendingRaster.width === w) {
          const merged = new Uint8Array(pendingRaster.pixels.length + band.length);
          merged.set(pendingRaster.pixels);
          merged.set(band, pendingRaster.pixels.length);
          pendingRaster.pixels = merged;
          pendingRaster.height += rows;
          pendingRaster.bands.push(rows);
        } else {
          endRaster();
          pendingRaster = { kind: "raster", width: w, height: rows, pixels: band, bands: [rows], align };
        }
      } else {
        errors.push(`unknown command GS 0x${c.toString(16)} at byte ${i}`);
        i += 2;
      }
      continue;
    }
    if (b === 0x10) {
      // DLE EOT n: a real-time status request, nothing printed.
      if (need(3, "DLE") && bytes[i + 1] === 0x04) i += 3;
      else {
        errors.push(`unknown command DLE at byte ${i}`);
        i += 1;
      }
      continue;
    }
    if (b < 0x20 || b === 0x7f) {
      errors.push(`control byte 0x${b.toString(16)} at byte ${i}`);
      i += 1;
      continue;
    }
    endRaster();
    buffer.push(b);
    if (buffer.length >= perLine() && i + 1 < bytes.length && bytes[i + 1] !== 0x0a) {
      // The line is full: the printer wraps.
      printLine();
    }
    i += 1;
  }
  if (buffer.length > 0) errors.push(`text never printed: ${decode(buffer)}`);
  endRaster();
  const rasters = items.filter((p): p is RasterImage => p.kind === "raster");
  const text = items.filter((p): p is TextLine => p.kind === "text").map((p) => p.text);
  return { items, errors, text, rasters };
}

// The printout as text lines with rasters shown as "[raster WxH]".
export function describe(printout: Printout): string[] {
  return printout.items.flatMap((p) => {
    if (p.kind === "text") return [p.text];
    if (p.kind === "raster") return [`[raster ${p.width}x${p.height}]`];
    return [];
  });
}
