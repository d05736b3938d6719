// The desktop store's contract with the host: what it sends (and does not
// send), what the database holds after a refusal, its schema, opening
// again after a failure, and two host processes racing over one database.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage, settle } from "../../tests/browser/store-cases";
import { hostOver } from "../host/bridge";
import { NodeHost } from "../../tests/node-host";
import type { SqlRow, SqlValue, Statement } from "../host/records";
import { type LocalStoreDriver, SqliteLocalStore, TABLE_NAMES, hostDriver } from ".";
import { SCHEMA, SCHEMA_VERSION } from "./schema";

const hosts: NodeHost[] = [];
const dirs: string[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) await host.close();
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

function startHost(dataDir?: string): NodeHost {
  const host = new NodeHost({ dataDir });
  hosts.push(host);
  return host;
}

function sharedDir(): string {
  const dir = mkdtempSync(join(tmpdir(), "vokar-web-race-"));
  dirs.push(dir);
  return dir;
}

type Call = { op: "open" } | { op: "query"; sql: string; params: SqlValue[] } | { op: "batch"; statements: Statement[]; outcome: string };

// The host driver, with a log of what went to the host and how batches ended.
function loggedDriver(host: NodeHost): { driver: LocalStoreDriver; calls: Call[] } {
  const inner = hostDriver(hostOver(host));
  const calls: Call[] = [];
  const driver: LocalStoreDriver = {
    open: () => {
      calls.push({ op: "open" });
      return inner.open();
    },
    query: (sql, params) => {
      calls.push({ op: "query", sql, params });
      return inner.query(sql, params);
    },
    batch: async (statements) => {
      const call: Call = { op: "batch", statements, outcome: "pending" };
      calls.push(call);
      try {
        await inner.batch(statements);
        call.outcome = "ok";
      } catch (error) {
        call.outcome = (error as { failure?: { code?: string } }).failure?.code ?? "error";
        throw error;
      }
    },
  };
  return { driver, calls };
}

function storeOn(driver: LocalStoreDriver, deviceId = "till-1"): SqliteLocalStore {
  return new SqliteLocalStore(driver, { localStorage: new MemoryStorage(), deviceId, oldDatabase: null });
}

async function raw(host: NodeHost, sql: string, params: SqlValue[] = []): Promise<SqlRow[]> {
  return hostOver(host).invoke("local_store_query", { sql, params });
}

// Every row of every table, and the guard table.
async function snapshot(host: NodeHost): Promise<Record<string, SqlRow[]>> {
  const out: Record<string, SqlRow[]> = { _guard: await raw(host, "SELECT ok FROM _guard") };
  for (const table of TABLE_NAMES) out[table] = await raw(host, `SELECT k, rev, doc FROM "${table}" ORDER BY k`);
  return out;
}

describe("SqliteLocalStore over the headless host", () => {
  it("sends nothing to the host for a transaction that only reads, or for anyOf []", async () => {
    const { driver, calls } = loggedDriver(startHost());
    const store = storeOn(driver);
    await store.transact((tx) => tx.put("orders", { clientUuid: "o1", status: "open" }));
    calls.length = 0;
    const read = await store.transact(async (tx) => {
      const doc = await tx.get("orders", "o1");
      const none = await tx.query("orders", { index: "status", anyOf: [] });
      return [doc?.status, none, await tx.count("orders", { anyOf: [] })];
    });
    expect(read).toEqual(["open", [], 0]);
    expect(calls).toEqual([{ op: "query", sql: `SELECT doc, rev FROM "orders" WHERE k = ?`, params: ["o1"] }]);
  });

  it("sends one batch: a guard per row read, then the writes in order", async () => {
    const host = startHost();
    const { driver, calls } = loggedDriver(host);
    const store = storeOn(driver);
    await store.transact((tx) => tx.put("carts", { key: "c1", shopId: "s1", kind: "take_away", items: [] }));
    calls.length = 0;
    await store.transact(async (tx) => {
      await tx.get("carts", "c1");
      await tx.get("carts", "c2");
      tx.insert("carts", { key: "c2", shopId: "s1" });
      tx.put("counters", { key: "n", value: 1 });
      tx.patch("carts", "c1", { kind: "dine_in" });
      tx.patch("acks", "a1", { ackedAt: "t" });
      tx.delete("carts", "c3");
    });
    const batch = calls.filter((c) => c.op === "batch");
    expect(batch).toHaveLength(1);
    expect(batch[0]).toMatchObject({ outcome: "ok" });
    const c1 = JSON.stringify({ key: "c1", shopId: "s1", kind: "dine_in", items: [] });
    expect((batch[0] as { statements: Statement[] }).statements).toEqual([
      { sql: `INSERT INTO _guard (ok) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM "carts" WHERE k = ? AND rev = ?)`, params: ["c1", 1] },
      { sql: `INSERT INTO _guard (ok) SELECT 0 WHERE EXISTS (SELECT 1 FROM "carts" WHERE k = ?)`, params: ["c2"] },
      // read while writing: the patched row that no get had seen
      { sql: `INSERT INTO _guard (ok) SELECT 0 WHERE EXISTS (SELECT 1 FROM "acks" WHERE k = ?)`, params: ["a1"] },
      {
        sql: `INSERT INTO "carts" (k, x_shopId, x_kind, doc, rev) VALUES (?, ?, ?, ?, 1)`,
        params: ["c2", "s1", null, JSON.stringify({ key: "c2", shopId: "s1" })],
      },
      {
        sql: `INSERT INTO "counters" (k, doc, rev) VALUES (?, ?, 1) ON CONFLICT(k) DO UPDATE SET doc = excluded.doc, rev = rev + 1`,
        params: ["n", JSON.stringify({ key: "n", value: 1 })],
      },
      { sql: `UPDATE "carts" SET x_shopId = ?, x_kind = ?, doc = ?, rev = rev + 1 WHERE k = ?`, params: ["s1", "dine_in", c1, "c1"] },
      { sql: `DELETE FROM "carts" WHERE k = ?`, params: ["c3"] },
    ]);
    expect(await raw(host, `SELECT k, rev FROM "carts" ORDER BY k`)).toEqual([
      { k: "c1", rev: 2 },
      { k: "c2", rev: 1 },
    ]);
  });

  it("leaves the database exactly as it was after every refusal", async () => {
    const host = startHost();
    const store = storeOn(hostDriver(hostOver(host)));
    const other = storeOn(hostDriver(hostOver(host)), "till-2");
    await store.transact((tx) => {
      tx.put("orders", { clientUuid: "o1", status: "open", total: "5.00" });
      tx.put("syncQueue", { id: "q1", seq: 1, status: "pending" });
    });
    const before = await snapshot(host);
    const refusals = [
      // a document check, after good writes in the same transaction
      () => store.transact((tx) => {
        tx.put("syncQueue", { id: "q2", seq: 2, status: "pending" });
        tx.patch("orders", "o1", { status: "paid" });
        tx.put("orders", { clientUuid: "o2", total: 12.5 });
      }),
      // a constraint of the database, after good writes
      () => store.transact((tx) => {
        tx.delete("syncQueue", "q1");
        tx.insert("orders", { clientUuid: "o1" });
      }),
      // a lost race on every attempt
      () => store.transact(async (tx) => {
        const doc = await tx.get("orders", "o1");
        await other.transact((t) => t.patch("orders", "o1", { touched: true }));
        tx.put("orders", { ...doc, status: "void" });
      }),
    ];
    const outcomes = [];
    for (const refusal of refusals) {
      outcomes.push((await settle(refusal())).code);
      const after = await snapshot(host);
      // only the other writer's own patches may have landed
      expect({ ...after, orders: undefined }).toEqual({ ...before, orders: undefined });
      expect(after.orders.map((row) => JSON.parse(row.doc as string) as unknown)).toEqual([
        expect.objectContaining({ clientUuid: "o1", status: "open", total: "5.00" }),
      ]);
    }
    expect(outcomes).toEqual(["invalid", "constraint", "guard_failed"]);
  });

  it("creates the schema once: version 1, the catalogue of version 2 and the relayed calls of version 3", async () => {
    const host = startHost();
    await storeOn(hostDriver(hostOver(host))).info();
    const second = await storeOn(hostDriver(hostOver(host))).info();
    const objects = await raw(host, `SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name`);
    expect(objects.filter((o) => o.type === "table").map((o) => o.name)).toEqual(["_guard", ...[...TABLE_NAMES].sort()]);
    expect(objects.filter((o) => o.type === "index").map((o) => o.name)).toEqual(
      [
        "ix_acks_ackedAt",
        "ix_acks_shopId",
        "ix_carts_kind",
        "ix_carts_shopId",
        "ix_fiscalLog_at",
        "ix_fiscalLog_seq",
        "ix_fiscalLog_type",
        "ix_idMap_shopId",
        "ix_journal_createdAt",
        "ix_journal_shopId",
        "ix_journal_status",
        "ix_journal_ticket_cid",
        "ix_journal_type",
        "ix_orders_branchId",
        "ix_orders_createdAt",
        "ix_orders_offlineRef",
        "ix_orders_shopId",
        "ix_orders_status",
        "ix_products_barcode",
        "ix_products_categoryId",
        "ix_registerSessions_shopId",
        "ix_relayCalls_at",
        "ix_syncQueue_createdAt",
        "ix_syncQueue_seq",
        "ix_syncQueue_sessionRef",
        "ix_syncQueue_shopId",
        "ix_syncQueue_status",
      ].sort(),
    );
    expect(await raw(host, `SELECT doc, rev FROM "meta" WHERE k = ?`, ["schemaVersion"])).toEqual([
      // one upgrade batch per version: written by version 1, raised by each later one
      { doc: JSON.stringify({ key: "schemaVersion", value: SCHEMA_VERSION }), rev: SCHEMA_VERSION },
    ]);
    expect(second).toMatchObject({ schemaVersion: SCHEMA_VERSION, journalMode: "wal", synchronous: "FULL", persisted: null });
    // The guard's check constraint is what the host reports as "guard_failed".
    await expect(
      hostOver(host).invoke("local_store_batch", { statements: [{ sql: "INSERT INTO _guard (ok) VALUES (0)" }] }),
    ).rejects.toMatchObject({ failure: { code: "guard_failed" } });
  });

  it("opens again on the next use after a failed opening", async () => {
    const dir = sharedDir();
    writeFileSync(join(dir, "store"), "a file where the store's folder should be");
    const store = storeOn(hostDriver(hostOver(startHost(dir))));
    const failed = await settle(store.get("orders", "o1"));
    expect(failed).toMatchObject({ error: "LocalStoreWriteError", code: "io" });
    expect(failed.message).toContain("cannot create");
    rmSync(join(dir, "store"));
    expect(await store.get("orders", "o1")).toBeNull();
    expect((await store.info()).schemaVersion).toBe(SCHEMA_VERSION);
  });

  it("brings a version 1 database to version 3 and keeps its rows", async () => {
    const host = startHost();
    const v1 = SCHEMA[0].map((sql) => ({ sql, params: [] as SqlValue[] }));
    v1.push(
      { sql: `INSERT INTO "meta" (k, doc, rev) VALUES (?, ?, 1)`, params: ["schemaVersion", JSON.stringify({ key: "schemaVersion", value: 1 })] },
      {
        sql: `INSERT INTO "orders" (k, x_shopId, x_branchId, x_status, x_offlineRef, x_createdAt, doc, rev) VALUES (?, ?, ?, ?, ?, ?, ?, 1)`,
        params: ["o1", "s1", null, "open", null, null, JSON.stringify({ clientUuid: "o1", shopId: "s1", status: "open", total: "5.00" })],
      },
    );
    await hostOver(host).invoke("local_store_batch", { statements: v1 });
    expect(await raw(host, `SELECT name FROM sqlite_master WHERE name = 'products'`)).toEqual([]);
    const { driver, calls } = loggedDriver(host);
    const store = storeOn(driver);
    expect(await store.get("orders", "o1")).toMatchObject({ total: "5.00" });
    // Only the catalogue's statements (and those of each later version),
    // each batch with its new version, were sent.
    const upgrades = calls.filter((c) => c.op === "batch").slice(0, SCHEMA_VERSION - 1);
    expect(upgrades.map((u) => u.op === "batch" && u.statements.map((s) => s.sql).slice(0, -1))).toEqual(SCHEMA.slice(1).map((v) => [...v]));
    expect((await store.info()).schemaVersion).toBe(SCHEMA_VERSION);
    await store.transact((tx) => tx.put("products", { id: "p1", name: "Tea", price: "2.50", categoryId: "c1", barcode: "400" }));
    expect(await store.query("products", { index: "barcode", eq: "400" })).toEqual([
      { id: "p1", name: "Tea", price: "2.50", categoryId: "c1", barcode: "400" },
    ]);
    await expect(store.transact((tx) => tx.put("products", { id: "p2", name: "Tea", price: 2.5 }))).rejects.toMatchObject({ code: "invalid" });
  });

  it("reads the catalogue before the opening steps end, and moved tables only after the move", async () => {
    const host = startHost();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const old = {
      read: async () => {
        await held;
        return { syncQueue: [{ id: "q1", shopId: "s1", status: "pending", createdAt: "2026-01-01T00:00:00.000Z", seq: 1 }], journal: [], counters: [], idMap: [] };
      },
      clear: async () => {},
    };
    const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: old });
    let queueRead = false;
    const queue = store.query("syncQueue", { range: { gte: "" } }).then((rows) => {
      queueRead = true;
      return rows;
    });
    // The old data is still being read: the catalogue and carts answer anyway.
    expect(await store.query("products", { range: { gte: "" } })).toEqual([]);
    expect(await store.get("carts", "c1")).toBeNull();
    expect(queueRead).toBe(false);
    release();
    expect(await queue).toMatchObject([{ id: "q1" }]);
  });

  it("reads a large answer whole, and refuses a stored text that is not exactly one document", async () => {
    const host = startHost();
    const store = storeOn(hostDriver(hostOver(host)));
    const products = Array.from({ length: 300 }, (_, i) => ({ id: `p${String(i).padStart(3, "0")}`, name: `Tea ${i}`, price: "2.50" }));
    await store.transact((tx) => {
      for (const p of products) tx.put("products", p);
    });
    expect(await store.query("products", { range: { gte: "" } })).toEqual(products);
    // Two documents in one row's text would read as one row too many if
    // the texts were only joined and parsed together.
    await hostOver(host).invoke("local_store_batch", {
      statements: [{ sql: `UPDATE "products" SET doc = ? WHERE k = ?`, params: ['{"id":"p001","name":"A","price":"1.00"},{"id":"x","name":"B","price":"1.00"}', "p001"] }],
    });
    await expect(store.query("products", { range: { gte: "" } })).rejects.toThrow();
    await expect(store.query("products", { range: { gte: "p100", lte: "p199" } })).resolves.toHaveLength(100);
  });
});

describe("two host processes over one data directory", () => {
  it("a changed row fails the first attempt's guard; the retry succeeds", async () => {
    const dir = sharedDir();
    const a = loggedDriver(startHost(dir));
    const storeA = storeOn(a.driver, "till-a");
    const storeB = storeOn(hostDriver(hostOver(startHost(dir))), "till-b");
    await storeA.transact((tx) => tx.put("counters", { key: "receipt", value: 1 }));
    a.calls.length = 0;
    const seen: unknown[] = [];
    await storeA.transact(async (tx) => {
      const doc = await tx.get("counters", "receipt");
      seen.push(doc?.value);
      if (seen.length === 1) await storeB.transact((t) => t.put("counters", { key: "receipt", value: 50 }));
      tx.put("counters", { key: "receipt", value: (doc!.value as number) + 1 });
    });
    expect(seen).toEqual([1, 50]);
    expect(a.calls.filter((c) => c.op === "batch").map((c) => (c as { outcome: string }).outcome)).toEqual(["guard_failed", "ok"]);
    expect(await storeB.get("counters", "receipt")).toEqual({ key: "receipt", value: 51 });
  });

  it("a read-absent insert that loses the race sees the winner's row on retry", async () => {
    const dir = sharedDir();
    const a = loggedDriver(startHost(dir));
    const storeA = storeOn(a.driver, "till-a");
    const storeB = storeOn(hostDriver(hostOver(startHost(dir))), "till-b");
    await storeB.info();
    a.calls.length = 0;
    const attempts: string[] = [];
    const mapped = await storeA.transact(async (tx) => {
      const existing = await tx.get("idMap", "local-7");
      attempts.push(existing ? "present" : "absent");
      if (existing) return existing.serverId;
      if (attempts.length === 1) await storeB.transact((t) => t.insert("idMap", { key: "local-7", serverId: "srv-b" }));
      tx.insert("idMap", { key: "local-7", serverId: "srv-a" });
      return "srv-a";
    });
    expect({ attempts, mapped }).toEqual({ attempts: ["absent", "present"], mapped: "srv-b" });
    expect(a.calls.filter((c) => c.op === "batch").map((c) => (c as { outcome: string }).outcome)).toEqual(["guard_failed"]);
  });

  it("loses no update when both hosts increment one counter at once", async () => {
    const dir = sharedDir();
    const stores = [startHost(dir), startHost(dir)].map((host, i) => storeOn(hostDriver(hostOver(host)), `till-${i}`));
    await stores[0].transact((tx) => tx.put("counters", { key: "n", value: 0 }));
    const increment = (store: SqliteLocalStore) =>
      store.transact(async (tx) => {
        const doc = await tx.get("counters", "n");
        tx.put("counters", { key: "n", value: (doc!.value as number) + 1 });
      });
    await Promise.all(stores.flatMap((store) => Array.from({ length: 10 }, () => increment(store))));
    expect(await stores[1].get("counters", "n")).toEqual({ key: "n", value: 20 });
  });
});
