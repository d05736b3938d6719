// A catalogue file before it is imported: its bytes read in the right
// encoding (UTF-8 with or without a byte order mark, UTF-16 with one, else
// Windows-1252 as Excel saves CSV on Western European systems, or the one
// the shop assistant picks), the first rows with the column each header
// maps to, and what the import would duplicate in the till's catalogue.
// Pure: bytes and documents in, text and sentences out.
import { foldText } from "../lib/fold";
import { type Catalogue, type CatalogueImport, columnOf, csvSeparator, importCatalogue, parseCsv } from "./catalogue-import";

export type FileEncoding = "utf-8" | "utf-16le" | "utf-16be" | "windows-1252";
// "auto": found from the bytes.
export type EncodingChoice = "auto" | FileEncoding;

export const ENCODING_NAMES: Readonly<Record<FileEncoding, string>> = {
  "utf-8": "UTF-8",
  "utf-16le": "UTF-16 (little-endian)",
  "utf-16be": "UTF-16 (big-endian)",
  "windows-1252": "Windows-1252 (Excel, Western Europe)",
};

// Rows shown before importing.
export const PREVIEW_ROWS = 5;
// The largest file read (50,000 products of a few hundred bytes each).
export const MAX_FILE_BYTES = 16 * 1024 * 1024;
export const FILE_TOO_LARGE = `The file is larger than ${MAX_FILE_BYTES / 1024 / 1024} MB, more than a catalogue holds. Choose the catalogue's CSV or JSON file.`;

export interface DecodedFile {
  text: string;
  encoding: FileEncoding;
  // The file began with a byte order mark.
  bom: boolean;
}

function startsWith(bytes: Uint8Array, ...prefix: number[]): boolean {
  return prefix.every((b, i) => bytes[i] === b);
}

// The encoding the bytes are in: a byte order mark's, else UTF-8 when the
// bytes are valid UTF-8, else Windows-1252.
export function detectEncoding(bytes: Uint8Array): { encoding: FileEncoding; bom: boolean } {
  if (startsWith(bytes, 0xef, 0xbb, 0xbf)) return { encoding: "utf-8", bom: true };
  if (startsWith(bytes, 0xff, 0xfe)) return { encoding: "utf-16le", bom: true };
  if (startsWith(bytes, 0xfe, 0xff)) return { encoding: "utf-16be", bom: true };
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return { encoding: "utf-8", bom: false };
  } catch {
    return { encoding: "windows-1252", bom: false };
  }
}

// The file's text in the chosen encoding (a byte order mark is dropped).
export function decodeFile(bytes: Uint8Array, choice: EncodingChoice = "auto"): DecodedFile {
  const found = detectEncoding(bytes);
  const encoding = choice === "auto" ? found.encoding : choice;
  const bom = found.bom && found.encoding === encoding;
  const text = new TextDecoder(encoding, { ignoreBOM: false }).decode(bytes);
  return { text: text.replace(/^\uFEFF/, ""), encoding, bom };
}

export interface ColumnMapping {
  header: string;
  // "name", "price", ... or "" for a column that is not read.
  column: string;
}

export interface CataloguePreview {
  name: string;
  encoding: FileEncoding;
  // The text read, for the import once confirmed.
  text: string;
  // CSV only: the header row's mapping and the first rows as written.
  columns: ColumnMapping[];
  rows: string[][];
  result: CatalogueImport;
  // Sentences on what would be there twice after importing.
  duplicates: string[];
  // The text holds characters that could not be read in this encoding.
  unreadable: boolean;
}

// What the catalogue would hold twice: a product or category of the file,
// new to the till, whose name (accents and case aside) the till already
// has under another entry.
export function duplicatesOf(file: Catalogue, existing: Catalogue): string[] {
  const out: string[] = [];
  const check = <T extends { id: string; name: string }>(kind: string, fromFile: readonly T[], have: readonly T[]) => {
    const ids = new Set(have.map((e) => e.id));
    const byName = new Map(have.map((e) => [foldText(e.name.trim()), e]));
    for (const entry of fromFile) {
      if (ids.has(entry.id)) continue;
      const twin = byName.get(foldText(entry.name.trim()));
      if (twin) out.push(`The ${kind} "${entry.name}" would be there twice: the till already has "${twin.name}".`);
    }
  };
  check("category", file.categories, existing.categories);
  check("product", file.products, existing.products);
  return out;
}

// Reads a file for the import's preview; nothing is stored.
export function previewCatalogue(name: string, bytes: Uint8Array, choice: EncodingChoice, existing: Catalogue): CataloguePreview {
  if (bytes.length > MAX_FILE_BYTES) {
    const result = { products: [], categories: [], taxRates: [], problems: [FILE_TOO_LARGE] };
    return { name, encoding: "utf-8", text: "", columns: [], rows: [], result, duplicates: [], unreadable: false };
  }
  const { text, encoding } = decodeFile(bytes, choice);
  const result = importCatalogue(name, text);
  let columns: ColumnMapping[] = [];
  let rows: string[][] = [];
  if (!/\.json$/i.test(name.trim())) {
    // Only the first lines are split for the preview.
    const head = text.split(/\r?\n/, PREVIEW_ROWS + 1).join("\n");
    const all = parseCsv(head, csvSeparator(text));
    columns = (all[0] ?? []).map((header) => ({ header, column: columnOf(header) }));
    rows = all.slice(1, PREVIEW_ROWS + 1);
  }
  return { name, encoding, text, columns, rows, result, duplicates: duplicatesOf(result, existing), unreadable: text.includes("\uFFFD") };
}
