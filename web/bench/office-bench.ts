// Pulling a 10,000-product catalogue from the back office onto a till: the
// real vokarstand-server (VOKARSTAND_SERVER_BIN) on a PostgreSQL cluster
// (VOKAR_TEST_PG_DIR), a fresh headless till (VOKARSTAND_BIN) each run, the
// sender's whole pull (every page fetched and applied in its store
// transaction) timed from the first request to the last commit. Beside it,
// the same products written into the till's store in one transaction
// without the network, as the floor. Run by bench/web_office_bench
// (goal: the pull under 500 ms).
import { performance } from "node:perf_hooks";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "../tests/node-host";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeSender } from "../src/pos/sync/office-sync";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "../tests/office-server";

const RUNS = Number(process.env.BENCH_RUNS ?? 7);
const PRODUCTS = 10_000;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function main(): Promise<void> {
  const env = officeEnvironment();
  if (!env) throw new Error("set VOKARSTAND_SERVER_BIN and VOKAR_TEST_PG_DIR (bench/web_office_bench does)");
  const db = new OfficeDatabase(env.pgDir);
  const server = new OfficeServer(env.server, db, await freePort());
  try {
    await server.start();
    const shop = await setUpShop(server, RUNS);
    const products = Array.from({ length: PRODUCTS }, (_, i) => ({
      id: `p${i}`,
      name: `Produit ${i} crème brûlée`,
      categoryId: `c${i % 40}`,
      barcode: String(3760000000000 + i),
      taxRateId: i % 3 ? "t20" : "t10",
      unit: "pcs",
      stationId: null,
      stationName: null,
      sku: `SKU-${i}`,
    }));
    // At most 10,000 items an upload: the products, then the rest.
    await shop.owner.put("/api/v1/catalogue", { products });
    await shop.owner.put("/api/v1/catalogue", {
      categories: Array.from({ length: 40 }, (_, i) => ({ id: `c${i}`, name: `Catégorie ${i}`, sort: i })),
      taxRates: [
        { id: "t10", name: "TVA 10 %", rate: "10" },
        { id: "t20", name: "TVA 20 %", rate: "20" },
      ],
    });
    const prices = products.map((p, i) => ({ productId: p.id, price: `${1 + (i % 30)}.${String(i % 100).padStart(2, "0")}` }));
    // The route takes 256 KiB a request: the prices in parts.
    for (let at = 0; at < prices.length; at += 2000) await shop.owner.put(`/api/v1/shops/${shop.shopId}/prices`, { prices: prices.slice(at, at + 2000) });

    const pulls: number[] = [];
    const floors: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const host = new NodeHost({ callTimeoutMs: 120_000 });
      try {
        const bridge = hostOver(host);
        const store = new SqliteLocalStore(hostDriver(bridge), { localStorage: null, deviceId: `bench-${run}`, oldDatabase: null });
        const client = new OfficeClient(bridge, 60_000);
        await client.enrol(server.origin, shop.codes[run], `Bench ${run}`, new Date().toISOString());
        await store.count("products", { range: { gte: "" } });
        const sender = new OfficeSender({ store, client, now: () => new Date().toISOString(), nowMs: () => Date.now(), random: Math.random, owner: "bench" });
        const start = performance.now();
        const round = await sender.round();
        pulls.push(performance.now() - start);
        if (round.kind !== "done" || (await store.count("products", { range: { gte: "" } })) !== PRODUCTS) throw new Error(`the pull did not bring every product: ${JSON.stringify(round)}`);
        // The floor: the same documents into a second till's store at once.
        const docs = await store.query("products", { range: { gte: "" } });
        const other = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: null, deviceId: `floor-${run}`, oldDatabase: null });
        await other.transact((tx) => {
          for (const d of docs) tx.delete("products", String(d.id));
        });
        const floorStart = performance.now();
        await other.transact((tx) => {
          for (const d of docs) tx.put("products", d);
        });
        floors.push(performance.now() - floorStart);
      } finally {
        await host.close();
      }
    }
    const p = median(pulls);
    const f = median(floors);
    console.log(`pull of ${PRODUCTS} products (${RUNS} runs, fresh till each)`);
    console.log(`  pull from the back office   p50 ${p.toFixed(1)} ms   max ${Math.max(...pulls).toFixed(1)} ms   goal < 500 ms`);
    console.log(`  same rows into the store    p50 ${f.toFixed(1)} ms   (no network; the floor)`);
    console.log(`  pull / floor                ${(p / f).toFixed(2)}x`);
  } finally {
    await server.kill();
    db.drop();
  }
}

void main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
