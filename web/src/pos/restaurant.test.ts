// The till's floor functions over the real store in the headless host, and
// through the relay's answering of a floor device's calls.
import { afterEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../../tests/browser/store-cases";
import type { RpcCall } from "../host/records";
import { hostOver } from "../host/bridge";
import { NodeHost } from "../host/node-host";
import { FloorRegistry, answerCall } from "../hub/relay-host";
import type { Firing } from "../hub/publish";
import { SqliteLocalStore, hostDriver } from "../store";
import { EVERY } from "./catalogue";
import { type KitchenPublisher, Restaurant } from "./restaurant";

const hosts: NodeHost[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) await host.close();
});

function setUp() {
  const host = new NodeHost();
  hosts.push(host);
  const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
  const sent: unknown[] = [];
  let changes = 0;
  const kitchen: KitchenPublisher = {
    fire: (f: Firing) => Promise.resolve((sent.push({ fire: f }), true)),
    voidLines: (cid, lines, reason) => Promise.resolve((sent.push({ void: { cid, lines, reason } }), true)),
    cancel: (cid, reason) => Promise.resolve((sent.push({ cancel: { cid, reason } }), true)),
    recordsChanged: () => void changes++,
  };
  let n = 0;
  const restaurant = new Restaurant({
    store,
    kitchen: () => kitchen,
    till: () => ({ shopId: "s1", branchId: "b1", tag: "T1", sessionKey: null, cashier: null }),
    mode: () => ({ inclusive: true }),
    now: () => `2026-12-14T10:00:${String(n).padStart(2, "0")}.000Z`,
    newId: () => `id-${++n}`,
  });
  return { store, restaurant, sent, changes: () => changes };
}

const burger = { productId: "p1", name: "Burger", qty: "2", unitPrice: "9.50", taxRate: "10", stationId: "grill", stationName: "Grill" };
const cola = { productId: "p2", name: "Cola", qty: "1", unitPrice: "2.00", stationId: "bar", stationName: "Bar", notes: "no ice" };

describe("restaurant floor functions", () => {
  it("opens a ticket at a table, fires rounds, voids with a reason and settles into an order", async () => {
    const { store, restaurant, sent, changes } = setUp();
    const ticket = await restaurant.createTicket({ table: "t4", covers: 2 }, "Ann");
    expect(ticket).toMatchObject({ ticketNo: "1", table: "t4", status: "open", server: "Ann" });
    await expect(restaurant.createTicket({ table: "t4" })).rejects.toMatchObject({ code: "table_busy", message: "This table already has ticket 1 open." });
    expect((await restaurant.getFloor()).tables.find((t) => t.id === "t4")?.ticket).toEqual({ cid: ticket.cid, ticketNo: "1", status: "open" });

    await restaurant.addItems(ticket.cid, [burger, cola]);
    const fired = await restaurant.fireAll(ticket.cid);
    expect(fired.items.map((i) => [i.name, i.state, i.round])).toEqual([
      ["Burger", "fired", 1],
      ["Cola", "fired", 1],
    ]);
    await expect(restaurant.fireAll(ticket.cid)).rejects.toMatchObject({ code: "nothing_to_fire" });
    const [burgerLine, colaLine] = fired.items.map((i) => i.id);
    expect(sent[0]).toEqual({
      fire: {
        order: { cid: ticket.cid, ticketNo: "1", orderType: "dine_in", table: "t4", covers: 2, server: "Ann" },
        lines: [
          { lineId: burgerLine, stationId: "grill", stationName: "Grill", name: "Burger", qty: "2", notes: "" },
          { lineId: colaLine, stationId: "bar", stationName: "Bar", name: "Cola", qty: "1", notes: "no ice" },
        ],
        round: 1,
      },
    });
    await expect(restaurant.voidItem(ticket.cid, colaLine, "")).rejects.toMatchObject({ code: "reason_needed" });
    await restaurant.voidItem(ticket.cid, colaLine, "Wrong item");
    expect(sent[1]).toEqual({ void: { cid: ticket.cid, lines: [{ lineId: colaLine, qty: "1" }], reason: "Wrong item" } });

    expect(restaurant.quoteTicket((await restaurant.getTicket(ticket.cid))!)).toEqual({ subtotal: "19.00", tax: "1.73", total: "19.00" });
    await restaurant.requestBill(ticket.cid);
    await expect(restaurant.addItems(ticket.cid, [cola])).rejects.toMatchObject({ code: "not_open" });
    const { order, ticket: closed } = await restaurant.settleTicket(ticket.cid, { method: "cash", amount: "20.00" });
    expect(order).toMatchObject({ total: "19.00", change: "1.00", ticketCid: ticket.cid, offlineRef: "T1-000001" });
    expect(closed).toMatchObject({ status: "settled", orderRef: "T1-000001" });
    expect(await store.query("syncQueue", { index: "status", eq: "pending" })).toHaveLength(1);
    expect(await restaurant.listTickets()).toEqual([]);
    const journal = await store.query("journal", { index: "ticket_cid", eq: ticket.cid });
    expect(journal.map((j) => [j.type, j.device_seq]).sort((a, b) => (a[1] as number) - (b[1] as number))).toEqual([
      ["ticket_create", 1],
      ["ticket_add", 2],
      ["ticket_fire", 3],
      ["item_void", 4],
      ["ticket_bill", 5],
      ["ticket_settle", 6],
    ]);
    expect(await store.count("orders", EVERY)).toBe(1);
    expect(changes()).toBe(6);
  });

  it("voiding a fired ticket cancels it in the kitchen; refusals change nothing", async () => {
    const { store, restaurant, sent } = setUp();
    const t = await restaurant.createTicket({ table: "t1" });
    await restaurant.addItems(t.cid, [burger]);
    await expect(restaurant.addItems(t.cid, [{ ...burger, unitPrice: 9.5 }])).rejects.toMatchObject({ code: "bad_request" });
    await restaurant.fireAll(t.cid);
    await restaurant.voidTicket(t.cid, "Customer left");
    expect(sent.at(-1)).toEqual({ cancel: { cid: t.cid, reason: "Customer left" } });
    await expect(restaurant.settleTicket(t.cid)).rejects.toMatchObject({ code: "not_open" });
    expect(await store.count("orders", EVERY)).toBe(0);
  });

  it("answers a floor device through the relay with the caller's permissions", async () => {
    const { restaurant } = setUp();
    const registry = new FloorRegistry();
    restaurant.register(registry);
    const context = { registry, tillOnline: () => false, serialWrite: <T>(job: () => Promise<T>) => job() };
    const call = (fn: string, args: unknown[], perms: string[]): RpcCall => ({ id: "c1", device: "w5", tag: "W5", user: 5, name: "Ann", perms, fn, args, at: 0 });
    const created = await answerCall(call("createTicket", [{ table: "t2" }], ["restaurant.order_manage"]), context);
    expect(created).toMatchObject({ ok: true, value: { table: "t2", server: "Ann" } });
    const cid = (created as { value: { cid: string } }).value.cid;
    expect(await answerCall(call("voidTicket", [cid, "x"], ["restaurant.order_manage"]), context)).toMatchObject({ ok: false, error: "forbidden" });
    expect(await answerCall(call("createTicket", [{ table: "t2" }], ["*"]), context)).toEqual({
      ok: false,
      error: "table_busy",
      kind: "rule",
      message: "This table already has ticket 1 open.",
    });
    expect(await answerCall(call("getOpenTicketForTable", ["t2"], []), context)).toMatchObject({ ok: true, value: { cid } });
  });
});
