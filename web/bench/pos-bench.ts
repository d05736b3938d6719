// The point-of-sale screens' three speed goals with a catalogue of 10,000
// products, in one run (bench/web_pos_bench; the release host for figures
// that mean something):
//
//   search          a keystroke in the sell screen's search to the next
//                   repaint, in the desktop shell's WebKitGTK view, names
//                   with accents found without them (goal: p95 under 20 ms)
//   complete sale   recording a paid sale (order, queue entry, counters and
//                   the cart, one store transaction over the host) plus its
//                   receipt bytes in the printer's character set (PC858),
//                   amounts in euros (goal: p95 under 5 ms; the receipt
//                   bytes alone are reported too)
//   cold start      process start to the sell screen ready, the catalogue
//                   and a cart in the store (goal: under 1.0 s); also the
//                   part from the page's first script to ready
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "../tests/node-host";
import { addProduct, cartTotals, emptyCart } from "../src/pos/shared/cart";
import { CatalogueIndex, loadCatalogue, saveCatalogue } from "../src/pos/catalogue/catalogue";
import { importCsv } from "../src/pos/catalogue/catalogue-import";
import { completeSale } from "../src/pos/shared/order";
import { addTender, newPayment } from "../src/pos/shared/payment";
import { receiptJob } from "../src/pos/shared/receipt";
import { loadCodePage } from "../src/print/code-page";
import { thermalPaper } from "../src/print/paper";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { DesktopApp } from "../tests/desktop-shell";

const PRODUCTS = 10_000;
const SALES = Number(process.env.BENCH_SALES ?? 200);
const STARTS = Number(process.env.BENCH_STARTS ?? 5);
// Names as the catalogue writes them, and as the cashier types them.
const NAMES = ["Espresso", "Café crème", "Bagel", "Muffin", "Salade niçoise", "Burger", "Nouilles sautées", "Jus d'orange", "Eau gazeuse", "Éclair", "Sandwich", "Crème brûlée"];
const WORDS = ["espresso", "cafe creme", "bagel", "muffin", "salade nicoise", "burger", "nouilles", "jus", "eau", "eclair", "sandwich", "creme brulee"];

export function catalogueCsv(): string {
  const rows = ["name,price,category,barcode,tax,unit,station"];
  for (let i = 0; i < PRODUCTS; i++) {
    const name = NAMES[i % NAMES.length];
    rows.push(`"${name} ${i}",${(1 + (i % 50) + (i % 100) / 100).toFixed(2)},Group ${i % 20},${4_000_000 + i},${i % 3 === 0 ? "20" : "10"},,`);
  }
  return `${rows.join("\n")}\n`;
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

const ms = (v: number) => `${v.toFixed(1)} ms`;

async function saleFigures(): Promise<{ sales: number[]; receipts: number[] }> {
  const host = new NodeHost({ callTimeoutMs: 120_000 });
  try {
    const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: null, deviceId: "bench", oldDatabase: null });
    await saveCatalogue(store, importCsv(catalogueCsv()));
    const index = new CatalogueIndex(await loadCatalogue(store));
    const till = { shopId: "s1", branchId: "b1", tag: "T1", sessionKey: null, cashier: null };
    const mode = { inclusive: true };
    const times: number[] = [];
    const receipts: number[] = [];
    const codePage = await loadCodePage("cp858");
    const paper = thermalPaper("80mm");
    const shop = { name: "Boulangerie Léa - Café", address: "12 rue de l'Église\n75011 Paris", vatNumber: "FR 12 345678901", footer: "Merci et à bientôt !", currency: "EUR", locale: "fr-FR" };
    for (let n = 0; n < SALES; n++) {
      let cart = emptyCart("sale:s1:T1", "s1", new Date().toISOString());
      for (let k = 0; k < 3; k++) cart = addProduct(cart, index.forSale(index.barcode(String(4_000_000 + ((n * 7 + k * 131) % PRODUCTS)))!), `l${k}`, cart.updatedAt);
      const paid = addTender(newPayment(cartTotals(cart, mode).total), "cash", "500.00");
      if (!paid.ok) throw new Error(paid.sentence);
      const start = performance.now();
      const { order } = await completeSale(store, cart, paid.payment, till, mode, new Date().toISOString());
      const written = performance.now();
      const job = receiptJob(order, shop, "80mm");
      const bytes = await job.fallback!({ paper, codePage, painter: null, drawer: true });
      if (!bytes?.length) throw new Error("no receipt bytes");
      const end = performance.now();
      times.push(end - start);
      receipts.push(end - written);
    }
    return { sales: times, receipts };
  } finally {
    await host.close();
  }
}

async function desktopFigures(): Promise<{ search: number[]; starts: number[]; pageParts: number[] }> {
  const dataDir = mkdtempSync(join(tmpdir(), "vokar-pos-bench-"));
  try {
    let app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir } });
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    await app.js(`const input = document.getElementById("catalogue-file");
      const files = new DataTransfer();
      files.items.add(new File([${JSON.stringify(catalogueCsv())}], "catalogue.csv", { type: "text/csv" }));
      input.files = files.files;
      input.dispatchEvent(new Event("change"));
      return null;`);
    await app.waitFor(`!!document.querySelector(".import-confirm")`, "main", 120_000);
    await app.js(`document.querySelector(".import-confirm").click(); return null;`);
    await app.waitFor(`document.querySelector(".import-result").textContent.includes("imported")`, "main", 120_000);
    // A cart in the store as well, as a till restarted mid-sale has.
    await app.js(`document.querySelector('[data-screen="sell"]').click();
      for (const code of ["4000001", "4000002", "4000003"]) {
        const s = document.getElementById("sell-search"); s.value = code;
        s.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      }
      return null;`);
    // Keystrokes: words typed letter by letter, cleared between them.
    const search = await app.js<number[]>(
      `const s = document.getElementById("sell-search");
       // The next paint: the frame's callbacks run, the frame paints, then
       // the task queued from the callback runs.
       const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
       const times = [];
       for (const word of ${JSON.stringify([...WORDS, "group 7", "99", "creme 12"])}) {
         for (let i = 1; i <= word.length; i++) {
           const t = performance.now();
           s.value = word.slice(0, i);
           s.dispatchEvent(new Event("input"));
           await frame();
           times.push(performance.now() - t);
         }
         s.value = ""; s.dispatchEvent(new Event("input")); await frame();
       }
       return times;`,
      "main",
      120_000,
    );
    await new Promise((r) => setTimeout(r, 1500)); // the cart saves settle
    await app.close();
    const starts: number[] = [];
    const pageParts: number[] = [];
    for (let i = 0; i < STARTS; i++) {
      const t0 = Date.now();
      app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir } });
      await app.waitFor("document.body.dataset.ready === 'true'", "main", 60_000);
      const readyAt = Number(await app.js<string>("return document.body.dataset.readyAt;"));
      pageParts.push(Number(await app.js<string>("return document.body.dataset.readyMs;")));
      const lines = await app.js<number>("return document.querySelectorAll('.cart-line').length;");
      if (lines !== 3) throw new Error(`the cart came back with ${lines} lines`);
      starts.push(readyAt - t0);
      await app.close();
    }
    return { search, starts, pageParts };
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}

async function main(): Promise<void> {
  const { sales, receipts } = await saleFigures();
  const { search, starts, pageParts } = await desktopFigures();
  console.log(`catalogue: ${PRODUCTS} products`);
  console.log(`search keystroke to repaint   p50 ${ms(percentile(search, 50))}  p95 ${ms(percentile(search, 95))}  (${search.length} keystrokes, accents folded; goal p95 < 20 ms)`);
  console.log(`complete sale + receipt bytes p50 ${ms(percentile(sales, 50))}  p95 ${ms(percentile(sales, 95))}  (${sales.length} sales, PC858; goal p95 < 5 ms)`);
  console.log(`  of which the receipt bytes    p50 ${ms(percentile(receipts, 50))}  p95 ${ms(percentile(receipts, 95))}`);
  console.log(`cold start to sell ready      p50 ${ms(percentile(starts, 50))}  max ${ms(Math.max(...starts))}  (${starts.length} starts; goal < 1000 ms)`);
  console.log(`  of which page script to ready p50 ${ms(percentile(pageParts, 50))}  max ${ms(Math.max(...pageParts))}`);
}

main().then(
  () => process.exit(0),
  (error: unknown) => {
    console.error(error);
    process.exit(1);
  },
);
