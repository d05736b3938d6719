// The print service as a page uses it: the page's host bridge, its HTML
// renderer and canvas, and the system print dialog through a hidden frame.
// DOM only here and in html-raster.ts.
import { hasHost, pageHost } from "../host/bridge";
import { htmlToEscPos, settleImages, writeInert } from "./html-raster";
import { canvasPainter } from "./line-painter";
import type { PrintDeps, PrintDocument, PrintJob } from "./print-service";
import type { PrinterConfig } from "./routes";

const DIALOG_LOAD_LIMIT_MS = 10_000;
const NOT_PREPARED = "The document could not be prepared for printing.";

export interface DialogOptions {
  // Opens the system print dialog for the frame's window (tests look at
  // the window instead).
  print?: (frame: Window) => void;
}

// Shows the system print dialog for a document: its HTML (or its PDF) in a
// hidden frame whose window prints; resolves when the dialog has closed.
// The HTML is moved into an empty frame of this origin with nothing of it
// running; the frame may open the dialog but runs no scripts.
export async function printWithDialog(doc: PrintDocument, options: DialogOptions = {}): Promise<void> {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0;visibility:hidden";
  let url: string | null = null;
  let loaded: Promise<void> = Promise.resolve();
  if (doc.html) {
    frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  } else if (doc.pdf) {
    url = URL.createObjectURL(new Blob([doc.pdf as Uint8Array<ArrayBuffer>], { type: "application/pdf" }));
    loaded = new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(NOT_PREPARED)), DIALOG_LOAD_LIMIT_MS);
      frame.addEventListener(
        "load",
        () => {
          clearTimeout(timer);
          resolve();
        },
        { once: true },
      );
    });
    frame.src = url;
  } else {
    return;
  }
  document.body.appendChild(frame);
  try {
    if (doc.html) {
      const inner = frame.contentDocument;
      if (!inner) throw new Error(NOT_PREPARED);
      writeInert(inner, doc.html);
      if (doc.title && !inner.title) inner.title = doc.title;
      // Images that do not load in time print as they are.
      await Promise.race([settleImages(inner), new Promise((r) => setTimeout(r, DIALOG_LOAD_LIMIT_MS))]);
    }
    await loaded;
    const win = frame.contentWindow;
    if (!win) throw new Error(NOT_PREPARED);
    if (options.print) options.print(win);
    else {
      win.focus();
      win.print();
    }
  } finally {
    frame.remove();
    if (url) URL.revokeObjectURL(url);
  }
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
