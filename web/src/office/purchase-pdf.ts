// A purchase order as a PDF (A4, Helvetica), drawn with pdf-lib from the
// sheet the printed page shows. Loaded only when an order is downloaded, so
// the library stays out of every other page. No DOM.
import { PDFDocument, type PDFFont, type PDFPage, StandardFonts, rgb } from "pdf-lib";
import type { PurchaseSheet } from "./purchase-order";

const A4: [number, number] = [595.28, 841.89];
const MARGIN = 48;
const SIZE = 10;
const ROW = 16;
// Left edge of each column; the numbers are set flush right against the next.
const COLUMNS = [MARGIN, 200, 258, 338, 418, 478, 555];

// The text as the font can write it: the narrow and no-break spaces that
// number formats use become plain ones, any other character the font lacks
// a "?".
export function writable(text: string, font: PDFFont): string {
  const known = new Set(font.getCharacterSet());
  return [...text.replace(/[\u00a0\u202f\u2009]/g, " ")].map((c) => (known.has(c.codePointAt(0)!) ? c : "?")).join("");
}

function clip(text: string, font: PDFFont, width: number): string {
  if (font.widthOfTextAtSize(text, SIZE) <= width) return text;
  let t = text;
  while (t.length > 1 && font.widthOfTextAtSize(`${t}…`, SIZE) > width) t = t.slice(0, -1);
  return `${t}…`;
}

export async function purchaseOrderPdf(sheet: PurchaseSheet): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.setTitle(sheet.title);
  doc.setCreator("VokarStand back office");
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  let page: PDFPage = doc.addPage(A4);
  let y = A4[1] - MARGIN;
  const text = (t: string, x: number, f = font, size = SIZE, right = false) => {
    const s = writable(t, f);
    page.drawText(s, { x: right ? x - f.widthOfTextAtSize(s, size) : x, y, size, font: f, color: rgb(0, 0, 0) });
  };
  const row = (cells: string[], f: PDFFont) => {
    cells.forEach((c, i) => {
      if (i === 0) text(clip(writable(c, f), f, COLUMNS[1] - COLUMNS[0] - 8), COLUMNS[0], f);
      else text(c, COLUMNS[i + 1] - 8, f, SIZE, true);
    });
    page.drawLine({ start: { x: MARGIN, y: y - 4 }, end: { x: A4[0] - MARGIN, y: y - 4 }, thickness: 0.5, color: rgb(0.75, 0.75, 0.75) });
    y -= ROW;
  };
  text(sheet.title, MARGIN, bold, 18);
  y -= 28;
  for (const fact of sheet.facts) {
    text(fact, MARGIN);
    y -= ROW;
  }
  y -= 8;
  row(sheet.head, bold);
  for (const cells of sheet.rows) {
    if (y < MARGIN + ROW * 2) {
      page = doc.addPage(A4);
      y = A4[1] - MARGIN;
      row(sheet.head, bold);
    }
    row(cells, font);
  }
  y -= 6;
  text(sheet.total, COLUMNS[4] - 8, bold, SIZE, true);
  return doc.save();
}
