// A catalogue file before it is imported: its bytes read in the right
// encoding (UTF-8 with or without a byte order mark, UTF-16 with one, else
// Windows-1252 as Excel saves CSV on Western European systems, or the one
// the shop assistant picks), the first rows with the column each header
// maps to, the categories that go into the till's own, and what the import
// would duplicate in the till's catalogue.
// Pure: bytes and documents in, text and sentences out.
import { foldText } from "../../lib/fold";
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
  // Sentences on the file's categories that go into the till's own.
  joined: string[];
  // The text holds characters that could not be read in this encoding.
  unreadable: boolean;
}

// A file's categories joined to those the till already has under the
// same name, accents and case aside ("Patisseries" and "Pâtisseries" are
// one), so that an import never makes a second one; its products follow.
// Gives the file with the till's ids and a sentence per category joined.
export function intoExisting(file: CatalogueImport, existing: Catalogue): { file: CatalogueImport; joined: string[] } {
  const ids = new Set(existing.categories.map((c) => c.id));
  const byName = new Map(existing.categories.map((c) => [foldText(c.name.trim()), c]));
  const moved = new Map<string, string>();
  const joined: string[] = [];
  const categories = file.categories.flatMap((c) => {
    if (ids.has(c.id)) return [c];
    const twin = byName.get(foldText(c.name.trim()));
    if (!twin) return [c];
    moved.set(c.id, twin.id);
    if (twin.name !== c.name) joined.push(`The category "${c.name}" goes into "${twin.name}", which the till already has.`);
    return [];
  });
  if (moved.size === 0) return { file, joined };
  const products = file.products.map((p) => (p.categoryId && moved.has(p.categoryId) ? { ...p, categoryId: moved.get(p.categoryId)! } : p));
  return { file: { ...file, categories, products }, joined };
}

// What the catalogue would hold twice: a product of the file, new to the
// till, whose name (accents and case aside) the till already has under
// another product.
export function duplicatesOf(file: Catalogue, existing: Catalogue): string[] {
  const ids = new Set(existing.products.map((p) => p.id));
  const byName = new Map(existing.products.map((p) => [foldText(p.name.trim()), p]));
  const out: string[] = [];
  for (const p of file.products) {
    if (ids.has(p.id)) continue;
    const twin = byName.get(foldText(p.name.trim()));
    if (twin) out.push(`The product "${p.name}" would be there twice: the till already has "${twin.name}".`);
  }
  return out;
}

// Reads a file for the import's preview; nothing is stored.
export function previewCatalogue(name: string, bytes: Uint8Array, choice: EncodingChoice, existing: Catalogue): CataloguePreview {
  if (bytes.length > MAX_FILE_BYTES) {
    const result = { products: [], categories: [], taxRates: [], problems: [FILE_TOO_LARGE] };
    return { name, encoding: "utf-8", text: "", columns: [], rows: [], result, duplicates: [], joined: [], unreadable: false };
  }
  const { text, encoding } = decodeFile(bytes, choice);
  const { file: result, joined } = intoExisting(importCatalogue(name, text), existing);
  let columns: ColumnMapping[] = [];
  let rows: string[][] = [];
  if (!/\.json$/i.test(name.trim())) {
    // Only the first lines are split for the preview.
    const head = text.split(/\r?\n/, PREVIEW_ROWS + 1).join("\n");
    const all = parseCsv(head, csvSeparator(text));
    columns = (all[0] ?? []).map((header) => ({ header, column: columnOf(header) }));
    rows = all.slice(1, PREVIEW_ROWS + 1);
  }
  return { name, encoding, text, columns, rows, result, duplicates: duplicatesOf(result, existing), joined, unreadable: text.includes("\uFFFD") };
}
