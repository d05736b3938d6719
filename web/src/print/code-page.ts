// Printer character sets: the single-byte code pages a receipt printer can
// switch to with ESC t n, so that accented Latin ("Café", "Łódź") and
// Cyrillic text print as text rather than "?". Off by default; a printer's
// settings name one. The tables come from iconv-lite's code page data,
// loaded on first use.

export type CharacterSet = "cp437" | "cp850" | "cp852" | "cp858" | "cp866" | "cp1252";

export interface CharacterSetInfo {
  id: CharacterSet;
  label: string;
  // n of ESC t n on ESC/POS printers.
  table: number;
  // The table's name in iconv-lite's data.
  source: string;
}

export const CHARACTER_SETS: readonly CharacterSetInfo[] = [
  { id: "cp437", label: "PC437 (USA, standard Europe)", table: 0, source: "cp437" },
  { id: "cp850", label: "PC850 (Multilingual Latin)", table: 2, source: "cp850" },
  { id: "cp852", label: "PC852 (Central European)", table: 18, source: "cp852" },
  { id: "cp858", label: "PC858 (Multilingual Latin with euro)", table: 19, source: "cp858" },
  { id: "cp866", label: "PC866 (Cyrillic)", table: 17, source: "cp866" },
  { id: "cp1252", label: "WPC1252 (Windows Latin 1)", table: 16, source: "windows1252" },
];

export interface CodePage {
  id: CharacterSet;
  table: number;
  // Byte of each character of the upper half (0x80-0xFF).
  readonly bytes: ReadonlyMap<string, number>;
  // Character of each byte of the upper half, "" where the table has none.
  readonly chars: readonly string[];
}

type SbcsData = Record<string, string | { type: string; chars: string }>;

// The character set a setting names ("CP850", " cp1252 ", "1252"), or null.
export function characterSet(setting: unknown): CharacterSet | null {
  if (typeof setting !== "string") return null;
  const t = setting.trim().toLowerCase().replace(/^(cp|pc|wpc|windows-?)/, "");
  const found = CHARACTER_SETS.find((c) => c.id === `cp${t}`);
  return found ? found.id : null;
}

let data: Promise<SbcsData> | undefined;
const loaded = new Map<CharacterSet, CodePage>();

function loadData(): Promise<SbcsData> {
  // A CommonJS module: its object is the default export.
  data ??= import("iconv-lite/encodings/sbcs-data-generated.js").then((module) => module.default);
  return data;
}

export async function loadCodePage(id: CharacterSet): Promise<CodePage> {
  const known = loaded.get(id);
  if (known) return known;
  const info = CHARACTER_SETS.find((c) => c.id === id);
  if (!info) throw new RangeError(`unknown character set: ${id}`);
  const all = await loadData();
  const entry = all[info.source];
  if (typeof entry !== "object" || entry.type !== "_sbcs") throw new Error(`no table for ${id}`);
  const upper = [...entry.chars];
  if (upper.length !== 128) throw new Error(`the table of ${id} is not a single-byte upper half`);
  const bytes = new Map<string, number>();
  const chars = upper.map((ch, i) => {
    if (ch === "\uFFFD") return "";
    if (!bytes.has(ch)) bytes.set(ch, 0x80 + i);
    return ch;
  });
  const page: CodePage = { id, table: info.table, bytes, chars };
  loaded.set(id, page);
  return page;
}

// Languages whose shops get PC866 or PC852 by default; every other Latin
// language gets PC858 (Western Europe, with the euro sign).
const CYRILLIC_LANGUAGES = new Set(["ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "mn", "tg", "tt", "ba"]);
const CENTRAL_EUROPEAN = new Set(["pl", "cs", "sk", "hu", "sl", "hr", "bs", "ro", "sq", "hsb", "dsb"]);

// The character set a printer gets when its settings name none, from the
// shop's language (a BCP 47 tag such as "fr-FR").
export function defaultCharacterSet(locale: string | null | undefined): CharacterSet {
  const tag = (locale ?? "").trim().toLowerCase();
  const primary = tag.split(/[-_]/)[0];
  if (primary === "sr" && /latn/.test(tag)) return "cp852";
  if (CYRILLIC_LANGUAGES.has(primary)) return "cp866";
  if (CENTRAL_EUROPEAN.has(primary)) return "cp852";
  return "cp858";
}

// Settings value of a printer that prints plain ASCII only (for printers
// that do not take ESC t).
export const ASCII_ONLY = "none";

// The character set a printer prints with: its own setting ("none": plain
// ASCII), else the shop's default.
export function printerCharacterSet(setting: string | null | undefined, locale: string | null | undefined): CharacterSet | null {
  if (typeof setting === "string" && setting.trim() !== "") return characterSet(setting);
  return defaultCharacterSet(locale);
}
