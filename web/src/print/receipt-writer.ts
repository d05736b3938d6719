// The receipt writer: builds an ESC/POS receipt for one paper size line by
// line, as a list of byte pieces plus a plain text copy of what it printed.
//
// Text lines go to the printer as text, in the printer's character set;
// accented Latin letters it lacks print as their plain letter ("é" as "e").
// A line holding a character it can print neither way (Greek, Cyrillic
// outside PC866, Hebrew, Arabic, CJK, symbols) is drawn as a raster line
// where the paper takes images and a drawing surface exists; on text-only
// paper, or without a canvas, its plain form is printed instead.
import type { CodePage } from "./code-page";
import {
  ALIGN_CENTER,
  ALIGN_LEFT,
  BOLD_OFF,
  BOLD_ON,
  CUT,
  DOUBLE_HEIGHT,
  DOUBLE_SIZE,
  DRAWER_PULSE,
  INIT,
  LF,
  NORMAL_MODE,
  SIZE_RESET,
  concatBytes,
  feedLines,
  selectCodeTable,
} from "./escpos";
import type { Align, LinePainter } from "./line-painter";
import { type Paper, type ThermalPaper, thermalPaper } from "./paper";
import { rasterBands } from "./raster";
import { lineBytes, plainStandIn, printableAsIs, printableLine } from "./text";

const ALIGN_RIGHT = Uint8Array.of(0x1b, 0x61, 2);

export type TextSize = "normal" | "double-height" | "double";

export interface ReceiptWriterOptions {
  // Draws raster lines; null or absent prints their plain form.
  painter?: LinePainter | null;
  // The printer's character set, when one is configured.
  codePage?: CodePage | null;
  // Keeps every character as it is: for the copy shown in the print
  // dialog, never for printer bytes.
  keepText?: boolean;
}

export interface LineOptions {
  // Printed instead of the text where the text needs a raster line and
  // none can be drawn.
  fallback?: string;
}

// Word wrap at white space: words joined while they fit, a word longer than
// the width cut into pieces.
export function wordWrap(text: string, width: number): string[] {
  const w = Math.max(1, Math.trunc(width));
  const lines: string[] = [];
  let current = "";
  for (const word of text.split(/\s+/).filter((x) => x.length > 0)) {
    if (!current) current = word;
    else if (current.length + 1 + word.length <= w) current += ` ${word}`;
    else {
      lines.push(current);
      current = word;
    }
    while (current.length > w) {
      lines.push(current.slice(0, w));
      current = current.slice(w);
    }
  }
  if (current || lines.length === 0) lines.push(current);
  return lines;
}

export class ReceiptWriter {
  readonly paper: ThermalPaper;
  private readonly painter: LinePainter | null;
  private readonly codePage: CodePage | null;
  private readonly keepText: boolean;
  private readonly parts: Uint8Array[] = [];
  private readonly copy: string[] = [];
  private alignment: Align = "left";
  private emphasis = false;
  private textSize: TextSize = "normal";

  // Starts the receipt with ESC @ (and ESC t n with a character set).
  constructor(paper: Paper | string | null | undefined, options: ReceiptWriterOptions = {}) {
    this.paper = thermalPaper(paper);
    this.painter = this.paper.textOnly ? null : (options.painter ?? null);
    this.codePage = options.codePage ?? null;
    this.keepText = options.keepText ?? false;
    this.init();
  }

  // Columns of a line in the current size (double size halves them).
  get columns(): number {
    return this.textSize === "double" ? Math.floor(this.paper.columns / 2) : this.paper.columns;
  }

  // The byte pieces so far.
  get pieces(): readonly Uint8Array[] {
    return this.parts;
  }

  bytes(): Uint8Array {
    return concatBytes(this.parts);
  }

  // The plain text copy of the printed lines.
  text(): string {
    return this.copy.join("\n");
  }

  init(): this {
    this.alignment = "left";
    this.emphasis = false;
    this.textSize = "normal";
    this.push(INIT);
    if (this.codePage) this.push(selectCodeTable(this.codePage.table));
    return this;
  }

  align(alignment: Align): this {
    this.alignment = alignment;
    return this.push(alignment === "center" ? ALIGN_CENTER : alignment === "right" ? ALIGN_RIGHT : ALIGN_LEFT);
  }

  bold(on = true): this {
    this.emphasis = on;
    return this.push(on ? BOLD_ON : BOLD_OFF);
  }

  size(size: TextSize): this {
    if (size === this.textSize) return this;
    let modeSet = false;
    if (this.textSize === "double") this.push(SIZE_RESET);
    if (this.textSize === "double-height") {
      this.push(NORMAL_MODE);
      modeSet = true;
    }
    if (size === "double") this.push(DOUBLE_SIZE);
    if (size === "double-height") {
      this.push(DOUBLE_HEIGHT);
      modeSet = true;
    }
    this.textSize = size;
    // ESC ! sets emphasis too: put boldness back.
    if (modeSet && this.emphasis) this.push(BOLD_ON);
    return this;
  }

  // One line of text (long text is wrapped by the printer at its columns).
  line(text = "", options: LineOptions = {}): this {
    if (this.wantsRaster(text)) {
      const image = this.painter?.paint(text, this.style());
      if (image) return this.raster(image, text);
    }
    const plain = this.printable(this.keepText ? text : (options.fallback ?? text)).trimEnd();
    return this.textLines(plain.length === 0 ? [""] : chunk(plain, this.columns));
  }

  // Word-wrapped text over the whole width.
  wrap(text: string): this {
    if (this.wantsRaster(text)) return this.line(text);
    return this.textLines(wordWrap(this.printable(text), this.columns));
  }

  // A left and a right text on one line: the right keeps its width and one
  // space, the left is cut with ".." when too long.
  pair(left: string, right: string): this {
    if (this.wantsRaster(left) || this.wantsRaster(right)) {
      const image = this.painter?.paint(left, { ...this.style(), end: right });
      if (image) return this.raster(image, `${left} ${right}`);
    }
    return this.textLines([pairLine(this.printable(left), this.printable(right), this.columns)]);
  }

  // A pair whose left text wraps: its first words beside the right text,
  // the rest on lines indented by three spaces. With fewer than 8 columns
  // left beside the right text, the left text wraps over the whole width
  // and the right text follows alone.
  wrappedPair(left: string, right: string): this {
    if (this.wantsRaster(left) || this.wantsRaster(right)) return this.pair(left, right);
    const l = this.printable(left);
    const r = this.printable(right);
    const width = this.columns;
    const beside = width - r.length - 1;
    if (beside < 8) {
      return this.textLines([...wordWrap(l, width), r.padStart(width)]);
    }
    const words = l.split(/\s+/).filter((w) => w.length > 0);
    let first = "";
    while (words.length > 0) {
      const next = first ? `${first} ${words[0]}` : words[0];
      if (next.length > beside) break;
      first = next;
      words.shift();
    }
    if (!first && words.length > 0) {
      // A first word wider than the space: its beginning goes beside.
      first = words[0].slice(0, beside);
      words[0] = words[0].slice(beside);
    }
    const lines = [`${first.padEnd(beside)} ${r}`];
    const rest = words.join(" ");
    if (rest) lines.push(...wordWrap(rest, width - 3).map((x) => `   ${x}`));
    return this.textLines(lines);
  }

  // A line of "-" across the width.
  rule(char = "-"): this {
    return this.textLines([char.repeat(this.columns)]);
  }

  lineFeed(): this {
    this.copy.push("");
    return this.push([LF]);
  }

  feed(lines: number): this {
    for (let i = 0; i < lines; i++) this.copy.push("");
    return this.push(feedLines(lines));
  }

  cut(): this {
    return this.push(CUT);
  }

  drawer(): this {
    return this.push(DRAWER_PULSE);
  }

  // Feeds 3 lines and cuts.
  finish(): this {
    return this.feed(3).cut();
  }

  // Ready bytes of the caller's own (a logo, a barcode).
  raw(bytes: Uint8Array): this {
    return this.push(bytes);
  }

  // A line with a character the printer has neither in its fonts nor as a
  // plain stand-in (another script, a symbol) is drawn.
  private wantsRaster(text: string): boolean {
    if (!this.painter) return false;
    for (const ch of text.normalize("NFC")) {
      if (printableAsIs(ch, this.codePage) || /\s/u.test(ch)) continue;
      if (plainStandIn(ch, this.codePage) === null) return true;
    }
    return false;
  }

  private printable(text: string): string {
    return this.keepText ? text.normalize("NFC") : printableLine(text, this.codePage);
  }

  private style() {
    const double = this.textSize !== "normal";
    return { pixelSize: double ? 48 : 24, bold: this.emphasis, align: this.alignment, width: this.paper.dots };
  }

  private raster(image: { width: number; height: number; pixels: Uint8Array }, text: string): this {
    this.copy.push(text);
    return this.push(rasterBands(image));
  }

  private textLines(lines: string[]): this {
    for (const line of lines) {
      this.copy.push(line);
      const bytes = new Uint8Array(line.length + 1);
      bytes.set(lineBytes(line, this.codePage));
      bytes[line.length] = LF;
      this.push(bytes);
    }
    return this;
  }

  private push(bytes: Uint8Array | number[]): this {
    this.parts.push(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));
    return this;
  }
}

function chunk(text: string, width: number): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length; at += width) out.push(text.slice(at, at + width));
  return out;
}

// One pair line of exactly `width` columns.
export function pairLine(left: string, right: string, width: number): string {
  const room = width - right.length - 1;
  if (room < 1) return right.padStart(width);
  const l = left.length > room ? `${left.slice(0, Math.max(0, room - 2))}..`.slice(0, room) : left;
  return `${l.padEnd(room)} ${right}`;
}
