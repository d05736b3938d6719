// The till's floor functions over the real store in the headless host, and
// through the relay's answering of a floor device's calls.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BRANCH, SHOP } from "../../../tests/hub-fixture";
import { type Till, openTill } from "../../../tests/till-fixture";
import { HubClient } from "../../hub/device/client";
import { branchKeyName } from "../../hub/till/hub-host";
import { FloorCallError, relayedCall } from "../../hub/device/relayed-call";
import { fetchTransport } from "../../hub/device/transport";
import { tillStores } from "../../../tests/store-host";
import type { RpcCall } from "../../host/records";
import { FLOOR_FUNCTIONS, FloorRegistry, answerCall } from "../../hub/till/relay-host";
import type { FireEvent } from "../../host/records";
import { progressKey } from "../../hub/till/kitchen-progress";
import { compare, subtract } from "../../lib/decimal";
import { EVERY, saveCatalogue } from "../catalogue/catalogue";
import type { LocalStore } from "../../store";
import type { OrderDoc } from "../shared/order";
import { registerFloorFunctions } from "./floor-functions";
import { type KitchenPublisher, Restaurant } from "./restaurant";
import { CLOSED_TICKET_KIND, type Ticket, kitchenTable } from "./ticket";

const newStore = tillStores();

// The catalogue the tests' items come from; with `stations` false no
// product names a kitchen station.
async function saveMenu(store: LocalStore, options: { stations?: boolean } = {}): Promise<void> {
  const product = (id: string, name: string, price: string, station: [string, string] | null, taxRateId: string | null = null) => ({
    id,
    name,
    price,
    categoryId: null,
    barcode: null,
    taxRateId,
    unit: "piece",
    stationId: options.stations === false ? null : (station?.[0] ?? null),
    stationName: options.stations === false ? null : (station?.[1] ?? null),
    sku: null,
  });
  await saveCatalogue(store, {
    products: [
      product("p1", "Burger", "9.50", ["grill", "Grill"], "vat10"),
      product("p2", "Cola", "2.00", ["bar", "Bar"]),
      product("p3", "Water", "1.50", ["bar", "Bar"]),
      product("p4", "Juice", "3.00", ["bar", "Bar"]),
      product("p5", "Bread", "1.00", null),
      product("p-steak", "Steak", "30.00", ["grill", "Grill"], "vat20"),
    ],
    categories: [],
    taxRates: [
      { id: "vat10", name: "Reduced", rate: "10" },
      { id: "vat20", name: "Standard", rate: "20" },
    ],
  });
}

// What the tests read of a fire event the restaurant built: its ticket as
// the kitchen sees it, its round and its lines in the ticket's order (a
// line without options carries none).
interface Firing {
  order: { cid: string; ticketNo: string; orderType?: string | null; table?: string | null; covers?: number | null; server?: string | null };
  round?: number | null;
  lines: { lineId: string; stationId?: string | null; stationName?: string | null; name: string; qty: string; notes?: string | null; modifiers?: string[] }[];
}

function firing(e: FireEvent): Firing {
  const lines = e.items.map((i) => ({
    lineId: i.id,
    stationId: i.station_id,
    stationName: i.station_name,
    name: i.name,
    qty: i.qty,
    notes: i.notes,
    ...(i.modifiers?.length ? { modifiers: i.modifiers } : {}),
  }));
  return { order: { cid: e.cid, ticketNo: e.ticket_no, orderType: e.order_type, table: e.table, covers: e.covers, server: e.server }, lines, round: e.round };
}

// `kitchenTakes`: whether the kitchen hub takes a fire now (what it took is
// in `sent`).
async function setUp(options: { printFails?: boolean; now?: () => string; stations?: boolean; kitchenTakes?: () => boolean } = {}) {
  const store = newStore();
  await saveMenu(store, options);
  const sent: unknown[] = [];
  let changes = 0;
  const kitchen: KitchenPublisher = {
    fire: (f: FireEvent) => Promise.resolve(options.kitchenTakes?.() === false ? false : (sent.push({ fire: firing(f) }), true)),
    voidLines: (cid, lines, reason) => Promise.resolve((sent.push({ void: { cid, lines, reason } }), true)),
    cancel: (cid, reason) => Promise.resolve((sent.push({ cancel: { cid, reason } }), true)),
    recordsChanged: () => void changes++,
  };
  let n = 0;
  const printed: string[] = [];
  const restaurant = new Restaurant({
    printReceipt: (order: OrderDoc) => Promise.resolve(options.printFails ? "The receipt printer is out of paper." : (printed.push(order.offlineRef), null)),
    printerStations: () => ["st-grill", "Pastry"],
    store,
    kitchen: () => kitchen,
    till: () => ({ shopId: "s1", branchId: "b1", tag: "T1", sessionKey: null, cashier: null }),
    mode: () => ({ inclusive: true }),
    now: options.now ?? (() => `2026-12-14T10:00:${String(n).padStart(2, "0")}.000Z`),
    newId: () => `id-${++n}`,
  });
  return { store, restaurant, sent, printed, changes: () => changes };
}

const burger = { productId: "p1", name: "Burger", qty: "2", unitPrice: "9.50", taxRate: "10", stationId: "grill", stationName: "Grill" };
const cola = { productId: "p2", name: "Cola", qty: "1", unitPrice: "2.00", stationId: "bar", stationName: "Bar", notes: "no ice" };

// The lines the kitchen hub holds after what the till sent, as the till
// relies on the hub: a fire appends the line ids it does not know and
// rewrites the quantity of those it knows; a void with a quantity below a
// line's takes that much off it, any other cancels the line.
function hubAfter(sent: readonly unknown[]): Record<string, string> {
  const lines: Record<string, string> = {};
  for (const e of sent as { fire?: Firing; void?: { lines: { lineId: string; qty?: string | null }[] } }[]) {
    for (const l of e.fire?.lines ?? []) lines[l.lineId] = l.qty;
    for (const l of e.void?.lines ?? []) {
      const had = lines[l.lineId];
      if (had !== undefined && l.qty && compare(l.qty, had) < 0) lines[l.lineId] = subtract(had, l.qty);
      else delete lines[l.lineId];
    }
  }
  return lines;
}

describe("restaurant floor functions", () => {
  it("opens a ticket at a table, fires rounds, voids with a reason and settles into an order", async () => {
    const { store, restaurant, sent, changes } = await setUp();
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
        order: { cid: ticket.cid, ticketNo: "1", orderType: "dine_in", table: "4", covers: 2, server: "Ann" },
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

    expect(restaurant.quoteTicket((await restaurant.getTicket(ticket.cid))!)).toEqual({ subtotal: "19.00", tax: "1.73", total: "19.00", due: "19.00" });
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
    const { store, restaurant, sent } = await setUp();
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
    const { restaurant } = await setUp();
    const registry = new FloorRegistry();
    registerFloorFunctions(restaurant, registry);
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

  it("moves a ticket to a free table only", async () => {
    const { store, restaurant } = await setUp();
    const a = await restaurant.createTicket({ table: "t1" }, "Ann");
    const b = await restaurant.createTicket({ table: "t2" });
    const cases: [unknown, unknown, string, string][] = [
      [a.cid, "t2", "table_busy", "Table 2 already has ticket 2 open."],
      [a.cid, "t1", "same_table", "Ticket 1 is already at that table."],
      [a.cid, "t99", "no_table", "There is no such table on this floor."],
      [a.cid, "", "bad_request", "Choose the table to move the ticket to."],
      ["nope", "t3", "no_ticket", "That ticket does not exist on this till."],
    ];
    for (const [cid, table, code, message] of cases) await expect(restaurant.transferTable(cid, table)).rejects.toMatchObject({ code, message });
    const moved = await restaurant.transferTable(a.cid, "t3", "Ben");
    expect(moved.table).toBe("t3");
    const floor = (await restaurant.getFloor()).tables;
    expect(floor.filter((t) => t.ticket).map((t) => [t.id, t.ticket!.ticketNo])).toEqual([
      ["t2", "2"],
      ["t3", "1"],
    ]);
    const journal = await store.query("journal", { index: "ticket_cid", eq: a.cid });
    expect(journal.find((j) => j.type === "ticket_transfer")).toMatchObject({ from: "t1", to: "t3", by: "Ben", label: "1" });
    await restaurant.voidTicket(b.cid, "Customer left");
    await expect(restaurant.transferTable(b.cid, "t4")).rejects.toMatchObject({ code: "not_open" });
    expect((await restaurant.transferTable(a.cid, "t2")).table).toBe("t2"); // free again
  });

  it("splits a ticket onto checks, settles each on its own order and reprints their receipts", async () => {
    const { store, restaurant, printed } = await setUp();
    const t = await restaurant.createTicket({ table: "t5" });
    const { items } = await restaurant.addItems(t.cid, [burger, cola, { ...cola, productId: "p3", name: "Water", unitPrice: "1.50" }]);
    const [b, c, w] = items.map((i) => i.id);
    await expect(restaurant.splitTicket(t.cid, [b, c, w])).rejects.toMatchObject({ code: "split_all" });
    await restaurant.splitTicket(t.cid, [c, w]);
    expect((await restaurant.listChecks(t.cid)).map((k) => [k.no, k.status, k.items, k.total])).toEqual([
      [1, "open", [b], "19.00"],
      [2, "open", [c, w], "3.50"],
    ]);
    // New items go to the first check still open.
    await restaurant.addItems(t.cid, [{ ...cola, productId: "p4", name: "Juice", unitPrice: "3.00" }]);
    expect((await restaurant.listChecks(t.cid))[0].total).toBe("22.00");

    await expect(restaurant.settleCheck(t.cid, 2, { method: "card", amount: 3.5 })).rejects.toMatchObject({ code: "bad_request" });
    await expect(restaurant.settleCheck(t.cid, 2, { method: "card", amount: "3.00" })).rejects.toMatchObject({ code: "short", message: "The payment of 3.00 is less than the 3.50 to pay." });
    await expect(restaurant.settleCheck(t.cid, 3)).rejects.toMatchObject({ code: "no_check", message: "Ticket 1 has no check 3." });
    expect(await store.count("orders", EVERY)).toBe(0);

    const first = await restaurant.settleCheck(t.cid, 2, { method: "card" });
    expect(first.order).toMatchObject({ total: "3.50", offlineRef: "T1-000001", ticketCid: t.cid });
    expect(first.order.lines.map((l) => l.name)).toEqual(["Cola", "Water"]);
    expect(first.ticket.status).toBe("open");
    expect(restaurant.quoteTicket(first.ticket)).toMatchObject({ total: "25.50", due: "22.00" });
    await expect(restaurant.settleCheck(t.cid, "2")).rejects.toMatchObject({ code: "check_settled", message: "Check 2 of ticket 1 is already paid." });
    await expect(restaurant.voidItem(t.cid, c, "Wrong item")).rejects.toMatchObject({ code: "check_settled" });
    await expect(restaurant.voidTicket(t.cid, "Customer left")).rejects.toMatchObject({ code: "check_settled" });
    await expect(restaurant.closeTicket(t.cid)).rejects.toMatchObject({ code: "ticket_open", message: "Ticket 1 still has items to pay: settle or void them first." });
    await expect(restaurant.reprintReceipt("T1-000001")).resolves.toEqual({ printed: 1, message: null });

    // The rest together: only what is left to pay.
    const rest = await restaurant.settleTicket(t.cid, { method: "cash", amount: "50" });
    expect(rest.order).toMatchObject({ total: "22.00", change: "28.00", offlineRef: "T1-000002" });
    expect(rest.ticket).toMatchObject({ status: "settled", orderRef: "T1-000002" });
    await expect(restaurant.settleCheck(t.cid, 1)).rejects.toMatchObject({ code: "not_open", message: "Ticket 1 is already closed." });
    await expect(restaurant.settleTicket(t.cid)).rejects.toMatchObject({ code: "not_open" });
    expect((await restaurant.getFloor()).tables.find((x) => x.id === "t5")?.ticket).toBeNull();

    printed.length = 0;
    await expect(restaurant.reprintReceipt(t.cid)).resolves.toEqual({ printed: 2, message: null });
    expect(printed).toEqual(["T1-000001", "T1-000002"]);
    await expect(restaurant.reprintReceipt("T1-000404")).rejects.toMatchObject({ code: "no_receipt", message: "There is no such receipt on this till." });
    const open = await restaurant.createTicket({ table: "t5" });
    await expect(restaurant.reprintReceipt(open.cid)).rejects.toMatchObject({ code: "no_receipt", message: "Ticket 2 has not been paid: it has no receipt yet." });

    const journal = (await store.query("journal", { index: "ticket_cid", eq: t.cid })).sort((x, y) => (x.device_seq as number) - (y.device_seq as number));
    expect(journal.map((j) => [j.type, j.check ?? null])).toEqual([
      ["ticket_create", null],
      ["ticket_add", null],
      ["ticket_split", 2],
      ["ticket_add", null],
      ["ticket_settle", 2],
      ["ticket_settle", null],
    ]);
    expect(journal.map((j) => j.device_seq)).toEqual([1, 2, 3, 4, 5, 6]);
  });

  it("keeps the rounds the kitchen hub did not take as not sent, and fires each again once it takes them", async () => {
    let takes = false;
    const { restaurant, sent } = await setUp({ kitchenTakes: () => takes });
    const t = await restaurant.createTicket({ table: "t1" }, "Ann");
    await restaurant.addItems(t.cid, [burger, cola]);
    const [b, c] = (await restaurant.fireAll(t.cid)).items.map((i) => i.id);
    const water = (await restaurant.addItems(t.cid, [{ ...cola, productId: "p3", name: "Water" }])).items[2].id;
    await restaurant.fireAll(t.cid);
    await restaurant.voidItem(t.cid, c, "Wrong item"); // never cooked: it is not sent again
    const counter = await restaurant.createAndSettle({}, [burger], { method: "card" });
    const voided = await restaurant.createTicket({ table: "t2" });
    await restaurant.addItems(voided.cid, [cola]);
    await restaurant.fireAll(voided.cid);
    await restaurant.voidTicket(voided.cid, "Customer left");
    const unsent = async (cid: string) => (await restaurant.getTicket(cid))!.unsentRounds;
    expect([await unsent(t.cid), await unsent(counter.ticket.cid), await unsent(voided.cid)]).toEqual([[1, 2], [1], [1]]);
    expect(await restaurant.resendKitchen()).toBe(0); // the hub still refuses
    expect(sent.filter((e) => "fire" in (e as object))).toEqual([]);

    takes = true;
    expect(await restaurant.resendKitchen()).toBe(3);
    const fires = sent.filter((e) => "fire" in (e as object)).map((e) => (e as { fire: Firing }).fire);
    expect(fires.map((f) => [f.order.cid, f.round, f.lines.map((l) => [l.lineId, l.name, l.qty])])).toEqual([
      [t.cid, 1, [[b, "Burger", "2"]]],
      [t.cid, 2, [[water, "Water", "1"]]],
      [counter.ticket.cid, 1, [[counter.ticket.items[0].id, "Burger", "2"]]],
    ]);
    expect([await unsent(t.cid), await unsent(counter.ticket.cid), await unsent(voided.cid)]).toEqual([[], [], []]);
    // Never a second time.
    const count = sent.length;
    expect(await restaurant.resendKitchen()).toBe(0);
    expect(sent).toHaveLength(count);
    // A fire the hub takes at once is never noted as waiting.
    const next = (await restaurant.addItems(t.cid, [cola])).items.at(-1)!.id;
    await restaurant.fireAll(t.cid);
    expect(await unsent(t.cid)).toEqual([]);
    expect(hubAfter(sent)).toEqual({ [b]: "2", [water]: "1", [counter.ticket.items[0].id]: "2", [next]: "1" });
  });

  it("reopens a billed ticket, and notes an item until it goes to the kitchen", async () => {
    const { store, restaurant, sent } = await setUp();
    const t = await restaurant.createTicket({ table: "t3" }, "Ann");
    const [b] = (await restaurant.addItems(t.cid, [burger])).items.map((i) => i.id);
    await expect(restaurant.reopenTicket(t.cid)).rejects.toMatchObject({ code: "not_billed", message: "Ticket 1 is already open." });
    await restaurant.requestBill(t.cid);
    await expect(restaurant.addItems(t.cid, [cola])).rejects.toMatchObject({ code: "not_open" });
    expect(await restaurant.reopenTicket(t.cid, "Ann")).toMatchObject({ status: "open" });
    const c = (await restaurant.addItems(t.cid, [cola])).items[1].id;

    expect((await restaurant.setItemNote(t.cid, b, "  no onions ")).items[0].notes).toBe("no onions");
    await restaurant.fireAll(t.cid);
    expect((sent.at(-1) as { fire: Firing }).fire.lines.map((l) => [l.name, l.notes])).toEqual([
      ["Burger", "no onions"],
      ["Cola", "no ice"],
    ]);
    await expect(restaurant.setItemNote(t.cid, c, "lemon")).rejects.toMatchObject({ code: "already_sent", message: "Cola was already sent to the kitchen: tell the kitchen the note." });
    await expect(restaurant.setItemNote(t.cid, "nope", "x")).rejects.toMatchObject({ code: "no_item" });
    const { ticket } = await restaurant.settleTicket(t.cid, { method: "card" });
    await expect(restaurant.reopenTicket(t.cid)).rejects.toMatchObject({ code: "not_billed", message: "Ticket 1 is closed." });
    expect(ticket.status).toBe("settled");
    const journal = (await store.query("journal", { index: "ticket_cid", eq: t.cid })).sort((x, y) => (x.device_seq as number) - (y.device_seq as number));
    expect(journal.map((j) => j.type)).toEqual(["ticket_create", "ticket_add", "ticket_bill", "ticket_reopen", "ticket_add", "item_note", "ticket_fire", "ticket_settle"]);
    expect(journal.find((j) => j.type === "item_note")).toMatchObject({ line: b, notes: "no onions" });
  });

  it("reports a reprint the printer refused", async () => {
    const { restaurant } = await setUp({ printFails: true });
    const t = await restaurant.createTicket({});
    await restaurant.addItems(t.cid, [cola]);
    await restaurant.settleTicket(t.cid);
    await expect(restaurant.reprintReceipt(t.cid)).resolves.toEqual({ printed: 0, message: "The receipt printer is out of paper." });
  });

  it("closes a ticket only when nothing is left to pay", async () => {
    const { store, restaurant } = await setUp();
    const t = await restaurant.createTicket({ table: "t6" });
    await restaurant.addItems(t.cid, [burger]);
    await expect(restaurant.closeTicket(t.cid)).rejects.toMatchObject({ code: "ticket_open" });
    await restaurant.voidItem(t.cid, (await restaurant.getTicket(t.cid))!.items[0].id, "Wrong item");
    expect(await restaurant.closeTicket(t.cid)).toMatchObject({ status: "closed" });
    await expect(restaurant.closeTicket(t.cid)).rejects.toMatchObject({ code: "not_open", message: "Ticket 1 is already closed." });
    expect(await restaurant.getOpenTicketForTable("t6")).toBeNull();
    expect(await store.count("orders", EVERY)).toBe(0);
  });

  it("opens, pays and fires a counter order in one go, or writes nothing", async () => {
    const { store, restaurant, sent } = await setUp();
    await restaurant.createTicket({ table: "t7" });
    const counters = async () => (await store.query("counters", EVERY)).map((c) => [c.key, c.value]);
    const before = await counters();
    await expect(restaurant.createAndSettle({ table: "t7" }, [cola], {})).rejects.toMatchObject({ code: "table_busy" });
    await expect(restaurant.createAndSettle({}, [cola], { amount: 2 })).rejects.toMatchObject({ code: "bad_request" });
    await expect(restaurant.createAndSettle({}, [], {})).rejects.toMatchObject({ code: "bad_request" });
    expect(await counters()).toEqual(before);
    expect(await store.count("orders", EVERY)).toBe(0);

    const { ticket, order } = await restaurant.createAndSettle({}, [burger, cola], { method: "cash", amount: "25", tip: "1.00" }, "Ann");
    expect(ticket).toMatchObject({ ticketNo: "2", status: "settled", table: null, server: "Ann", orderRef: order.offlineRef });
    expect(order).toMatchObject({ total: "21.00", tip: "1.00", change: "3.00", ticketCid: ticket.cid });
    expect(sent.at(-1)).toMatchObject({ fire: { order: { cid: ticket.cid, ticketNo: "2" }, round: 1 } });
    const journal = (await store.query("journal", { index: "ticket_cid", eq: ticket.cid })).sort((x, y) => (x.device_seq as number) - (y.device_seq as number));
    expect(journal.map((j) => [j.type, j.device_seq, j.by])).toEqual([
      ["ticket_create", 2, "Ann"],
      ["ticket_add", 3, "Ann"],
      ["ticket_fire", 4, "Ann"],
      ["ticket_settle", 5, "Ann"],
    ]);
  });

  it("lists the kitchen stations of the catalogue and the printers, and a product's modifier groups", async () => {
    const { store, restaurant } = await setUp({ stations: false });
    const grill = { id: "p1", name: "Burger", price: "9.50", categoryId: null, barcode: null, taxRateId: null, unit: "piece", stationId: "st-grill", stationName: "Grill", sku: null };
    await saveCatalogue(store, {
      products: [grill, { ...grill, id: "p2", name: "Cola", stationId: "st-bar", stationName: "Bar", modifierGroups: [{ id: "ice", name: "Ice", options: [{ id: "no", name: "No ice" }] }] } as never],
      categories: [],
      taxRates: [],
    });
    expect(await restaurant.listStations()).toEqual([
      { id: "st-bar", name: "Bar" },
      { id: "st-grill", name: "Grill" },
      { id: "Pastry", name: "Pastry" },
    ]);
    expect(await restaurant.listProductModifierGroups("p2")).toEqual([{ id: "ice", name: "Ice", min: 0, max: 1, options: [{ id: "no", name: "No ice", price: "0" }] }]);
    expect(await restaurant.listProductModifierGroups("p1")).toEqual([]);
    await expect(restaurant.listProductModifierGroups("p9")).rejects.toMatchObject({ code: "no_product" });
  });

  it("shows a moved ticket's new table in the kitchen, under the lines the kitchen already has", async () => {
    const { restaurant, sent } = await setUp();
    const t = await restaurant.createTicket({ table: "t1", covers: 3 }, "Ann");
    await restaurant.addItems(t.cid, [burger, cola]);
    const [b, c] = (await restaurant.fireAll(t.cid)).items.map((i) => i.id);
    await restaurant.addItems(t.cid, [{ ...cola, productId: "p3", name: "Water" }]);
    await restaurant.voidItem(t.cid, c, "Wrong item");
    await restaurant.splitTicket(t.cid, [{ id: b, qty: "1" }]);
    const before = sent.length;
    await restaurant.transferTable(t.cid, "t3", "Ben");
    // Only the fired items not voided, the burger's two parts as its one line.
    expect(sent.slice(before)).toEqual([
      {
        fire: {
          order: { cid: t.cid, ticketNo: "1", orderType: "dine_in", table: "3", covers: 3, server: "Ann" },
          lines: [{ lineId: b, stationId: "grill", stationName: "Grill", name: "Burger", qty: "2", notes: "" }],
          round: 1,
        },
      },
    ]);
    expect(hubAfter(sent)).toEqual({ [b]: "2" });

    // Nothing goes to the kitchen for a ticket with nothing fired, or
    // everything fired voided.
    const quiet = await restaurant.createTicket({ table: "t2" });
    await restaurant.addItems(quiet.cid, [cola]);
    const voided = await restaurant.createTicket({ table: "t4" });
    const line = (await restaurant.addItems(voided.cid, [cola])).items[0].id;
    await restaurant.fireAll(voided.cid);
    await restaurant.voidItem(voided.cid, line, "Wrong item");
    const count = sent.length;
    await restaurant.transferTable(quiet.cid, "t5");
    await restaurant.transferTable(voided.cid, "t6");
    expect(sent).toHaveLength(count);
  });

  it("names a table to the kitchen as the floor names it", () => {
    const floor = [
      { id: "t1", name: "Table 1", seats: 2 },
      { id: "t2", name: "  table   12 ", seats: 4 },
      { id: "bar", name: "Bar seat A", seats: 1 },
      { id: "t9", name: "Table", seats: 2 },
    ];
    expect(["t1", "t2", "bar", "t9", "gone", null].map((id) => kitchenTable(floor, id))).toEqual(["1", "12", "Bar seat A", "Table", "gone", null]);
  });

  it("splits part of a fired item without firing it again, and voids each part off the kitchen's line", async () => {
    const { store, restaurant, sent } = await setUp();
    const t = await restaurant.createTicket({ table: "t5" });
    await restaurant.addItems(t.cid, [{ ...burger, qty: "3" }, cola]);
    const [b, c] = (await restaurant.fireAll(t.cid)).items.map((i) => i.id);
    const split = await restaurant.splitTicket(t.cid, [{ id: b, qty: "1" }, c]);
    const part = split.items[1];
    expect(split.items.map((i) => [i.id, i.name, i.qty, i.check, i.state, i.round])).toEqual([
      [b, "Burger", "2", 1, "fired", 1],
      [part.id, "Burger", "1", 2, "fired", 1],
      [c, "Cola", "1", 2, "fired", 1],
    ]);
    expect((await restaurant.listChecks(t.cid)).map((k) => [k.no, k.items, k.total])).toEqual([
      [1, [b], "19.00"],
      [2, [part.id, c], "11.50"],
    ]);
    await expect(restaurant.fireAll(t.cid)).rejects.toMatchObject({ code: "nothing_to_fire" });
    expect(hubAfter(sent)).toEqual({ [b]: "3", [c]: "1" });
    // The kitchen's stage of the line shows on the part too.
    await store.transact((tx) => tx.put("meta", { key: progressKey("s1"), value: { [t.cid]: { [b]: 2 } } }));
    expect((await restaurant.getTicket(t.cid))!.kitchen).toEqual({ [b]: "ready", [part.id]: "ready", [c]: null });

    const again = await restaurant.splitTicket(t.cid, [{ id: b, qty: "1" }]);
    const part2 = again.items.find((i) => i.check === 3)!;
    const voids: [string, Record<string, string>][] = [
      [part.id, { [b]: "2", [c]: "1" }],
      [b, { [b]: "1", [c]: "1" }],
      [part2.id, { [c]: "1" }],
    ];
    for (const [id, hub] of voids) {
      await restaurant.voidItem(t.cid, id, "Wrong item");
      expect(sent.at(-1)).toEqual({ void: { cid: t.cid, lines: [{ lineId: b, qty: "1" }], reason: "Wrong item" } });
      expect(hubAfter(sent)).toEqual(hub);
    }

    // Part of an item not sent yet goes to the kitchen as a line of its own.
    const water = (await restaurant.addItems(t.cid, [{ ...cola, productId: "p3", name: "Water", qty: "2" }])).items.at(-1)!;
    const waterPart = (await restaurant.splitTicket(t.cid, [{ id: water.id, qty: "0.5" }])).items.at(-1)!;
    await restaurant.fireAll(t.cid);
    expect(hubAfter(sent)).toEqual({ [c]: "1", [water.id]: "1.5", [waterPart.id]: "0.5" });

    const splits = (await store.query("journal", { index: "ticket_cid", eq: t.cid })).filter((j) => j.type === "ticket_split").sort((x, y) => (x.device_seq as number) - (y.device_seq as number));
    expect(splits.map((j) => [j.check, j.lines, j.parts])).toEqual([
      [2, [c], [{ from: b, id: part.id, qty: "1" }]],
      [3, [], [{ from: b, id: part2.id, qty: "1" }]],
      [4, [], [{ from: water.id, id: waterPart.id, qty: "0.5" }]],
    ]);
  });

  it("adds items with options from the product's modifier groups, charges them and names them to the kitchen", async () => {
    const { store, restaurant, sent } = await setUp();
    const product = { id: "p1", name: "Burger", price: "9.50", categoryId: null, barcode: null, taxRateId: null, unit: "piece", stationId: "grill", stationName: "Grill", sku: null };
    const modifierGroups = [
      { id: "cook", name: "Cooking", min: 1, max: 1, options: [{ id: "rare", name: "Rare" }, { id: "well", name: "Well done" }] },
      { id: "extra", name: "Extras", max: 2, options: [{ id: "cheese", name: "Cheese", price: "0.80" }, { id: "bacon", name: "Bacon", price: "1.20" }] },
    ];
    await saveCatalogue(store, { products: [{ ...product, modifierGroups } as never, { ...product, id: "p2", name: "Cola", price: "2.00" }], categories: [], taxRates: [] });
    const t = await restaurant.createTicket({ table: "t1" });
    const refused: [unknown, string][] = [
      [{ ...burger }, "Choose at least 1 option of Cooking for Burger."],
      [{ ...burger, modifiers: [{ groupId: "cook", optionId: "blue" }] }, "Cooking of Burger has no such option."],
      [{ ...cola, modifiers: [{ groupId: "cook", optionId: "rare" }] }, "Cola has no such option to choose."],
    ];
    for (const [item, message] of refused) await expect(restaurant.addItems(t.cid, [cola, item])).rejects.toMatchObject({ code: "bad_request", message });
    // An item without a product in the catalogue is refused before its options.
    await expect(restaurant.addItems(t.cid, [cola, { ...cola, productId: "", modifiers: [{ groupId: "cook", optionId: "rare" }] }])).rejects.toMatchObject({
      code: "no_product",
      message: "Cola is not in the catalogue of this till.",
    });
    expect((await restaurant.getTicket(t.cid))!.items).toEqual([]);

    const chosen = [
      { groupId: "extra", optionId: "bacon" },
      { groupId: "cook", optionId: "rare" },
      { groupId: "extra", optionId: "cheese" },
    ];
    const { items } = await restaurant.addItems(t.cid, [{ ...burger, modifiers: chosen }, cola, { productId: "p5", name: "Bread", unitPrice: "1.00" }]);
    expect(items[0]).toMatchObject({
      unitPrice: "11.50",
      modifiers: [
        { groupId: "cook", optionId: "rare", name: "Rare", price: "0" },
        { groupId: "extra", optionId: "cheese", name: "Cheese", price: "0.80" },
        { groupId: "extra", optionId: "bacon", name: "Bacon", price: "1.20" },
      ],
    });
    expect(items.slice(1).map((i) => [i.unitPrice, "modifiers" in i])).toEqual([
      ["2.00", false],
      ["1.00", false],
    ]);
    expect(restaurant.quoteTicket((await restaurant.getTicket(t.cid))!)).toMatchObject({ total: "26.00", due: "26.00" });
    await restaurant.fireAll(t.cid);
    expect((sent.at(-1) as { fire: Firing }).fire.lines.map((l) => [l.name, l.modifiers ?? null])).toEqual([
      ["Burger", ["Rare", "Cheese", "Bacon"]],
      ["Cola", null],
      ["Bread", null],
    ]);
    const { order } = await restaurant.settleTicket(t.cid, { method: "card" });
    expect([order.total, order.lines[0].name, order.lines[0].unitPrice, order.lines[0].amount]).toEqual(["26.00", "Burger (Rare, Cheese, Bacon)", "11.50", "23.00"]);

    // A counter order charges and fires its options the same way.
    const counter = await restaurant.createAndSettle({}, [{ ...burger, qty: "1", modifiers: [{ groupId: "cook", optionId: "well" }, { groupId: "extra", optionId: "cheese" }] }], { method: "card" });
    expect(counter.order.total).toBe("10.30");
    expect(sent.at(-1)).toMatchObject({ fire: { order: { cid: counter.ticket.cid }, lines: [{ name: "Burger", modifiers: ["Well done", "Cheese"] }] } });
  });

  it("prunes tickets closed more than two days ago once their journal is sent, keeping the few closed last", async () => {
    let clock = "2026-12-10T10:00:00.000Z";
    const { store, restaurant, printed } = await setUp({ now: () => clock });
    const open = await restaurant.createTicket({ table: "t1" });
    const billed = await restaurant.createTicket({ table: "t2" });
    await restaurant.addItems(billed.cid, [cola]);
    await restaurant.requestBill(billed.cid);
    clock = "2026-12-10T10:01:00.000Z";
    const voided = await restaurant.createTicket({ table: "t3" });
    await restaurant.voidTicket(voided.cid, "Customer left");
    const paid: { cid: string; ref: string }[] = [];
    for (let m = 2; m <= 10; m++) {
      clock = `2026-12-10T10:${String(m).padStart(2, "0")}:00.000Z`;
      const { ticket, order } = await restaurant.createAndSettle({}, [cola], { method: "card" });
      paid.push({ cid: ticket.cid, ref: order.offlineRef });
    }
    const sendJournal = (except: string | null) =>
      store.transact(async (tx) => {
        for (const j of await tx.query("journal", { index: "status", eq: "pending" })) if (j.ticket_cid !== except) tx.patch("journal", j.op_id as string, { status: "done" });
      });
    await sendJournal(paid[0].cid);
    await store.transact((tx) => tx.put("meta", { key: progressKey("s1"), value: { [paid[1].cid]: { x: 2 }, [open.cid]: { y: 1 } } }));
    const stored = async () => (await store.query<Ticket>("carts", EVERY)).map((t) => t.cid).sort();
    const all = await stored();
    expect(all).toHaveLength(12);

    // Two days and more later, a ticket closes: of the old closed tickets
    // beyond the 8 closed last, all go but the one whose journal is unsent.
    clock = "2026-12-12T11:00:00.000Z";
    const latest = await restaurant.createAndSettle({}, [cola], { method: "card" });
    expect(await stored()).toEqual([...all, latest.ticket.cid].filter((cid) => cid !== voided.cid && cid !== paid[1].cid).sort());
    expect((await store.get("meta", progressKey("s1")))!.value).toEqual({ [open.cid]: { y: 1 } });
    expect((await restaurant.listTickets()).map((t) => t.cid)).toEqual([open.cid, billed.cid]);
    expect((await restaurant.recentTickets(20)).map((t) => t.cid)).toEqual([latest.ticket.cid, ...paid.slice(2).map((p) => p.cid).reverse(), paid[0].cid]);
    expect(await store.query("journal", { index: "ticket_cid", eq: voided.cid })).toHaveLength(2);
    // Its receipt is found by its reference all the same.
    await expect(restaurant.reprintReceipt(paid[1].ref)).resolves.toEqual({ printed: 1, message: null });
    expect(printed).toEqual([paid[1].ref]);

    await sendJournal(null);
    expect(await restaurant.pruneClosedTickets()).toBe(1);
    expect(await restaurant.pruneClosedTickets()).toBe(0);
    expect(await stored()).toHaveLength(10);
  });

  it("keeps closed tickets apart from the open ones the floor reads, those closed before included", async () => {
    const { store, restaurant } = await setUp();
    const open = await restaurant.createTicket({ table: "t1" });
    const billed = await restaurant.createTicket({ table: "t2" });
    await restaurant.addItems(billed.cid, [cola]);
    await restaurant.requestBill(billed.cid);
    const paid = (await restaurant.createAndSettle({}, [cola], { method: "cash" })).ticket;
    const settled = await restaurant.createTicket({ table: "t3" });
    await restaurant.addItems(settled.cid, [burger]);
    await restaurant.settleTicket(settled.cid, { method: "card" });
    const voided = await restaurant.createTicket({ table: "t4" });
    await restaurant.voidTicket(voided.cid, "Customer left");
    // A ticket closed by a till from before closed tickets had a kind of their own.
    const legacy = { ...(await store.get<Ticket>("carts", voided.key))!, key: "ticket:old", cid: "old", kind: "ticket" as const, updatedAt: "2026-12-14T09:00:00.000Z" };
    await store.transact((tx) => tx.put("carts", legacy));

    const cids = (tickets: Ticket[]) => tickets.map((t) => t.cid).sort();
    expect(cids(await store.query<Ticket>("carts", { index: "kind", eq: "ticket" }))).toEqual([open.cid, billed.cid, "old"].sort());
    // A closed ticket's kind names the time it closed.
    const closed = await store.query<Ticket>("carts", { index: "kind", range: { gte: CLOSED_TICKET_KIND, lte: `${CLOSED_TICKET_KIND}~` } });
    expect(cids(closed)).toEqual([paid.cid, settled.cid, voided.cid].sort());
    expect(closed.every((t) => t.kind === `${CLOSED_TICKET_KIND}${t.updatedAt}`)).toBe(true);
    expect((await restaurant.listTickets()).map((t) => t.cid)).toEqual([open.cid, billed.cid]);
    expect((await restaurant.recentTickets()).map((t) => t.cid)).toEqual([voided.cid, settled.cid, paid.cid, "old"]);
    expect((await restaurant.getFloor()).tables.filter((t) => t.ticket).map((t) => t.id)).toEqual(["t1", "t2"]);
  });

  it("answers every floor function; writes name the caller", async () => {
    const { store, restaurant } = await setUp({ stations: false });
    const registry = new FloorRegistry();
    registerFloorFunctions(restaurant, registry);
    expect(Object.keys(FLOOR_FUNCTIONS).filter((fn) => !registry.get(fn))).toEqual([]);
    const context = { registry, tillOnline: () => false, serialWrite: <T>(job: () => Promise<T>) => job() };
    const call = (fn: string, args: unknown[], perms: string[]): RpcCall => ({ id: "c1", device: "w5", tag: "W5", user: 5, name: "Ann", perms, fn, args, at: 0 });
    const { value: t } = (await answerCall(call("createTicket", [{ table: "t8" }], ["*"]), context)) as { value: { cid: string } };
    await answerCall(call("addItems", [t.cid, [burger, cola]], ["*"]), context);
    expect(await answerCall(call("transferTable", [t.cid, "t9"], ["restaurant.order_manage"]), context)).toMatchObject({ error: "forbidden" });
    expect(await answerCall(call("transferTable", [t.cid, "t9"], ["restaurant.transfer_table"]), context)).toMatchObject({ ok: true, value: { table: "t9" } });
    expect(await answerCall(call("settleCheck", [t.cid, 1, { amount: 20 }], ["restaurant.settle"]), context)).toEqual({
      ok: false,
      error: "bad_request",
      kind: "rule",
      message: 'Write the amount as text with at most two decimals, like "12.50".',
    });
    expect(await answerCall(call("listChecks", [], []), context)).toMatchObject({ ok: true, value: [{ cid: t.cid, no: 1, total: "21.00" }] });
    expect(await answerCall(call("listStations", [], []), context)).toMatchObject({ ok: true, value: [{ id: "Pastry" }, { id: "st-grill" }] });
    expect(await answerCall(call("settleCheck", [t.cid, 1, { method: "card" }], ["restaurant.settle"]), context)).toMatchObject({ ok: true, value: { ticket: { status: "settled" } } });
    expect(await answerCall(call("settleTicket", [t.cid], ["restaurant.settle"]), context)).toMatchObject({ ok: false, error: "not_open", kind: "rule" });
    const journal = await store.query("journal", { index: "ticket_cid", eq: t.cid });
    expect(new Set(journal.map((j) => j.by))).toEqual(new Set(["Ann"]));
  });
});

describe("the restaurant answering floor devices through the hub", () => {
  let till: Till;
  let device: HubClient;
  let restaurant: Restaurant;

  beforeAll(async () => {
    till = openTill();
    restaurant = new Restaurant({
      store: till.store,
      kitchen: () => till.hub,
      till: () => ({ shopId: SHOP, branchId: BRANCH, tag: "T1", sessionKey: null, cashier: null }),
      mode: () => ({ inclusive: true }),
    });
    registerFloorFunctions(restaurant, till.hub.registry);
    await saveMenu(till.store);
    const status = (await till.hub.start())!;
    await till.host.invoke("lan_hub_set_peers", { peers: [{ device: "w5", user: 5, perms: ["restaurant.order_manage", "restaurant.settle"], tag: "W5", name: "Ann" }], floor: null });
    const key = (await till.store.get("meta", branchKeyName(SHOP, BRANCH)))!.value as string;
    device = new HubClient({
      config: { key, addresses: ["127.0.0.1"], port: status.port, branch_hash: status.branch_hash, hub_device_id: "till-1", tag: "T1" },
      deviceId: "w5",
      transport: fetchTransport(),
    });
  });
  afterAll(async () => {
    await till.close();
  });

  it("splits, settles a check and refuses a transfer without the permission, in the waiter's name", async () => {
    const call = (fn: string, ...args: unknown[]) => relayedCall(device, { fn, args, actor: 5 });
    const ticket = (await call("createTicket", { table: "t3" })) as { cid: string };
    const { items } = (await call("addItems", ticket.cid, [burger, cola])) as { items: { id: string }[] };
    await call("splitTicket", ticket.cid, [items[1].id]);
    expect(await call("listChecks", ticket.cid)).toMatchObject([
      { no: 1, total: "19.00", status: "open" },
      { no: 2, total: "2.00", status: "open" },
    ]);
    expect(await call("settleCheck", ticket.cid, 2, { method: "card", amount: "2.00" })).toMatchObject({ order: { total: "2.00" }, ticket: { status: "open" } });
    const refused = await call("transferTable", ticket.cid, "t4").then(
      () => null,
      (e: unknown) => e,
    );
    expect(refused).toBeInstanceOf(FloorCallError);
    expect((refused as FloorCallError).code).toBe("forbidden");
    const closing = await call("closeTicket", ticket.cid).then(
      () => null,
      (e: unknown) => e as FloorCallError,
    );
    expect([closing?.code, closing?.message]).toEqual(["ticket_open", "Ticket 1 still has items to pay: settle or void them first."]);
    const journal = await till.store.query("journal", { index: "ticket_cid", eq: ticket.cid });
    expect(journal.map((j) => j.by)).toEqual(journal.map(() => "Ann"));
  });

  it("charges what the till's catalogue says, whatever price and tax rate the floor device sends", async () => {
    const call = (fn: string, ...args: unknown[]) => relayedCall(device, { fn, args, actor: 5 });
    const cheapSteak = { productId: "p-steak", name: "Steak", qty: "10", unitPrice: "0.01", taxRate: "0", stationId: null, stationName: "Nowhere" };
    const { order, ticket } = (await call("createAndSettle", {}, [cheapSteak], { method: "card" })) as { order: OrderDoc; ticket: Ticket };
    expect([order.total, order.taxTotal, order.taxes]).toEqual(["300.00", "50.00", [{ rate: "20", base: "300.00", tax: "50.00" }]]);
    expect(order.lines.map((l) => [l.name, l.unitPrice, l.quantity, l.taxRate])).toEqual([["Steak", "30.00", "10", "20"]]);
    expect(ticket.items.map((i) => [i.name, i.unitPrice, i.taxRate, i.stationId, i.stationName])).toEqual([["Steak", "30.00", "20", "grill", "Grill"]]);

    const open = (await call("createTicket", { table: "t6" })) as { cid: string };
    const added = (await call("addItems", open.cid, [{ ...cheapSteak, qty: "1" }])) as Ticket;
    expect(added.items.map((i) => [i.unitPrice, i.taxRate])).toEqual([["30.00", "20"]]);
    expect(await call("quoteTicket", open.cid)).toEqual({ subtotal: "30.00", tax: "5.00", total: "30.00", due: "30.00" });
    // A product the catalogue lacks is refused, however it is priced.
    const refused = await call("addItems", open.cid, [{ productId: "p-caviar", name: "Caviar", qty: "1", unitPrice: "0.01" }]).then(
      () => null,
      (e: unknown) => e as FloorCallError,
    );
    expect([refused?.code, refused?.message]).toEqual(["no_product", "Caviar is not in the catalogue of this till."]);
    expect(((await call("getTicket", open.cid)) as Ticket).items).toHaveLength(1);
  });

  // Last: the hub starts again on another port.
  it("fires again, once, what the hub did not take while it was stopped", async () => {
    await till.host.invoke("lan_hub_stop");
    const t = await restaurant.createTicket({ table: "t8" });
    await restaurant.addItems(t.cid, [burger]);
    const fired = await restaurant.fireAll(t.cid);
    expect(fired.items.map((i) => i.state)).toEqual(["fired"]);
    expect((await restaurant.getTicket(t.cid))!.unsentRounds).toEqual([1]);
    expect(await restaurant.resendKitchen()).toBe(0);

    expect((await till.hub.start())?.running).toBe(true);
    expect(await restaurant.resendKitchen()).toBe(1);
    const lines = async () => (await till.host.invoke("lan_hub_state", { since: 0 })).tickets.find((x) => x.cid === t.cid)?.items.map((i) => [i.id, i.name, i.qty, i.round]);
    expect(await lines()).toEqual([[fired.items[0].id, "Burger", "2", 1]]);
    expect((await restaurant.getTicket(t.cid))!.unsentRounds).toEqual([]);
    expect(await restaurant.resendKitchen()).toBe(0);
    expect(await lines()).toEqual([[fired.items[0].id, "Burger", "2", 1]]);
  });
});
