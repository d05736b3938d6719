import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RpcCall } from "../../host/records";
import { EVERY, saveCatalogue } from "../../pos/catalogue/catalogue";
import { registerFloorFunctions } from "../../pos/restaurant/floor-functions";
import { Restaurant } from "../../pos/restaurant/restaurant";
import { BRANCH, SHOP } from "../../../tests/hub-fixture";
import { tillStores } from "../../../tests/store-host";
import { type Till, openTill } from "../../../tests/till-fixture";
import { HubClient } from "../device/client";
import { branchKeyName } from "./hub-host";
import { KITCHEN_STATUS, progressKey, progressOps } from "./kitchen-progress";
import { FloorCallError, floorSentence, relayedCall } from "../device/relayed-call";
import { FloorFailure } from "./floor-failure";
import { type AnswerContext, FloorRegistry, answerCall } from "./relay-host";
import { RECORD_LIFE_MS, RELAY_CALLS, RelayRecord } from "./relay-record";
import { fetchTransport } from "../device/transport";

function call(fields: Partial<RpcCall>): RpcCall {
  return { id: "call-0001", device: "w5", tag: "W5", user: 5, name: "Ann", perms: [], fn: "getFloor", args: [], at: 0, ...fields };
}

describe("answering one relayed call", () => {
  it("refuses in the order of the checks and answers in the caller's name", async () => {
    const registry = new FloorRegistry();
    registry.register("getFloor", (args, caller) => ({ tables: args.length, by: caller.name }));
    registry.register("voidItem", () => "voided");
    registry.register("closeTicket", () => {
      throw new FloorFailure("ticket_open", "The ticket still has an open balance.");
    });
    registry.register("printBill", () => {
      throw new FloorFailure("printer", "The bill printer did not answer.", "offline", "print_raw");
    });
    registry.register("listChecks", () => {
      throw new Error("database locked");
    });
    let online = false;
    const context: AnswerContext = { registry, tillOnline: () => online, serialWrite: (job) => job() };
    const rule = (code: string) => ({ ok: false, error: code, kind: "rule", message: code });
    const cases: [Partial<RpcCall>, unknown][] = [
      [{ fn: "getFloor", args: [1, 2] }, { ok: true, value: { tables: 2, by: "Ann" } }],
      [{ fn: "dropTables" }, rule("not_allowed")],
      [{ fn: "splitTicket", perms: ["*"] }, rule("not_allowed")], // in the table, but no screen filled it
      [{ fn: "voidItem", user: null }, rule("wrong_user")],
      [{ fn: "voidItem", perms: ["restaurant.order_manage"] }, rule("forbidden")],
      [{ fn: "voidItem", perms: ["restaurant.void"] }, { ok: true, value: "voided" }],
      [{ fn: "voidItem", perms: ["*"] }, { ok: true, value: "voided" }],
      [{ fn: "getFloor", args: [1, 2, 3, 4, 5] }, rule("bad_request")],
      [{ fn: "getFloor", args: { a: 1 } as unknown as unknown[] }, rule("bad_request")],
      [{ fn: "closeTicket", perms: ["restaurant.settle"] }, { ok: false, error: "ticket_open", kind: "rule", message: "The ticket still has an open balance." }],
      [
        { fn: "printBill", perms: ["*"] },
        { ok: false, error: "printer", kind: "offline", message: "The bill printer did not answer.", endpoint: "print_raw" },
      ],
      [{ fn: "listChecks" }, { ok: false, error: "failed", kind: "other", message: "database locked" }],
    ];
    for (const [fields, answer] of cases) expect(await answerCall(call(fields), context), JSON.stringify(fields)).toEqual(answer);
    online = true;
    expect(await answerCall(call({ fn: "getFloor" }), context)).toEqual(rule("till_online"));
    expect(await answerCall(call({ fn: "dropTables" }), context)).toEqual(rule("not_allowed"));
  });

  it("registers only floor functions", () => {
    expect(() => new FloorRegistry().register("eval", () => null)).toThrow("eval is not a floor function");
  });
});

describe("kitchen progress", () => {
  it("records each stage once and never a lower one", () => {
    const line = (id: string, status: string) => ({ id, status }) as never;
    const ticket = (cid: string, items: never[]) => ({ cid, ticket_no: `#${cid}`, items }) as never;
    let { ops, next } = progressOps([ticket("t1", [line("a", "queued"), line("b", "ready"), line("c", "cancelled")])], {});
    expect(ops).toEqual([{ ticket_cid: "t1", label: "#t1", lines: [{ line_cid: "b", status: "ready" }] }]);
    ({ ops, next } = progressOps([ticket("t1", [line("a", "cooking"), line("b", "ready")])], next));
    expect(ops).toEqual([{ ticket_cid: "t1", label: "#t1", lines: [{ line_cid: "a", status: "cooking" }] }]);
    ({ ops, next } = progressOps([ticket("t1", [line("a", "cooking"), line("b", "cooking")])], next)); // b recalled
    expect(ops).toEqual([]);
    expect(next).toEqual({ t1: { a: 1, b: 2 } });
    next = progressOps([], next).next; // the hub dropped the ticket
    expect(next).toEqual({});
  });
});

describe("the floor relay on a running till", () => {
  let till: Till;
  let key: string;
  let port: number;
  const writes: string[] = [];
  const device = (id: string) =>
    new HubClient({
      config: { key, addresses: ["127.0.0.1"], port, branch_hash: till.hub.status!.branch_hash, hub_device_id: "till-1", tag: "T1" },
      deviceId: id,
      transport: fetchTransport(),
    });

  beforeAll(async () => {
    till = openTill({ relayTiming: { progressAfterMs: 50 } });
    const { hub, host, store } = till;
    hub.registry.register("getFloor", async () => (await store.get("meta", "floor.plan"))?.value ?? null);
    hub.registry.register("createTicket", async (args, caller) => {
      writes.push(`start ${String(args[0])}`);
      await new Promise((r) => setTimeout(r, 30));
      await store.transact((tx) => tx.put("meta", { key: `ticket.${String(args[0])}`, value: { table: args[0], by: caller.user } }));
      writes.push(`end ${String(args[0])}`);
      return { cid: `t-${String(args[0])}` };
    });
    hub.registry.register("voidItem", () => ({ voided: true }));
    await store.transact((tx) => tx.put("meta", { key: "floor.plan", value: { tables: ["1", "2", "3"] } }));
    const status = await hub.start();
    port = status!.port;
    key = (await store.get("meta", branchKeyName(SHOP, BRANCH)))!.value as string;
    await host.invoke("lan_hub_set_peers", {
      peers: [
        { device: "w5", user: 5, perms: ["restaurant.order_manage"], tag: "W5", name: "Ann" },
        { device: "w6", user: 6, perms: ["*"], tag: "W6", name: "Ben" },
        { device: "w7", tag: "W7", name: "No one" },
      ],
      floor: null,
    });
  });
  afterAll(async () => {
    await till.close();
  });

  it("answers floor devices' calls through the hub, writes one after another", async () => {
    expect(await relayedCall(device("w5"), { fn: "getFloor", actor: 5 })).toEqual({ tables: ["1", "2", "3"] });
    const [a, b] = await Promise.all([
      relayedCall(device("w5"), { fn: "createTicket", args: ["1"], actor: 5 }),
      relayedCall(device("w6"), { fn: "createTicket", args: ["2"], actor: 6 }),
    ]);
    expect([a, b]).toEqual([{ cid: "t-1" }, { cid: "t-2" }]);
    expect(writes).toHaveLength(4);
    expect(writes[0].slice(6)).toBe(writes[1].slice(4)); // the first write ended before the second began
    expect((await till.store.get("meta", "ticket.2"))?.value).toEqual({ table: "2", by: 6 });
    expect(await relayedCall(device("w6"), { fn: "voidItem", args: ["t-1", "l1"], actor: 6 })).toEqual({ voided: true });
  });

  it("gives each refusal's sentence", async () => {
    const refused = async (promise: Promise<unknown>) => {
      const error = await promise.then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(FloorCallError);
      return [(error as FloorCallError).code, (error as FloorCallError).message];
    };
    expect(await refused(relayedCall(device("w5"), { fn: "voidItem", args: [], actor: 5 }))).toEqual(["forbidden", floorSentence("forbidden", "T1")]);
    expect(await refused(relayedCall(device("w5"), { fn: "getFloor", args: [1, 2, 3, 4, 5], actor: 5 }))).toEqual([
      "bad_request",
      "Till T1 could not read that request. Try again.",
    ]);
    expect(await refused(relayedCall(device("w9"), { fn: "getFloor", actor: 5 }))).toEqual(["not_paired", floorSentence("not_paired", "T1")]);
    expect(await refused(relayedCall(device("w5"), { fn: "getFloor", actor: 6 }))).toEqual(["wrong_user", floorSentence("wrong_user", "T1")]);
    expect(await refused(relayedCall(device("w7"), { fn: "getFloor", actor: 7 }))).toEqual(["wrong_user", floorSentence("wrong_user", "T1")]);
    till.context.online = true;
    try {
      expect(await refused(relayedCall(device("w5"), { fn: "getFloor", actor: 5 }))).toEqual([
        "till_online",
        "Till T1 is back online. Try again in a moment.",
      ]);
    } finally {
      till.context.online = false;
    }
  });

  it("serves floor devices while the till is online but its restaurant operations wait to be sent", async () => {
    till.context.online = true;
    try {
      await expect(relayedCall(device("w5"), { fn: "getFloor", actor: 5 })).rejects.toMatchObject({ code: "till_online" });
      await till.store.transact((tx) => tx.insert("journal", { op_id: "op-waiting", type: "ticket_create", status: "pending", ticket_cid: "t-9", shopId: SHOP, createdAt: "2026-12-14T10:00:00.000Z", device_seq: 99 }));
      expect(await relayedCall(device("w5"), { fn: "getFloor", actor: 5 })).toEqual({ tables: ["1", "2", "3"] });
      await till.store.transact((tx) => tx.patch("journal", "op-waiting", { status: "done" }));
      await expect(relayedCall(device("w5"), { fn: "getFloor", actor: 5 })).rejects.toMatchObject({ code: "till_online" });
    } finally {
      till.context.online = false;
    }
  });

  it("raises the hub's revision once for ten changes within 120 ms", async () => {
    const client = device("w5");
    await client.connect();
    const before = (await client.watch({ since: 0 })).rev;
    for (let i = 0; i < 10; i++) till.hub.recordsChanged();
    const changed = await client.watch({ since: before, wait: 5 });
    expect(changed.rev).toBe(before + 1);
    await new Promise((r) => setTimeout(r, 300));
    expect((await client.watch({ since: 0 })).rev).toBe(before + 1);
  });

  it("carries a kitchen screen's bumps into the journal: one operation per stage reached", async () => {
    const { hub, store } = till;
    await hub.fire({ type: "fire", cid: "o-9", ticket_no: "9", items: [{ id: "l1", name: "Soup", qty: "1" }, { id: "l2", name: "Pie", qty: "1" }] });
    const kds = device("kds1");
    await kds.connect();
    const journal = () => store.query("journal", { index: "ticket_cid", eq: "o-9" });

    await kds.bump({ ticket: "o-9", items: ["l1"], action: "ready" });
    await expect.poll(journal, { timeout: 5000 }).toHaveLength(1);
    await kds.bump({ ticket: "o-9", items: ["l1"], action: "served" });
    await expect.poll(journal, { timeout: 5000 }).toHaveLength(2);
    await kds.bump({ ticket: "o-9", items: ["l1"], action: "recall" });
    await hub.floorRelay!.carryProgressNow();
    const entries = (await journal()).sort((a, b) => (a.device_seq as number) - (b.device_seq as number));
    expect(entries.map((e) => [e.type, e.status, e.label, e.lines])).toEqual([
      [KITCHEN_STATUS, "pending", "9", [{ line_cid: "l1", status: "ready" }]],
      [KITCHEN_STATUS, "pending", "9", [{ line_cid: "l1", status: "served" }]],
    ]);
    expect(entries[1].device_seq).toBe((entries[0].device_seq as number) + 1);
    expect((await store.get("meta", progressKey(SHOP)))?.value).toEqual({ "o-9": { l1: 3 } });
  });
});

describe("the till's record of relayed writes", () => {
  const newStore = tillStores();

  it("runs a write once per call id and answers its repeats from the record", async () => {
    const store = newStore();
    const record = new RelayRecord(store);
    const registry = new FloorRegistry();
    let runs = 0;
    registry.register("voidItem", () => ({ voided: ++runs }));
    registry.register("getFloor", () => ({ read: ++runs }));
    const context: AnswerContext = { registry, tillOnline: () => false, serialWrite: (job) => job(), record };
    const write = call({ id: "void-0001", fn: "voidItem", perms: ["restaurant.void"] });
    expect(await answerCall(write, context)).toEqual({ ok: true, value: { voided: 1 } });
    expect(await answerCall(write, context)).toEqual({ ok: true, value: { voided: 1 } });
    // Answered from the record even once the till is online or the permission went.
    expect(await answerCall(write, { ...context, tillOnline: () => true })).toEqual({ ok: true, value: { voided: 1 } });
    expect(await answerCall({ ...write, perms: [] }, context)).toEqual({ ok: true, value: { voided: 1 } });
    // The same id from another device or user is not this call.
    const rule = (code: string) => ({ ok: false, error: code, kind: "rule", message: code });
    expect(await answerCall({ ...write, device: "w6" }, context)).toEqual(rule("bad_request"));
    expect(await answerCall({ ...write, user: 6 }, context)).toEqual(rule("bad_request"));
    // Reads are not recorded: each runs.
    await answerCall(call({ id: "read-0001" }), context);
    expect(await answerCall(call({ id: "read-0001" }), context)).toEqual({ ok: true, value: { read: 3 } });
    expect(runs).toBe(3);
    // A write that started and never had its answer written is not run again.
    await store.transact((tx) => tx.put(RELAY_CALLS, { id: "void-0002", device: "w5", user: 5, fn: "voidItem", state: "running", at: "2026-12-14T10:00:00.000Z" }));
    expect(await answerCall(call({ id: "void-0002", fn: "voidItem", perms: ["*"] }), context)).toEqual(rule("till_no_answer"));
    expect(runs).toBe(3);
    expect(await store.get(RELAY_CALLS, "void-0001")).toMatchObject({ state: "answered", device: "w5", user: 5, fn: "voidItem" });
  });

  it("drops records older than a week", async () => {
    const store = newStore();
    let now = Date.parse("2026-12-14T10:00:00.000Z");
    const record = new RelayRecord(store, () => now);
    for (const [id, at] of [
      ["old-00001", "2026-12-01T10:00:00.000Z"],
      ["edge-0001", new Date(now - RECORD_LIFE_MS + 1).toISOString()],
      ["new-00001", "2026-12-14T09:00:00.000Z"],
    ])
      await store.transact((tx) => tx.put(RELAY_CALLS, { id, device: "w5", user: 5, fn: "voidItem", state: "answered", at, answer: { ok: true, value: null } }));
    await record.prune();
    expect((await store.query(RELAY_CALLS, EVERY)).map((r) => r.id)).toEqual(["edge-0001", "new-00001"]);
    now += 2; // within the hour: no second pass
    await record.prune();
    expect(await store.count(RELAY_CALLS, EVERY)).toBe(2);
  });
});

describe("a waiter's sale relayed again after the till restarted", () => {
  const steak = { productId: "p-steak", name: "Steak", qty: "1", unitPrice: "30.00", taxRate: "20", stationId: "st-grill", stationName: "Grill" };
  let dataDir: string;
  let till: Till | null = null;

  async function openOn(dir: string): Promise<{ till: Till; device: HubClient }> {
    const opened = openTill({ dataDir: dir });
    await saveCatalogue(opened.store, {
      products: [{ id: "p-steak", name: "Steak", price: "30.00", categoryId: null, barcode: null, taxRateId: "vat20", unit: "piece", stationId: "st-grill", stationName: "Grill", sku: null }],
      categories: [],
      taxRates: [{ id: "vat20", name: "VAT", rate: "20" }],
    });
    registerFloorFunctions(
      new Restaurant({
        store: opened.store,
        kitchen: () => opened.hub,
        till: () => ({ shopId: SHOP, branchId: BRANCH, tag: "T1", sessionKey: null, cashier: null }),
        mode: () => ({ inclusive: true }),
      }),
      opened.hub.registry,
    );
    const status = (await opened.hub.start())!;
    await opened.host.invoke("lan_hub_set_peers", { peers: [{ device: "w5", user: 5, perms: ["restaurant.settle"], tag: "W5", name: "Ann" }], floor: null });
    const key = (await opened.store.get("meta", branchKeyName(SHOP, BRANCH)))!.value as string;
    const device = new HubClient({
      config: { key, addresses: ["127.0.0.1"], port: status.port, branch_hash: status.branch_hash, hub_device_id: "till-1", tag: "T1" },
      deviceId: "w5",
      transport: fetchTransport(),
    });
    return { till: opened, device };
  }

  beforeAll(() => {
    dataDir = mkdtempSync(join(tmpdir(), "vokar-relay-"));
  });
  afterAll(async () => {
    await till?.close();
    rmSync(dataDir, { recursive: true, force: true });
  });

  it("records one sale for one action, and answers the repeat as the first time", async () => {
    const sale = { fn: "createAndSettle", args: [{}, [steak], { method: "cash", amount: "30.00" }], actor: 5, callId: "sale-7f3a-0001" };
    let opened = await openOn(dataDir);
    till = opened.till;
    const first = (await relayedCall(opened.device, sale)) as { order: { offlineRef: string; total: string } };
    expect(first.order.total).toBe("30.00");
    await till.close();
    till = null;

    // The whole host restarts on the same data folder; the waiter's device
    // had not heard the answer and sends the same action again.
    opened = await openOn(dataDir);
    till = opened.till;
    expect(await relayedCall(opened.device, sale)).toEqual(first);
    const orders = await till.store.query("orders", EVERY);
    expect(orders.map((o) => [o.offlineRef, o.total])).toEqual([[first.order.offlineRef, "30.00"]]);
    // A new action is a new sale.
    const next = (await relayedCall(opened.device, { ...sale, callId: "sale-7f3a-0002" })) as { order: { offlineRef: string } };
    expect(next.order.offlineRef).not.toBe(first.order.offlineRef);
    expect(await till.store.count("orders", EVERY)).toBe(2);
  });
});
