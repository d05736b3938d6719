// The print service as a page uses it: the page's host bridge, its HTML
// renderer and canvas, and the system print dialog through a hidden frame.
// DOM only here and in html-raster.ts.
import { hasHost, pageHost } from "../host/bridge";
import { htmlToEscPos } from "./html-raster";
import { canvasPainter } from "./line-painter";
import type { PrintDeps, PrintDocument, PrintJob } from "./print-service";
import type { PrinterConfig } from "./routes";

const DIALOG_LOAD_LIMIT_MS = 10_000;

// Shows the system print dialog for a document: its HTML (or its PDF) in a
// hidden frame whose window prints; resolves when the dialog has closed.
export async function printWithDialog(doc: PrintDocument): Promise<void> {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden";
  let url: string | null = null;
  const loaded = new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("The document could not be prepared for printing.")), DIALOG_LOAD_LIMIT_MS);
    frame.addEventListener(
      "load",
      () => {
        clearTimeout(timer);
        resolve();
      },
      { once: true },
    );
  });
  if (doc.html) {
    frame.srcdoc = doc.title && !/<title>/i.test(doc.html) ? `<title>${escapeHtml(doc.title)}</title>${doc.html}` : doc.html;
  } else if (doc.pdf) {
    url = URL.createObjectURL(new Blob([doc.pdf as Uint8Array<ArrayBuffer>], { type: "application/pdf" }));
    frame.src = url;
  } else {
    return;
  }
  document.body.appendChild(frame);
  try {
    await loaded;
    frame.contentWindow?.focus();
    frame.contentWindow?.print();
  } finally {
    frame.remove();
    if (url) URL.revokeObjectURL(url);
  }
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
}

export interface PageDepsOptions {
  // The printer settings: the printer of a job.
  resolve?: (job: PrintJob) => PrinterConfig | "dialog" | null | undefined;
  notify?: PrintDeps["notify"];
}

export function pagePrintDeps(options: PageDepsOptions = {}): PrintDeps {
  return {
    host: hasHost() ? pageHost : null,
    resolve: options.resolve,
    rasterize: (request) => htmlToEscPos(request.html, request),
    painter: canvasPainter(),
    dialog: printWithDialog,
    notify: options.notify,
  };
}
