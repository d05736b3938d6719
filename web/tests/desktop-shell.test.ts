// The print module and the customer display in the real desktop shell
// (WebKitGTK). Runs only on a test display (tests/platform/shell/with_display.sh sets
// VOKAR_TEST_MONITORS); the customer display part needs its two monitors.
// Screenshots and rasters go to <build>/test-artifacts/web-print.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fromBase64 } from "../src/lib/base64";
import { artifactPath } from "./artifacts";
import { type Chromium, startChromium } from "./chromium";
import { DesktopApp, buildTestPages } from "./desktop-shell";
import { type RasterImage, interpret } from "./escpos-interpreter";
import { savePng } from "./png";
import { SHOP, sampleReceiptHtml, sampleSale } from "./print-fixtures";

const monitors = Number(process.env.VOKAR_TEST_MONITORS ?? "0");
const TILL_PAGE = "tests/browser/till-page.html";

function raster(b64: string): RasterImage {
  const printout = interpret(fromBase64(b64)!);
  expect(printout.errors).toEqual([]);
  expect(printout.rasters).toHaveLength(1);
  return printout.rasters[0];
}

// Rows that hold ink, as runs [top, bottom): the lines of the receipt.
function inkRuns(image: RasterImage): [number, number][] {
  const runs: [number, number][] = [];
  let start = -1;
  for (let y = 0; y <= image.height; y++) {
    let ink = false;
    if (y < image.height) for (let x = 0; x < image.width && !ink; x++) ink = image.pixels[y * image.width + x] === 1;
    if (ink && start < 0) start = y;
    if (!ink && start >= 0) {
      runs.push([start, y]);
      start = -1;
    }
  }
  return runs;
}

// Share of inked pixels that differ, each pixel allowed to match within one dot.
function difference(a: RasterImage, b: RasterImage): { share: number; diff: RasterImage } {
  const width = Math.min(a.width, b.width);
  const height = Math.min(a.height, b.height);
  const at = (img: RasterImage, x: number, y: number) => (x >= 0 && y >= 0 && x < img.width && y < img.height ? img.pixels[y * img.width + x] : 0);
  const near = (img: RasterImage, x: number, y: number) => {
    for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) if (at(img, x + dx, y + dy)) return true;
    return false;
  };
  const pixels = new Uint8Array(width * height);
  let ink = 0;
  let differing = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const pa = at(a, x, y);
      const pb = at(b, x, y);
      if (!pa && !pb) continue;
      ink++;
      if ((pa && !near(b, x, y)) || (pb && !near(a, x, y))) {
        differing++;
        pixels[y * width + x] = 1;
      }
    }
  }
  return { share: ink === 0 ? 0 : differing / ink, diff: { kind: "raster", width, height, pixels, bands: [], align: "left" } };
}

describe.skipIf(monitors === 0)("the desktop shell", () => {
  let pages: string;
  let app: DesktopApp;

  beforeAll(async () => {
    pages = await buildTestPages([TILL_PAGE]);
    app = new DesktopApp({ pagesDir: pages, mainPage: `test/${TILL_PAGE}` });
    await app.waitLoaded("main");
    await app.waitFor("window.vokarTest && document.body.dataset.ready === 'true'");
  }, 120_000);

  afterAll(async () => {
    const code = await app?.close();
    rmSync(pages, { recursive: true, force: true });
    expect(code).toBe(0);
  });

  it("rasterises an HTML receipt in WebKitGTK as chromium does", async () => {
    const html = sampleReceiptHtml();
    const webkit = await app.js<{ bytes: string; ms: number }>(`return await window.vokarTest.raster(${JSON.stringify(html)}, "80mm", "80mm");`);
    let chromium: Chromium | null = null;
    let other: { bytes: string; ms: number };
    try {
      chromium = await startChromium();
      const page = await chromium.open(`/${TILL_PAGE}`);
      await page.waitForFunction(() => document.body.dataset.ready === "true");
      other = await page.evaluate((h) => window.vokarTest.raster(h, "80mm", "80mm"), html);
    } finally {
      await chromium?.close();
    }
    const a = raster(webkit.bytes);
    const b = raster(other.bytes);
    const { share, diff } = difference(a, b);
    savePng(artifactPath("web-print", "html-receipt-80mm-webkit.png"), a);
    savePng(artifactPath("web-print", "html-receipt-80mm-chromium-for-webkit.png"), b);
    savePng(artifactPath("web-print", "html-receipt-80mm-difference.png"), diff);
    expect(a.width).toBe(576);
    expect(b.width).toBe(576);
    // The same lines at the same heights (within two dots), and the same ink.
    expect(Math.abs(a.height - b.height)).toBeLessThanOrEqual(4);
    const ra = inkRuns(a);
    const rb = inkRuns(b);
    expect(ra.length).toBe(rb.length);
    ra.forEach(([top, bottom], i) => {
      expect(Math.abs(top - rb[i][0]), `line ${i} top`).toBeLessThanOrEqual(2);
      expect(Math.abs(bottom - rb[i][1]), `line ${i} bottom`).toBeLessThanOrEqual(2);
    });
    expect(share).toBeLessThan(0.05);
  });

  it("draws a long HTML receipt to its last line in WebKitGTK", async () => {
    const html = sampleReceiptHtml({ lines: 160 });
    const got = await app.js<{ bytes: string }>(`return await window.vokarTest.raster(${JSON.stringify(html)}, "80mm", "80mm");`);
    const image = raster(got.bytes);
    expect(image.height).toBeGreaterThan(10_000);
    expect(image.pixels.subarray((image.height - 60) * image.width).some((p) => p === 1)).toBe(true);
    savePng(artifactPath("web-print", "html-receipt-long-webkit.png"), image);
  });

  it("prepares an HTML receipt for the print dialog under the host's content security policy", async () => {
    const html = sampleReceiptHtml().replace("</body>", "<script>document.title = 'ran';</script></body>");
    const seen = await app.js<{ title: string; text: string; images: number }>(
      `return await window.vokarTest.dialogDocument(${JSON.stringify(html)}, "Receipt");`,
    );
    expect(seen.title).toBe("Receipt 1042");
    expect(seen.text).toContain("TOTAL 30.85");
    expect(seen.text).toContain("Thank you for your visit!");
    expect(seen.images).toBe(1);
  });

  it.skipIf(monitors !== 2)("feeds the customer display on the second monitor through a sale, payment and thank-you", async () => {
    const shot = (name: string) => app.screenshot(artifactPath("web-print", `customer-display-${name}.png`));
    const opened = await app.js<{ via: string; result: { onSecondScreen: boolean; alreadyOpen: boolean } }>(
      "return await window.vokarTest.display.open();",
    );
    expect(opened).toEqual({ via: "host", result: { onSecondScreen: true, alreadyOpen: false } });
    await app.waitLoaded("customer-display");
    await app.waitFor("document.body.dataset.ready === 'true'", "customer-display");
    const state = await app.state();
    const display = state.windows.find((w) => w.label === "customer-display")!;
    expect(display).toMatchObject({ monitor: 1 });
    // Full screen on the 1024x768 monitor (the window manager settles it).
    for (let i = 0; i < 50 && !(await app.window("customer-display"))!.fullscreen; i++) await new Promise((r) => setTimeout(r, 100));
    expect(await app.window("customer-display")).toMatchObject({ fullscreen: true, x: 1280, y: 0, width: 1024, height: 768 });
    await app.waitFor("document.body.dataset.phase === 'idle'", "customer-display");
    await shot("1-idle");

    // A sale in the main window.
    await app.js(`window.vokarTest.display.setShop(${JSON.stringify(SHOP)}); window.vokarTest.display.setSale(${JSON.stringify(sampleSale())}); return null;`);
    await app.waitFor("document.body.dataset.phase === 'items'", "customer-display");
    const lines = await app.js<string[]>("return [...document.querySelectorAll('.cfd-line-name')].map((e) => e.textContent);", "customer-display");
    expect(lines).toEqual(sampleSale().lines.map((l) => l.name));
    expect(await app.js("return document.querySelector('.cfd-total-row.grand .cfd-amount').textContent;", "customer-display")).toBe("30.85");
    // Readable from two metres: large type, nothing cut off at 1024x768.
    const sizes = await app.js<{ name: number; total: number; overflow: boolean }>(
      `const px = (s) => parseFloat(getComputedStyle(document.querySelector(s)).fontSize);
       return { name: px('.cfd-line-name'), total: px('.cfd-total-row.grand'), overflow: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth };`,
      "customer-display",
    );
    expect(sizes.name).toBeGreaterThanOrEqual(28);
    expect(sizes.total).toBeGreaterThanOrEqual(48);
    expect(sizes.overflow).toBe(false);
    await shot("2-sale");

    // Payment.
    await app.js(`window.vokarTest.display.cfd({ phase: "payment", method: "Card", tipPresets: ["1.00", "2.00"] }); return null;`);
    await app.waitFor("document.body.dataset.phase === 'payment'", "customer-display");
    expect(await app.js("return document.querySelector('.cfd-pay-amount').textContent;", "customer-display")).toBe("30.85");
    await shot("3-payment");

    // Thank-you with the change for 9 s, then back to the idle screen.
    await app.js(`window.vokarTest.display.cfd({ phase: "thanks", total: "30.85", tendered: "40.00", change: "9.15", receiptNo: "1042" }); window.vokarTest.display.setSale(null); return null;`);
    await app.waitFor("document.body.dataset.phase === 'thanks'", "customer-display");
    const thanksAt = Date.now();
    expect(await app.js("return document.querySelector('.cfd-change-amount').textContent;", "customer-display")).toBe("9.15");
    await shot("4-thanks");
    await app.waitFor("document.body.dataset.phase === 'idle'", "customer-display", 20_000);
    const held = Date.now() - thanksAt;
    expect(held).toBeGreaterThan(7_000);
    expect(held).toBeLessThan(13_000);
    await shot("5-idle-again");

    // The main window kept the keyboard focus throughout.
    expect((await app.window("main"))!.focused).toBe(true);
  });
});
