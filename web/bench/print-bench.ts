// Receipt encoding and printing, measured side by side:
//   1. a 60-line text receipt from the receipt writer, and as plain text
//      (goal: under 2 ms);
//   2. an 80 mm HTML receipt rasterised in the desktop host's WebKitGTK view,
//      fresh and from the cache (goals: p50 under 150 ms, cached under 5 ms),
//      beside the same in chromium;
//   3. a receipt job through printJob against print_raw of the same bytes,
//      each to the fake printer over TCP, in the desktop host's page
//      (goal: at most 1.2x).
// Run on a private display: tests/platform/shell/with_display.sh single npx vite-node
// bench/print-bench.ts (bench/run_all does), with VOKARSTAND_BIN set.
import { rmSync } from "node:fs";
import { toBase64 } from "../src/lib/base64";
import { encodeText } from "../src/print/text";
import { thermalPaper } from "../src/print/paper";
import { startChromium } from "../tests/chromium";
import { DesktopApp, buildTestPages } from "../tests/desktop-shell";
import { FakePrinter } from "../tests/fake-printer";
import { longReceipt, sampleReceipt, sampleReceiptHtml } from "../tests/print-fixtures";

const TILL = "tests/browser/till-page.html";

function quantiles(ms: number[]): { p50: number; p90: number } {
  const s = [...ms].sort((a, b) => a - b);
  return { p50: s[Math.floor(s.length / 2)], p90: s[Math.min(s.length - 1, Math.floor(s.length * 0.9))] };
}

function row(name: string, ms: number[], goal = ""): void {
  const { p50, p90 } = quantiles(ms);
  console.log(`${name.padEnd(44)} p50 ${p50.toFixed(3).padStart(9)} ms   p90 ${p90.toFixed(3).padStart(9)} ms   n=${ms.length}${goal ? `   goal ${goal}` : ""}`);
}

function timed(n: number, work: () => void): number[] {
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    work();
    out.push(performance.now() - t);
  }
  return out;
}

// 1. Encoding.
const paper = thermalPaper("80mm");
const receiptText = longReceipt("80mm", 60).text();
timed(200, () => longReceipt("80mm", 60).bytes()); // warm up
console.log("== encoding a 60-line receipt (Node)");
row("receipt writer, 60 lines, 80 mm", timed(1000, () => longReceipt("80mm", 60).bytes()), "< 2 ms");
row("plain text, the same 60 lines", timed(1000, () => encodeText(receiptText, paper, {})), "< 2 ms");

// 2. and 3. In the desktop host and in chromium.
const html = sampleReceiptHtml();
const pages = await buildTestPages([TILL]);
const app = new DesktopApp({ pagesDir: pages, mainPage: `test/${TILL}` });
const printer = await FakePrinter.start();
try {
  await app.waitLoaded("main");
  await app.waitFor("window.vokarTest && document.body.dataset.ready === 'true'");
  // WebKit's clock in the page counts whole milliseconds: the cached case
  // is timed over a batch of calls.
  const runs = 15;
  const batch = 20;
  const fresh: number[] = [];
  const cached: number[] = [];
  for (let i = 0; i < runs + 2; i++) {
    const a = await app.js<{ ms: number }>(`return await window.vokarTest.htmlJob(${JSON.stringify(html)}, "80mm", true);`);
    const b = await app.js<number>(
      `const t = performance.now();
       for (let i = 0; i < ${batch}; i++) await window.vokarTest.htmlJob(${JSON.stringify(html)}, "80mm", false);
       return (performance.now() - t) / ${batch};`,
    );
    if (i >= 2) {
      fresh.push(a.ms);
      cached.push(b);
    }
  }
  const chromium = await startChromium();
  const chromiumFresh: number[] = [];
  try {
    const page = await chromium.open(`/${TILL}`);
    await page.waitForFunction(() => document.body.dataset.ready === "true");
    for (let i = 0; i < runs + 2; i++) {
      const a = await page.evaluate((h) => window.vokarTest.htmlJob(h, "80mm", true), html);
      if (i >= 2) chromiumFresh.push(a.ms);
    }
  } finally {
    await chromium.close();
  }
  console.log("== rasterising an 80 mm HTML receipt");
  row("WebKitGTK (desktop host), fresh", fresh, "p50 < 150 ms");
  row(`WebKitGTK (desktop host), cached (batches of ${batch})`, cached, "< 5 ms");
  row("chromium (headless), fresh", chromiumFresh);

  // 3. printJob against print_raw, alternating, same bytes, same printer.
  const bytes = toBase64(sampleReceipt("80mm").bytes());
  const target = JSON.stringify({ route: "desktop-tcp", host: "127.0.0.1", port: printer.port });
  const job: number[] = [];
  const raw: number[] = [];
  const size = sampleReceipt("80mm").bytes().length;
  let expected = 0;
  let closed = 0;
  // Batches of sends, alternating, each timed in the page.
  const sends = 10;
  for (let i = 0; i < 22; i++) {
    const viaJob = await app.js<number>(
      `const b = Uint8Array.from(atob(${JSON.stringify(bytes)}), (c) => c.charCodeAt(0));
       const t = performance.now();
       for (let i = 0; i < ${sends}; i++) {
         const run = await window.vokarTest.print({ role: "receipt", escpos: b }, ${target}, false);
         if (run.event.outcome !== "printed") throw new Error(JSON.stringify(run.event));
       }
       return (performance.now() - t) / ${sends};`,
    );
    const viaRaw = await app.js<number>(
      `const t = performance.now();
       for (let i = 0; i < ${sends}; i++) await window.vokarTest.printRaw(${target}, ${JSON.stringify(bytes)});
       return (performance.now() - t) / ${sends};`,
    );
    expected += 2 * sends * size;
    closed += 2 * sends;
    await printer.waitFor(expected, closed);
    if (i >= 2) {
      job.push(viaJob);
      raw.push(viaRaw);
    }
  }
  console.log(`== a ${size}-byte receipt to the fake printer over TCP (desktop host page)`);
  row(`printJob, escpos job (batches of ${sends})`, job);
  row(`print_raw of the same bytes (batches of ${sends})`, raw);
  console.log(`ratio printJob / print_raw (p50): ${(quantiles(job).p50 / quantiles(raw).p50).toFixed(2)}x   goal <= 1.2x`);
} finally {
  await printer.close();
  await app.close();
  rmSync(pages, { recursive: true, force: true });
}
