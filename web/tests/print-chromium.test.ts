// Receipts drawn in chromium: raster lines for other scripts, HTML
// receipts rasterised in the page, and a whole job through the real host to
// the fake printer. The raster bands are saved as PNGs to look at.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NodeHost } from "./node-host";
import { fromBase64 } from "../src/lib/base64";
import { TOO_TALL } from "../src/print/html-raster";
import { artifactPath } from "./artifacts";
import { type Chromium, startChromium } from "./chromium";
import { interpret } from "./escpos-interpreter";
import { FakePrinter } from "./fake-printer";
import { savePng } from "./png";
import { ARABIC_LINE, sampleReceipt, sampleReceiptHtml } from "./print-fixtures";

const PAGE = "/tests/browser/till-page.html";

function bytes(b64: string): Uint8Array {
  const out = fromBase64(b64);
  if (!out) throw new Error("not base64");
  return out;
}

// Columns [first, last] that hold ink in the image.
function inkSpan(image: { width: number; height: number; pixels: Uint8Array }): [number, number] {
  let first = image.width;
  let last = -1;
  for (let y = 0; y < image.height; y++) {
    for (let x = 0; x < image.width; x++) {
      if (image.pixels[y * image.width + x]) {
        first = Math.min(first, x);
        last = Math.max(last, x);
      }
    }
  }
  return [first, last];
}

describe("receipts drawn in chromium", () => {
  let chromium: Chromium;
  let host: NodeHost;
  let page: Page;

  beforeAll(async () => {
    host = new NodeHost();
    chromium = await startChromium();
    page = await chromium.open(PAGE, host);
    await page.waitForFunction(() => document.body.dataset.ready === "true");
  });
  afterAll(async () => {
    await chromium?.close();
    expect(await host.close()).toBe(0);
  });

  it("prints an Arabic line on 80 mm paper as a 576-dot raster and the other lines as text", async () => {
    const printed = bytes(await page.evaluate(() => window.vokarTest.receipt("80mm", true)));
    const printout = interpret(printed, { columns: 48 });
    expect(printout.errors).toEqual([]);
    expect(printout.rasters).toHaveLength(1);
    const line = printout.rasters[0];
    savePng(artifactPath("web-print", "arabic-line-80mm.png"), line);
    expect(line.width).toBe(576);
    // 24-pixel text on a line 1.6 times as high, in one band.
    expect(line.height).toBe(38);
    expect(line.bands).toEqual([38]);
    // Right to left and right-aligned: the ink ends at the right edge.
    const [first, last] = inkSpan(line);
    expect(last).toBeGreaterThan(560);
    expect(first).toBeGreaterThan(200);
    // Everything else is text, the same as without the Arabic line.
    const text = sampleReceipt("80mm").text().split("\n").filter((l) => l !== "");
    expect(printout.text.filter((l) => l !== "")).toEqual(text);
    expect(printout.text).not.toContain(ARABIC_LINE);

    // On 58 mm the line is 384 dots wide; on 76 mm (text only) it is question marks.
    const narrow = interpret(bytes(await page.evaluate(() => window.vokarTest.receipt("58mm", true))), { columns: 32 });
    expect(narrow.rasters.map((r) => r.width)).toEqual([384]);
    const kitchen = interpret(bytes(await page.evaluate(() => window.vokarTest.receipt("76mm", true))), { columns: 40 });
    expect(kitchen.rasters).toEqual([]);
    expect(kitchen.text).toContain("Thank you for your visit");
  });

  it("rasterises an HTML receipt at the printer's dots, once per two minutes", async () => {
    const html = sampleReceiptHtml();
    const first = await page.evaluate((h) => window.vokarTest.htmlJob(h, "80mm", true), html);
    const printout = interpret(bytes(first.bytes));
    expect(printout.errors).toEqual([]);
    expect(printout.text).toEqual([]);
    expect(printout.rasters).toHaveLength(1);
    const image = printout.rasters[0];
    savePng(artifactPath("web-print", "html-receipt-80mm-chromium.png"), image);
    expect(image.width).toBe(576);
    expect(image.bands.every((rows) => rows <= 128)).toBe(true);
    expect(image.height).toBeGreaterThan(400);
    expect(image.height).toBeLessThan(1200);
    // The receipt spans the paper: logo in the middle, amounts at the right edge.
    const [left, right] = inkSpan(image);
    expect(left).toBeLessThan(20);
    expect(right).toBeGreaterThan(540);
    // A raster receipt ends with ESC d 3 and GS V 66 0.
    expect(printout.items.slice(-2)).toEqual([
      { kind: "feed", lines: 3 },
      { kind: "cut", feed: 0 },
    ]);

    const again = await page.evaluate((h) => window.vokarTest.htmlJob(h, "80mm", false), html);
    expect(again.bytes).toBe(first.bytes);
    expect(again.ms).toBeLessThan(first.ms);

    // 58 mm: 384 dots.
    const narrow = interpret(bytes((await page.evaluate((h) => window.vokarTest.htmlJob(h, "58mm", true), html)).bytes));
    savePng(artifactPath("web-print", "html-receipt-58mm-chromium.png"), narrow.rasters[0]);
    expect(narrow.rasters[0].width).toBe(384);
  });

  it("maps fixed-width fonts to one local face and draws a document laid out for narrower paper larger", async () => {
    // The same text in two fixed-width families is drawn identically.
    const mono = (family: string) => `<html><body style="margin:0"><div style="font-family:${family};font-size:14px">Total 12.50 EUR</div></body></html>`;
    const a = await page.evaluate((h) => window.vokarTest.raster(h, "80mm", "80mm"), mono("monospace"));
    const b = await page.evaluate((h) => window.vokarTest.raster(h, "80mm", "80mm"), mono("'Courier New', Courier"));
    expect(a.bytes).toBe(b.bytes);

    // A 58 mm document on an 80 mm printer is laid out at 48 mm and drawn over 576 dots.
    const wide = "<html><body style='margin:0'><div style='width:100%;height:40px;background:#000'></div></body></html>";
    const scaled = interpret(bytes((await page.evaluate((h) => window.vokarTest.raster(h, "58mm", "80mm"), wide)).bytes)).rasters[0];
    expect(scaled.width).toBe(576);
    expect(inkSpan(scaled)).toEqual([0, 575]);
    // 40 CSS px at 576 / (48 mm at 96 dpi) = 3.175 dots per px.
    expect(Math.abs(scaled.height - 127)).toBeLessThanOrEqual(1);
  });

  it("draws a long receipt to its last line", async () => {
    const long = interpret(bytes((await page.evaluate((h) => window.vokarTest.raster(h, "80mm", "80mm"), sampleReceiptHtml({ lines: 160 }))).bytes));
    const image = long.rasters[0];
    expect(image.height).toBeGreaterThan(10_000);
    expect(image.height).toBeLessThanOrEqual(16_000);
    // The thank-you line at the foot is drawn: ink in the last 60 rows.
    const foot = image.pixels.subarray((image.height - 60) * image.width);
    expect(foot.some((p) => p === 1)).toBe(true);
    savePng(artifactPath("web-print", "html-receipt-long-chromium.png"), image);
  });

  it("refuses a drawing taller than 16,000 dots and runs none of the document's scripts", async () => {
    const tall = "<html><body><div style='height:8000px'>long</div></body></html>";
    expect(await page.evaluate((h) => window.vokarTest.rasterError(h), tall)).toBe(TOO_TALL);
    const scripted = "<html><body><p>x</p><script>parent.document.title = 'owned';</script><img src=x onerror=\"parent.document.title='owned'\"></body></html>";
    expect(await page.evaluate((h) => window.vokarTest.rasterError(h), scripted)).toBeNull();
    expect(await page.title()).toBe("Till test page");
  });

  it("gives the print dialog the document without running its scripts", async () => {
    const html = "<p>Order 7</p><img src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' onerror=\"parent.document.title='owned'\"><script>parent.document.title='owned'</script>";
    const seen = await page.evaluate((h) => window.vokarTest.dialogDocument(h, "Kitchen"), html);
    expect(seen).toMatchObject({ title: "Kitchen", text: "Order 7" });
    expect(await page.title()).toBe("Till test page");
  });

  it("prints an HTML receipt job through print_raw to the fake printer", async () => {
    const printer = await FakePrinter.start();
    try {
      const html = sampleReceiptHtml();
      const run = await page.evaluate(
        ([h, port]) =>
          window.vokarTest.print({ role: "receipt", html: h, openDrawer: true, copies: 2 }, { route: "desktop-tcp", host: "127.0.0.1", port, openDrawer: true }),
        [html, printer.port] as const,
      );
      expect(run.event).toEqual({ role: "receipt", outcome: "printed", route: "desktop-tcp", mode: "raster", error: null });
      expect(run.windowEvents).toEqual([run.event]);
      await printer.waitFor(1, 2);
      const got = printer.received();
      const printout = interpret(got);
      expect(printout.errors).toEqual([]);
      // Two copies, each a raster receipt with the drawer pulse.
      expect(printout.rasters).toHaveLength(2);
      expect(printout.items.filter((p) => p.kind === "pulse")).toHaveLength(2);
      expect(printout.rasters[0].pixels).toEqual(printout.rasters[1].pixels);
      savePng(artifactPath("web-print", "html-receipt-job.png"), printout.rasters[0]);
    } finally {
      await printer.close();
    }
  });
});
