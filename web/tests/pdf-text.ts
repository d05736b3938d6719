// The text a PDF shows, read back with pdf-lib: each page's content
// streams decoded, and the strings its text operators write (hex or
// literal, in the standard fonts' WinAnsi encoding), one item per string.
import iconv from "iconv-lite";
import { PDFArray, PDFDocument, PDFRawStream, decodePDFRawStream } from "pdf-lib";

function strings(content: string): string[] {
  const out: string[] = [];
  for (const m of content.matchAll(/<([0-9A-Fa-f]*)>\s*Tj|\(((?:\\.|[^\\)])*)\)\s*Tj/g)) {
    if (m[1] !== undefined) {
      const bytes = new Uint8Array(m[1].length / 2);
      for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(m[1].slice(i * 2, i * 2 + 2), 16);
      out.push(iconv.decode(Buffer.from(bytes), "win1252"));
    } else {
      out.push(m[2].replace(/\\(.)/g, "$1"));
    }
  }
  return out;
}

export async function pdfText(bytes: Uint8Array): Promise<{ pages: number; title: string | undefined; items: string[] }> {
  const doc = await PDFDocument.load(bytes);
  const items: string[] = [];
  for (const page of doc.getPages()) {
    const contents = page.node.Contents();
    const streams = contents instanceof PDFArray ? contents.asArray().map((r) => doc.context.lookup(r)) : [contents];
    for (const s of streams) {
      if (s instanceof PDFRawStream) items.push(...strings(new TextDecoder("latin1").decode(decodePDFRawStream(s).decode())));
    }
  }
  return { pages: doc.getPageCount(), title: doc.getTitle(), items };
}
