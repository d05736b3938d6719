// The desktop document store against the bare host commands it sends, side
// by side in one run, over one real headless host (VOKARSTAND_BIN; the
// release build for figures that mean something). Run by bench/web_store_bench.
//
//   1 get + 1 put   SqliteLocalStore.transact against the same
//                   local_store_query + local_store_batch sent directly
//                   (goal: at most 1.2x)
//   1,000 inserts   one transaction of 1,000 syncQueue inserts against the
//                   same batch sent directly (goal: at least 20,000 documents/s)
import { performance } from "node:perf_hooks";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "../tests/node-host";
import { SqliteLocalStore, hostDriver } from "../src/store";

const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 300);
const BULK_RUNS = Number(process.env.BENCH_BULK_RUNS ?? 10);
const BULK = 1000;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function timed(step: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await step();
  return performance.now() - start;
}

const ms = (value: number) => `${value.toFixed(3)} ms`;

async function main(): Promise<void> {
  const host = new NodeHost({ callTimeoutMs: 120_000 });
  try {
    const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: null, deviceId: "bench", oldDatabase: null });
    await store.transact((tx) => tx.put("counters", { key: "bench", value: 0 }));

    // What the store sends for one get + one put of a counter, sent bare.
    const bare = async () => {
      const rows = (await host.invoke("local_store_query", {
        sql: `SELECT doc, rev FROM "counters" WHERE k = ?`,
        params: ["bare"],
      })) as { doc: string; rev: number }[];
      const value = rows.length > 0 ? (JSON.parse(rows[0].doc) as { value: number }).value : 0;
      const guard =
        rows.length > 0
          ? { sql: `INSERT INTO _guard (ok) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM "counters" WHERE k = ? AND rev = ?)`, params: ["bare", rows[0].rev] }
          : { sql: `INSERT INTO _guard (ok) SELECT 0 WHERE EXISTS (SELECT 1 FROM "counters" WHERE k = ?)`, params: ["bare"] };
      await host.invoke("local_store_batch", {
        statements: [
          guard,
          {
            sql: `INSERT INTO "counters" (k, doc, rev) VALUES (?, ?, 1) ON CONFLICT(k) DO UPDATE SET doc = excluded.doc, rev = rev + 1`,
            params: ["bare", JSON.stringify({ key: "bare", value: value + 1 })],
          },
        ],
      });
    };
    const viaStore = () =>
      store.transact(async (tx) => {
        const doc = await tx.get("counters", "bench");
        tx.put("counters", { key: "bench", value: ((doc?.value as number | undefined) ?? 0) + 1 });
      });

    // Warm up both paths, then alternate them so drift hits both alike.
    for (let i = 0; i < 20; i++) {
      await bare();
      await viaStore();
    }
    const bareTimes: number[] = [];
    const storeTimes: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      bareTimes.push(await timed(bare));
      storeTimes.push(await timed(viaStore));
    }
    const bareMedian = median(bareTimes);
    const storeMedian = median(storeTimes);

    // 1,000 syncQueue inserts in one transaction, and the same batch bare.
    const queued = (run: string, i: number) => ({
      id: `${run}-${i}`,
      seq: i,
      status: "pending",
      sessionRef: "s-1",
      shopId: "shop-1",
      createdAt: "2025-03-01T09:30:00.000Z",
      op: "order.create",
      body: { clientUuid: `o-${run}-${i}`, total: "12.50", lines: [{ sku: "TEA", qty: "1", price: "12.50" }] },
    });
    const insertSql = `INSERT INTO "syncQueue" (k, x_status, x_seq, x_sessionRef, x_shopId, x_createdAt, doc, rev) VALUES (?, ?, ?, ?, ?, ?, ?, 1)`;
    const bulkStore: number[] = [];
    const bulkBare: number[] = [];
    for (let run = 0; run < BULK_RUNS; run++) {
      bulkStore.push(
        await timed(() =>
          store.transact((tx) => {
            for (let i = 0; i < BULK; i++) tx.insert("syncQueue", queued(`store${run}`, i));
          }),
        ),
      );
      const statements = Array.from({ length: BULK }, (_, i) => {
        const doc = queued(`bare${run}`, i);
        return { sql: insertSql, params: [doc.id, doc.status, doc.seq, doc.sessionRef, doc.shopId, doc.createdAt, JSON.stringify(doc)] };
      });
      bulkBare.push(await timed(() => host.invoke("local_store_batch", { statements })));
    }
    const perSecond = (timesMs: number[]) => (BULK / median(timesMs)) * 1000;

    console.log(`web store benchmark (host ${process.env.VOKARSTAND_BIN})`);
    console.log(`1 get + 1 put, median of ${ROUNDS}:`);
    console.log(`  bare local_store_query + local_store_batch  ${ms(bareMedian)}`);
    console.log(`  SqliteLocalStore.transact                   ${ms(storeMedian)}`);
    console.log(`  ratio store / bare                          ${(storeMedian / bareMedian).toFixed(3)}x (goal <= 1.2x)`);
    console.log(`1,000 syncQueue inserts in one transaction, median of ${BULK_RUNS}:`);
    console.log(`  bare local_store_batch                      ${ms(median(bulkBare))}  ${Math.round(perSecond(bulkBare))} documents/s`);
    console.log(`  SqliteLocalStore.transact                   ${ms(median(bulkStore))}  ${Math.round(perSecond(bulkStore))} documents/s (goal >= 20000)`);
  } finally {
    await host.close();
  }
}

await main();
