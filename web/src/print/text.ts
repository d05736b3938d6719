// Plain text for receipt printers: text made printable in ASCII (or in the
// printer's code page when it has one), cut into lines of the paper's
// columns, and the plain text job.
import type { CodePage } from "./code-page";
import { ByteSink, DRAWER_PULSE, FEED_CUT, INIT, LF, feedLines, selectCodeTable } from "./escpos";
import { type Paper, thermalPaper } from "./paper";

// Typographic characters that have a plain ASCII stand-in.
const STAND_INS: Readonly<Record<string, string>> = {
  "\u2018": "'",
  "\u2019": "'",
  "\u201A": "'",
  "\u201B": "'",
  "\u201C": '"',
  "\u201D": '"',
  "\u201E": '"',
  "\u201F": '"',
  "\u2013": "-",
  "\u2014": "-",
  "\u00D7": "x",
  "\u2026": "...",
  "\u00A0": " ",
  "\u202F": " ",
  "\u20AC": "EUR",
};

// Latin letters without a decomposition, and their plain spelling.
const PLAIN_LETTERS: Readonly<Record<string, string>> = {
  "\u00DF": "ss",
  "\u1E9E": "SS",
  "\u00E6": "ae",
  "\u00C6": "AE",
  "\u0153": "oe",
  "\u0152": "OE",
  "\u00F8": "o",
  "\u00D8": "O",
  "\u0111": "d",
  "\u0110": "D",
  "\u00F0": "d",
  "\u00D0": "D",
  "\u0142": "l",
  "\u0141": "L",
  "\u0131": "i",
  "\u00FE": "th",
  "\u00DE": "Th",
  "\u0127": "h",
  "\u0126": "H",
};

const MARKS = /\p{M}/gu;

function isPrintableAscii(code: number): boolean {
  return code >= 0x20 && code <= 0x7e;
}

// Whether the printer can print a character as it is: printable ASCII, or
// a character of its code page.
export function printableAsIs(ch: string, codePage?: CodePage | null): boolean {
  const code = ch.codePointAt(0)!;
  return isPrintableAscii(code) || (codePage?.bytes.has(ch) ?? false);
}

// What the printer prints for a character it lacks: a typographic stand-in,
// the plain letter of an accented Latin one ("é" as "e", "Ł" as "L"), or
// null when there is none (other scripts, symbols, emoji).
export function plainStandIn(ch: string, codePage?: CodePage | null): string | null {
  const standIn = STAND_INS[ch] ?? PLAIN_LETTERS[ch];
  if (standIn !== undefined) return standIn;
  if (ch.codePointAt(0)! > 0x24f && !/[\u1E00-\u1EFF]/.test(ch)) return null;
  const base = ch.normalize("NFD").replace(MARKS, "");
  if (base.length === 0 || base === ch) return null;
  for (const b of base) if (!printableAsIs(b, codePage)) return null;
  return base;
}

// One line (no line feed inside) in the characters the printer has: each
// character of the result is one column and one byte. Characters without a
// stand-in become "?".
export function printableLine(text: string, codePage?: CodePage | null): string {
  let out = "";
  for (const ch of text.normalize("NFC")) {
    if (printableAsIs(ch, codePage)) {
      out += ch;
      continue;
    }
    out += plainStandIn(ch, codePage) ?? "?";
  }
  return out;
}

// The bytes of a line made by printableLine.
export function lineBytes(printable: string, codePage?: CodePage | null): Uint8Array {
  const out = new Uint8Array(printable.length);
  for (let i = 0; i < printable.length; i++) {
    const code = printable.charCodeAt(i);
    out[i] = isPrintableAscii(code) ? code : (codePage?.bytes.get(printable[i]) ?? 0x3f);
  }
  return out;
}

// Line ends as line feeds and tabs as two spaces, split into lines.
export function splitLines(text: string): string[] {
  return text.replace(/\r\n?/g, "\n").replace(/\t/g, "  ").split("\n");
}

// The printable lines of a text, trailing white space removed, each cut
// into pieces of `columns` characters.
export function prepareLines(text: string, columns: number, codePage?: CodePage | null): string[] {
  const width = Math.max(1, Math.trunc(columns));
  const out: string[] = [];
  for (const raw of splitLines(text)) {
    const line = printableLine(raw, codePage).trimEnd();
    if (line.length === 0) {
      out.push("");
      continue;
    }
    for (let at = 0; at < line.length; at += width) out.push(line.slice(at, at + width));
  }
  return out;
}

export interface TextJobOptions {
  // Feed and cut after the text (default true).
  cut?: boolean;
  // Kick the cash drawer at the end.
  drawer?: boolean;
  // Print with this code page (ESC t n) instead of ASCII only.
  codePage?: CodePage | null;
}

// A plain text job: ESC @, the text with a final line feed, ESC d 4 and
// GS V 66 0 unless cutting is off, and the drawer pulse when asked.
export function encodeText(text: string, paper: Paper | string | null | undefined, options: TextJobOptions = {}): Uint8Array {
  const { cut = true, drawer = false, codePage = null } = options;
  const sink = new ByteSink().push(INIT);
  if (codePage) sink.push(selectCodeTable(codePage.table));
  for (const line of prepareLines(text, thermalPaper(paper).columns, codePage)) {
    sink.push(lineBytes(line, codePage), [LF]);
  }
  if (cut) sink.push(feedLines(4), FEED_CUT);
  if (drawer) sink.push(DRAWER_PULSE);
  return sink.bytes();
}
