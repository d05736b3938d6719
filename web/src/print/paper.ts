// Paper sizes of receipt and sheet printers, and how a size is read from
// the text that printer settings and documents carry ("80", "80mm-42",
// "58 mm", "A4").

export type PaperCode = "58mm" | "76mm" | "80mm-42" | "80mm" | "112mm" | "A5" | "A4" | "Letter";

export interface ThermalPaper {
  code: "58mm" | "76mm" | "80mm-42" | "80mm" | "112mm";
  kind: "thermal";
  paperMm: number;
  printableMm: number;
  // Dots of one printed line (the raster width).
  dots: number;
  // Characters of one line in the printer's standard font.
  columns: number;
  marginMm: number;
  // Impact kitchen printers: no raster images at all.
  textOnly: boolean;
}

export interface SheetPaper {
  code: "A5" | "A4" | "Letter";
  kind: "sheet";
  widthMm: number;
  heightMm: number;
}

export type Paper = ThermalPaper | SheetPaper;

export const THERMAL_PAPERS: readonly ThermalPaper[] = [
  { code: "58mm", kind: "thermal", paperMm: 58, printableMm: 48, dots: 384, columns: 32, marginMm: 5, textOnly: false },
  { code: "76mm", kind: "thermal", paperMm: 76, printableMm: 63, dots: 400, columns: 40, marginMm: 6.5, textOnly: true },
  { code: "80mm-42", kind: "thermal", paperMm: 80, printableMm: 64, dots: 512, columns: 42, marginMm: 8, textOnly: false },
  { code: "80mm", kind: "thermal", paperMm: 80, printableMm: 72, dots: 576, columns: 48, marginMm: 4, textOnly: false },
  { code: "112mm", kind: "thermal", paperMm: 112, printableMm: 104, dots: 832, columns: 64, marginMm: 4, textOnly: false },
];

export const SHEET_PAPERS: readonly SheetPaper[] = [
  { code: "A5", kind: "sheet", widthMm: 148, heightMm: 210 },
  { code: "A4", kind: "sheet", widthMm: 210, heightMm: 297 },
  { code: "Letter", kind: "sheet", widthMm: 215.9, heightMm: 279.4 },
];

export const DEFAULT_PAPER: ThermalPaper = THERMAL_PAPERS[3];

const BY_CODE = new Map<string, Paper>([...THERMAL_PAPERS, ...SHEET_PAPERS].map((p) => [p.code, p]));

export function paperByCode(code: PaperCode): Paper {
  return BY_CODE.get(code)!;
}

const NARROW_80 = /^80(mm)?[-_ ]?(42|narrow)$/;
const PLAIN = /^(58|76|80|112)(mm)?$/;

// The paper a text names, or null when it names none. Leading and trailing
// white space and letter case do not matter.
export function paperSize(text: string | null | undefined): Paper | null {
  if (typeof text !== "string") return null;
  const t = text.trim().toLowerCase();
  if (t === "a4") return paperByCode("A4");
  if (t === "a5") return paperByCode("A5");
  if (t === "letter") return paperByCode("Letter");
  if (NARROW_80.test(t)) return paperByCode("80mm-42");
  const plain = PLAIN.exec(t);
  if (plain) return paperByCode(`${plain[1]}mm` as PaperCode);
  return null;
}

// The thermal paper to lay a receipt out for: a size that cannot be read,
// or a sheet, counts as the default 80 mm roll for columns and dots.
export function thermalPaper(paper: Paper | string | null | undefined): ThermalPaper {
  const p = typeof paper === "string" || paper === null || paper === undefined ? paperSize(paper) : paper;
  return p?.kind === "thermal" ? p : DEFAULT_PAPER;
}

// CSS pixels (96 per inch) of a width in millimetres.
export function mmToCssPx(mm: number): number {
  return (mm * 96) / 25.4;
}
