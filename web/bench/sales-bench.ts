// The Sales screen's search and the fiscal journal's check over one real
// headless host (VOKARSTAND_BIN; the release build for figures that mean
// something). Run by bench/web_sales_bench.
//
//   search   100,000 stored orders (with their search terms and journal
//            entries); receipt numbers, amounts, products, days and the
//            newest page searched in turn (goal: p95 < 100 ms)
//   verify   the chain of the 100,000 journal entries recomputed and each
//            order's digest compared (goal: < 2 s): as the desktop checks it
//            (the host hashes the stored orders), and, for comparison, with
//            every order read out and hashed here (a store that cannot hash,
//            as the browser's)
import { performance } from "node:perf_hooks";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "../tests/node-host";
import { type LocalStoreReads, SqliteLocalStore, hostDriver } from "../src/store";
import { type OrderDoc, receiptRef } from "../src/pos/shared/order";
import { type JournalHead, GENESIS, appendEntry, orderContent, verify } from "../src/pos/journal/journal";
import { findSales, parseSalesQuery, writeSaleTerms } from "../src/pos/sales/sale-index";

const ORDERS = Number(process.env.BENCH_ORDERS ?? 100_000);
const SEARCHES = Number(process.env.BENCH_SEARCHES ?? 300);
const PER_BATCH = 1000;
const PRODUCTS = ["Green Tea", "Black Coffee", "Cake", "Croissant", "Orange Juice", "Water", "Bagel", "Muffin", "Hot Chocolate", "Sandwich"];
const PRICES = ["2.50", "3.20", "3.99", "2.10", "2.80", "1.00", "2.40", "2.60", "3.50", "5.90"];

function order(i: number, at: string): OrderDoc {
  const a = i % PRODUCTS.length;
  const b = (i * 7 + 3) % PRODUCTS.length;
  const line = (p: number, id: string) => ({ id, productId: `p${p}`, name: PRODUCTS[p], quantity: "1", unit: "piece", unitPrice: PRICES[p], amount: PRICES[p], discount: "0.00", orderShare: "0.00", net: PRICES[p], taxRate: "20", note: "" });
  const total = ((Math.round(Number(PRICES[a]) * 100) + Math.round(Number(PRICES[b]) * 100)) / 100).toFixed(2);
  return {
    clientUuid: `bench-${i}`,
    shopId: "s1",
    branchId: null,
    status: "completed",
    offlineRef: receiptRef("T1", i),
    receiptNo: i,
    createdAt: at,
    taxInclusive: true,
    lines: [line(a, `l${i}a`), line(b, `l${i}b`)],
    note: "",
    subtotal: total,
    discountTotal: "0.00",
    taxTotal: "0.00",
    taxes: [],
    total,
    tip: "0.00",
    paidTotal: total,
    balanceDue: "0.00",
    change: "0.00",
    payments: [{ method: "cash", amount: total, tendered: total, change: "0.00", label: "" }],
    sessionKey: null,
    cashier: "Ana",
  };
}

const percentile = (values: number[], p: number) => [...values].sort((x, y) => x - y)[Math.min(values.length - 1, Math.ceil((p / 100) * values.length) - 1)];

async function main(): Promise<void> {
  const host = new NodeHost({ callTimeoutMs: 120_000 });
  try {
    const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: null, deviceId: "bench", oldDatabase: null });
    // A year of sales, a few minutes apart, newest last.
    const start = Date.parse("2026-01-01T08:00:00.000Z");
    const step = Math.floor((365 * 86_400_000) / ORDERS);
    let head: JournalHead = { seq: 0, hash: GENESIS };
    const filled = performance.now();
    for (let from = 1; from <= ORDERS; from += PER_BATCH) {
      await store.transact((tx) => {
        for (let i = from; i < Math.min(from + PER_BATCH, ORDERS + 1); i++) {
          const at = new Date(start + i * step).toISOString();
          const o = order(i, at);
          tx.insert("orders", o);
          writeSaleTerms(tx, o);
          const e = appendEntry(tx, head, "T1", at, { type: "sale", cashier: "Ana", content: orderContent(o) });
          head = { seq: e.seq, hash: e.hash };
        }
      });
    }
    const fillMs = performance.now() - filled;

    const day = (i: number) => {
      const d = new Date(start + i * step);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    };
    const typed = (n: number): string => {
      const i = 1 + ((n * 7919) % ORDERS);
      switch (n % 6) {
        case 0: return receiptRef("T1", i);
        case 1: return String(i);
        case 2: return order(i, "").total;
        case 3: return PRODUCTS[n % PRODUCTS.length].split(" ")[0].toLowerCase();
        case 4: return day(i);
        default: return "";
      }
    };
    for (let n = 0; n < 20; n++) await findSales(store, parseSalesQuery(typed(n)));
    const times: number[] = [];
    let found = 0;
    for (let n = 0; n < SEARCHES; n++) {
      const query = parseSalesQuery(typed(n));
      const t = performance.now();
      found += (await findSales(store, query)).length;
      times.push(performance.now() - t);
    }
    const verified = performance.now();
    const verdict = await verify(store);
    const verifyMs = performance.now() - verified;
    if (!verdict.ok || verdict.entries !== ORDERS) throw new Error(`the journal did not verify: ${JSON.stringify(verdict)}`);
    const readingOut: LocalStoreReads = { get: (t, k) => store.get(t, k), query: (t, f) => store.query(t, f), count: (t, f) => store.count(t, f) };
    const readStarted = performance.now();
    const readVerdict = await verify(readingOut);
    const readMs = performance.now() - readStarted;
    if (!readVerdict.ok || readVerdict.entries !== ORDERS) throw new Error(`the journal did not verify: ${JSON.stringify(readVerdict)}`);

    console.log(`web sales benchmark (host ${process.env.VOKARSTAND_BIN})`);
    console.log(`${ORDERS} orders with their search terms and journal entries stored in ${(fillMs / 1000).toFixed(1)} s`);
    console.log(`Sales search, ${SEARCHES} searches (receipt, number, amount, product, day, newest), ${found} sales found:`);
    console.log(`  median ${percentile(times, 50).toFixed(2)} ms, p95 ${percentile(times, 95).toFixed(2)} ms, max ${Math.max(...times).toFixed(2)} ms (goal p95 < 100 ms)`);
    console.log(`Journal check of ${verdict.entries} entries with their orders: ${(verifyMs / 1000).toFixed(2)} s (goal < 2 s)`);
    console.log(`  the same with every order read out and hashed in the page: ${(readMs / 1000).toFixed(2)} s`);
  } finally {
    await host.close();
  }
}

await main();
