// Tills and the real back office (vokarstand-server on a real PostgreSQL):
// enrolment, 500 sales made offline arriving once, a server killed mid-push
// again and again losing and doubling nothing, a revoked till told so,
// and a catalogue change pulled onto the till.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { addProduct, emptyCart } from "../src/pos/shared/cart";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeSender, officeStatus } from "../src/pos/sync/office-sync";
import { completeSale } from "../src/pos/shared/order";
import { addTender, newPayment } from "../src/pos/shared/payment";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { MemoryStorage } from "./browser/store-cases";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";

const env = officeEnvironment();
const PG_CLUSTER = fileURLToPath(new URL("../../scripts/pg-cluster", import.meta.url));
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

async function backOffice() {
  const db = new OfficeDatabase(env!.pgDir);
  cleanups.push(() => db.drop());
  const server = new OfficeServer(env!.server, db, await freePort());
  cleanups.push(() => server.kill());
  await server.start();
  return { db, server };
}

function till(name: string) {
  const host = new NodeHost();
  cleanups.push(() => host.close());
  const bridge = hostOver(host);
  const store = new SqliteLocalStore(hostDriver(bridge), { localStorage: new MemoryStorage(), deviceId: name, oldDatabase: null });
  const client = new OfficeClient(bridge, 10_000);
  let clock = Date.parse("2027-01-02T09:00:00.000Z");
  const nowMs = () => (clock += 10);
  const sender = new OfficeSender({ store, client, now: () => new Date(clock).toISOString(), nowMs, random: () => 0.5, owner: name });
  return { host, store, client, sender, nowMs };
}

async function sell(store: SqliteLocalStore, shopId: string, tag: string, n: number, price = "3.20") {
  for (let i = 0; i < n; i++) {
    const now = new Date(Date.parse("2027-01-02T09:00:00.000Z") + i * 1000).toISOString();
    const cart = addProduct(emptyCart(`sale:${shopId}:${tag}`, shopId, now), { id: "p-cafe", name: "Café crème", price, taxRate: "10" }, `l${i}`, now);
    const paid = addTender(newPayment(price), "cash", "5.00");
    if (!paid.ok) throw new Error(paid.sentence);
    await completeSale(store, cart, paid.payment, { shopId, branchId: null, tag, sessionKey: null, cashier: null }, { inclusive: true }, now);
  }
}

describe.skipIf(!env)("the till and its back office", () => {
  it("sends from one window at a time: a second sender of the same till waits its turn", async () => {
    const { db, server } = await backOffice();
    const { shopId, codes } = await setUpShop(server, 1);
    const t = till("till-1");
    await t.client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    await sell(t.store, shopId, "T1", 150);
    // Another window's sender holds the lease: this one sends nothing.
    await t.store.transact((tx) => tx.put("meta", { key: "office.lease", owner: "window-2", until: t.nowMs() + 60_000 }));
    expect(await t.sender.round()).toMatchObject({ kind: "busy", sent: 0 });
    expect(db.value("SELECT count(*) FROM orders")).toBe("0");
    // Its lease runs out (that window was closed mid-round): this one goes on.
    await t.store.transact((tx) => tx.put("meta", { key: "office.lease", owner: "window-2", until: 0 }));
    expect(await t.sender.round()).toMatchObject({ kind: "done", sent: 150 });
    // Two rounds started together: one sends, the other finds nothing left
    // or waits, never both the same batch.
    const other = new OfficeSender({ store: t.store, client: t.client, now: () => "2027-01-02T09:30:00.000Z", nowMs: t.nowMs, random: () => 0.5, owner: "window-2" });
    await sell(t.store, shopId, "T1", 10);
    const [a, b] = await Promise.all([t.sender.round(), other.round()]);
    expect(a.sent + b.sent).toBe(10);
    expect(db.value("SELECT count(*) FROM orders")).toBe("160");
  });

  it("serves twenty tills pushing at once through two server processes on one database", async () => {
    const { db, server } = await backOffice();
    const second = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => second.kill());
    await second.start();
    const { shopId, codes } = await setUpShop(server, 20);
    const tills = codes.map((_, i) => till(`till-${i + 1}`));
    // Half the tills know the first process, half the second.
    await Promise.all(tills.map((t, i) => t.client.enrol((i % 2 ? second : server).origin, codes[i], `Till ${i + 1}`, "2027-01-02T08:59:00.000Z")));
    await Promise.all(tills.map((t, i) => sell(t.store, shopId, `T${i + 1}`, 15)));
    const rounds = await Promise.all(tills.map((t) => t.sender.round()));
    expect(rounds.map((r) => `${r.kind} ${r.sent}`)).toEqual(tills.map(() => "done 15"));
    expect(db.value("SELECT count(*) FROM orders")).toBe("300");
    expect(db.value("SELECT count(DISTINCT register_id) FROM orders")).toBe("20");
    expect(db.value("SELECT sum(total) FROM orders")).toBe("960.00");
  });

  it("keeps the till selling while its database restarts, and sends once it is back", async () => {
    // A cluster of its own: the run's shared one must stay up for the others.
    const dir = mkdtempSync(join(tmpdir(), "vokar-pg-restart-"));
    chmodSync(dir, 0o755);
    const cluster = join(dir, "pg");
    execFileSync(PG_CLUSTER, ["start", cluster, "--fast"], { encoding: "utf8", timeout: 120_000 });
    cleanups.push(() => {
      execFileSync(PG_CLUSTER, ["stop", cluster], { timeout: 120_000 });
      rmSync(dir, { recursive: true, force: true });
    });
    const db = new OfficeDatabase(cluster);
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const { shopId, codes } = await setUpShop(server, 1);
    const t = till("till-1");
    await t.client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    await sell(t.store, shopId, "T1", 20);
    execFileSync(PG_CLUSTER, ["stop", cluster, "--crash"], { timeout: 120_000 });
    // The server answers, but says the database does not.
    const health = await fetch(`${server.origin}/api/v1/health`);
    expect(health.status).toBe(503);
    const down = await t.sender.round();
    expect(down.kind).toBe("unreachable");
    await sell(t.store, shopId, "T1", 5);
    execFileSync(PG_CLUSTER, ["start", cluster, "--fast"], { timeout: 120_000 });
    await expect.poll(async () => (await fetch(`${server.origin}/api/v1/health`)).status, { timeout: 30_000 }).toBe(200);
    expect(await t.sender.round()).toMatchObject({ kind: "done", sent: 25 });
    expect(db.value("SELECT count(*) FROM orders")).toBe("25");
  });

  it("enrols, sells 500 orders offline, and every one arrives once when the back office is back", async () => {
    const { db, server } = await backOffice();
    const { shopId, codes } = await setUpShop(server, 1);
    const t = till("till-1");
    const link = await t.client.enrol(server.origin, codes[0].toLowerCase(), "Counter", "2027-01-02T08:59:00.000Z");
    expect(link.enrolment.tag).toBe("T1");
    // The code works once.
    await expect(till("till-x").client.enrol(server.origin, codes[0], "Again", "2027-01-02T08:59:00.000Z")).rejects.toThrow("This enrolment code is not valid");

    await server.kill();
    await sell(t.store, shopId, "T1", 500);
    expect((await t.sender.round()).kind).toBe("unreachable");
    expect((await officeStatus(t.store))?.message).toMatch(/cannot be reached/);
    await server.start();
    const round = await t.sender.round();
    expect(round).toMatchObject({ kind: "done", sent: 500, failed: 0 });
    expect(db.value("SELECT count(*) FROM orders")).toBe("500");
    expect(db.value("SELECT count(DISTINCT client_uuid) FROM orders")).toBe("500");
    expect(db.value("SELECT sum(total) FROM orders")).toBe("1600.00");
    expect(await t.store.count("syncQueue", { index: "status", eq: "done" })).toBe(500);
    expect(await t.store.count("idMap", { range: { gte: "" } })).toBe(500);
    // Nothing is left to send; a repeated round sends nothing again.
    expect(await t.sender.round()).toMatchObject({ kind: "done", sent: 0 });
    expect((await officeStatus(t.store))?.lastContactAt).not.toBeNull();
  });

  it("loses and doubles nothing when the back office is killed mid-push twenty times", async () => {
    const { db, server } = await backOffice();
    const { shopId, codes } = await setUpShop(server, 1);
    const t = till("till-1");
    await t.client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    await sell(t.store, shopId, "T1", 400, "2.50");
    for (let kill = 0; kill < 20; kill++) {
      const round = t.sender.round();
      // Somewhere inside the push: the delay moves through the batches.
      await new Promise((r) => setTimeout(r, 5 + kill * 7));
      await server.kill();
      await round;
      await server.start();
    }
    while ((await t.sender.round()).sent > 0);
    expect(await t.store.count("syncQueue", { index: "status", anyOf: ["pending", "in_progress", "failed"] })).toBe(0);
    expect(db.value("SELECT count(*) FROM orders")).toBe("400");
    expect(db.value("SELECT sum(total) FROM orders")).toBe("1000.00");
    expect(db.value("SELECT count(*) FROM order_lines")).toBe("400");
  });

  it("tells a revoked till so, and sends nothing more from it", async () => {
    const { server } = await backOffice();
    const { owner, shopId, codes } = await setUpShop(server, 1);
    const t = till("till-1");
    const link = await t.client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    await owner.post(`/api/v1/devices/${link.enrolment.deviceId}/revoke`);
    await sell(t.store, shopId, "T1", 1);
    const round = await t.sender.round();
    expect(round.kind).toBe("refused");
    expect(round.message).toBe("This till was removed from the back office. Enrol it again with a new code.");
    expect(await officeStatus(t.store)).toMatchObject({ refused: true, message: round.message });
    expect(await t.store.count("syncQueue", { index: "status", eq: "pending" })).toBe(1);
  });

  it("pulls the back office's catalogue onto the till in one go", async () => {
    const { server } = await backOffice();
    const { owner, shopId, codes } = await setUpShop(server, 1);
    const t = till("till-1");
    await t.client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    const products = Array.from({ length: 2500 }, (_, i) => ({ id: `p${i}`, name: `Produit ${i} é`, categoryId: "c1", barcode: null, taxRateId: "t10", unit: "pcs", stationId: null, stationName: null, sku: null }));
    await owner.put("/api/v1/catalogue", { products, categories: [{ id: "c1", name: "Boissons", sort: 1 }], taxRates: [{ id: "t10", name: "TVA 10 %", rate: "10" }] });
    await owner.put(`/api/v1/shops/${shopId}/prices`, { prices: products.map((p, i) => ({ productId: p.id, price: i === 0 ? null : `${1 + (i % 9)}.10` })) });
    const round = await t.sender.round();
    expect(round.kind).toBe("done");
    // The product without a price in this shop is not sold here.
    expect(await t.store.count("products", { range: { gte: "" } })).toBe(2499);
    expect(await t.store.get("products", "p1")).toMatchObject({ name: "Produit 1 é", price: "2.10" });
    expect(await t.store.get("taxRates", "t10")).toMatchObject({ rate: "10" });
    // Nothing changed since: the next pull brings nothing.
    expect((await t.sender.round()).pulled).toBe(0);
  });
});
