// A till window for tests and benchmarks, in chromium (served by Vite) and
// in the desktop host's web view (built into a test bundle): the print
// module and the customer display feed, driven through window.vokarTest.
import { hasHost, pageHost } from "../../src/host/bridge";
import { toBase64 } from "../../src/lib/base64";
import { DisplayFeed } from "../../src/display/feed";
import { openCustomerDisplay } from "../../src/display/open-display";
import { pageChannel, pageStorage } from "../../src/display/shared";
import type { SaleInput, ShopInfo } from "../../src/display/snapshot";
import { clearRasterCache, htmlToEscPos, rasterizeHtml } from "../../src/print/html-raster";
import { canvasPainter } from "../../src/print/line-painter";
import { pagePrintDeps, printWithDialog } from "../../src/print/page-deps";
import { thermalPaper } from "../../src/print/paper";
import { type PrintJob, type PrintJobEvent, type PrintNotice, printJob } from "../../src/print/print-service";
import { rasterToEscPos } from "../../src/print/raster";
import type { PrinterConfig } from "../../src/print/routes";
import { sampleReceipt } from "../print-fixtures";

export interface JobRun {
  event: PrintJobEvent;
  notices: string[];
  windowEvents: PrintJobEvent[];
  dialogs: number;
  ms: number;
}

const feed = new DisplayFeed({ storage: pageStorage(), channel: pageChannel() });
feed.listenTo(window);
feed.start();

const api = {
  hasHost: () => hasHost(),
  receipt(paper: string, arabic: boolean): string {
    return toBase64(sampleReceipt(paper, { painter: canvasPainter(), arabic }).bytes());
  },
  async raster(html: string, layout: string, printer: string): Promise<{ bytes: string; ms: number }> {
    const started = performance.now();
    const image = await rasterizeHtml(html, { layout: thermalPaper(layout), dots: thermalPaper(printer).dots });
    const ms = performance.now() - started;
    return { bytes: toBase64(rasterToEscPos(image)), ms };
  },
  // One HTML receipt job through the renderer's cache; the time it took.
  async htmlJob(html: string, paper: string, clear: boolean): Promise<{ bytes: string; ms: number }> {
    if (clear) clearRasterCache();
    const p = thermalPaper(paper);
    const started = performance.now();
    const bytes = await htmlToEscPos(html, { layout: p, printer: p });
    return { bytes: toBase64(bytes), ms: performance.now() - started };
  },
  async rasterError(html: string): Promise<string | null> {
    try {
      await rasterizeHtml(html, { layout: thermalPaper("80mm"), dots: 576 });
      return null;
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
  },
  async print(job: PrintJob, printer: PrinterConfig | "dialog", withDialog = true): Promise<JobRun> {
    const notices: string[] = [];
    const windowEvents: PrintJobEvent[] = [];
    let dialogs = 0;
    const onEvent = (e: Event) => windowEvents.push((e as CustomEvent<PrintJobEvent>).detail);
    window.addEventListener("vokar:print-job", onEvent);
    const deps = pagePrintDeps({ resolve: () => printer, notify: (n: PrintNotice) => notices.push(n.text) });
    if (withDialog) {
      deps.dialog = () => {
        dialogs += 1;
        return Promise.resolve();
      };
    } else {
      deps.dialog = null;
    }
    const started = performance.now();
    const event = await printJob(job, deps);
    const ms = performance.now() - started;
    window.removeEventListener("vokar:print-job", onEvent);
    return { event, notices, windowEvents, dialogs, ms };
  },
  // What the print dialog would print: the frame's title and text, and
  // whether it holds the document's images.
  async dialogDocument(html: string, title: string): Promise<{ title: string; text: string; images: number }> {
    let seen = { title: "", text: "", images: 0 };
    await printWithDialog(
      { html, title },
      {
        print: (win) => {
          const doc = win.document;
          seen = { title: doc.title, text: doc.body.innerText.replace(/\s+/g, " ").trim(), images: Array.from(doc.images).filter((i) => i.naturalWidth > 0).length };
        },
      },
    );
    return seen;
  },
  // Raw print_raw of bytes, for the same measurement without the service.
  async printRaw(printer: PrinterConfig, b64: string): Promise<number> {
    const started = performance.now();
    await pageHost.invoke("print_raw", { target: { kind: "tcp", host: printer.host!, port: printer.port! }, data_b64: b64 });
    return performance.now() - started;
  },
  display: {
    setShop: (shop: ShopInfo) => feed.setShop(shop),
    setSale: (sale: SaleInput | null) => feed.setSale(sale),
    cfd: (detail: unknown) => window.dispatchEvent(new CustomEvent("vokar:cfd", { detail })),
    published: () => feed.published,
    open: () => openCustomerDisplay({ host: hasHost() ? pageHost : null, openWindow: (u, n, f) => window.open(u, n, f) }),
  },
};

declare global {
  interface Window {
    vokarTest: typeof api;
  }
}

window.vokarTest = api;
document.body.dataset.ready = "true";
if (hasHost()) void pageHost.invoke("app_window_ready", { background: "#ffffff" }).catch(() => undefined);
