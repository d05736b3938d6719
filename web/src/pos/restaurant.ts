// The restaurant at the till: the floor (tables), open tickets, firing to
// the kitchen through the hub, voids, the bill and settling. These are the
// till's own offline implementations of the floor functions, used by the
// restaurant screen and answered to floor devices through the floor relay.
//
// A ticket is kept in `carts` (kind "ticket", key "ticket:" + its cid); every
// change is written with a restaurant operation in `journal` in the same
// transaction, so what the till did is sent to the server later.
import type { DecimalText } from "../lib/decimal";
import { FloorFailure, type FloorCaller, type FloorRegistry } from "../hub/relay-host";
import type { Firing } from "../hub/publish";
import { JOURNAL_SEQ_KEY, progressKey } from "../hub/kitchen-progress";
import type { LocalStore, LocalStoreTransaction } from "../store";
import { type Cart, type TaxMode, emptyCart } from "./cart";
import { type OrderDoc, type TillIdentity, completeSale } from "./order";
import { type Payment, type TenderMethod, addTender, newPayment } from "./payment";
import { cartTotals } from "./cart";

export interface FloorTable {
  id: string;
  name: string;
  seats: number;
}

export type ItemState = "new" | "fired" | "voided";

export interface TicketItem {
  id: string;
  productId: string;
  name: string;
  qty: DecimalText;
  unitPrice: DecimalText;
  taxRate: DecimalText;
  stationId: string | null;
  stationName: string | null;
  notes: string;
  state: ItemState;
  round: number | null;
  voidReason: string | null;
}

export interface Ticket {
  key: string;
  shopId: string;
  kind: "ticket";
  cid: string;
  ticketNo: string;
  table: string | null;
  covers: number | null;
  status: "open" | "billed" | "settled" | "voided";
  items: TicketItem[];
  round: number;
  server: string | null;
  createdAt: string;
  updatedAt: string;
  voidReason: string | null;
  orderRef: string | null;
  [member: string]: unknown;
}

export interface KitchenPublisher {
  fire(firing: Firing): Promise<boolean>;
  voidLines(cid: string, lines: readonly { lineId: string; qty?: string | null }[], reason?: string | null): Promise<boolean>;
  cancel(cid: string, reason?: string | null): Promise<boolean>;
  recordsChanged(): void;
}

export interface RestaurantDeps {
  store: LocalStore;
  kitchen: () => KitchenPublisher | null;
  till: () => TillIdentity;
  mode: () => TaxMode;
  // Prints the bill of a ticket; the sentence of a failure, or null.
  printBill?: (ticket: Ticket) => Promise<string | null>;
  now?: () => string;
  newId?: () => string;
}

export const FLOOR_KEY = "pos.floor";
export const TICKET_COUNTER = "pos.ticketNo";
export const VOID_REASONS = ["Customer changed their mind", "Wrong item", "Kitchen could not make it", "Quality"];
const OPEN = ["open", "billed"];

export function defaultFloor(): FloorTable[] {
  return Array.from({ length: 12 }, (_, i) => ({ id: `t${i + 1}`, name: `Table ${i + 1}`, seats: i % 3 === 0 ? 2 : 4 }));
}

export function ticketKey(cid: string): string {
  return `ticket:${cid}`;
}

function text(value: unknown, max: number): string {
  return typeof value === "string" ? value.trim().slice(0, max) : "";
}

function stage(progress: Record<string, Record<string, number>>, cid: string, line: string): string | null {
  const s = progress[cid]?.[line];
  return s === undefined ? null : (["queued", "cooking", "ready", "served"][s] ?? null);
}

export class Restaurant {
  private readonly now: () => string;
  private readonly newId: () => string;

  constructor(private readonly deps: RestaurantDeps) {
    this.now = deps.now ?? (() => new Date().toISOString());
    this.newId = deps.newId ?? (() => crypto.randomUUID());
  }

  // --- Reads --------------------------------------------------------------

  async getFloor(): Promise<{ tables: (FloorTable & { ticket: { cid: string; ticketNo: string; status: string } | null })[] }> {
    const [floor, open] = await Promise.all([this.deps.store.get("meta", FLOOR_KEY), this.listTickets()]);
    const tables = Array.isArray(floor?.tables) ? (floor.tables as FloorTable[]) : defaultFloor();
    return {
      tables: tables.map((t) => {
        const ticket = open.find((x) => x.table === t.id);
        return { ...t, ticket: ticket ? { cid: ticket.cid, ticketNo: ticket.ticketNo, status: ticket.status } : null };
      }),
    };
  }

  async listTickets(): Promise<Ticket[]> {
    const all = await this.deps.store.query<Ticket>("carts", { index: "kind", eq: "ticket" });
    return all.filter((t) => OPEN.includes(t.status)).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  }

  // The ticket with the kitchen's stage of every fired line.
  async getTicket(cid: unknown): Promise<(Ticket & { kitchen: Record<string, string | null> }) | null> {
    const key = text(cid, 80);
    const [ticket, progress] = await Promise.all([this.deps.store.get<Ticket>("carts", ticketKey(key)), this.deps.store.get("meta", progressKey(this.deps.till().shopId))]);
    if (!ticket) return null;
    const recorded = (progress?.value ?? {}) as Record<string, Record<string, number>>;
    return { ...ticket, kitchen: Object.fromEntries(ticket.items.map((i) => [i.id, stage(recorded, ticket.cid, i.id)])) };
  }

  async getOpenTicketForTable(table: unknown): Promise<Ticket | null> {
    const id = text(table, 64);
    return (await this.listTickets()).find((t) => t.table === id) ?? null;
  }

  listStations(): { id: string; name: string }[] {
    return [];
  }

  listVoidReasons(): string[] {
    return [...VOID_REASONS];
  }

  quoteTicket(ticket: Ticket): { subtotal: DecimalText; tax: DecimalText; total: DecimalText } {
    const t = cartTotals(ticketCart(ticket), this.deps.mode());
    return { subtotal: t.subtotal, tax: t.taxTotal, total: t.total };
  }

  // --- Writes -------------------------------------------------------------

  async createTicket(args: { table?: unknown; covers?: unknown } = {}, by: string | null = null): Promise<Ticket> {
    const table = text(args.table, 64) || null;
    const covers = typeof args.covers === "number" && Number.isInteger(args.covers) && args.covers > 0 && args.covers < 100 ? args.covers : null;
    const now = this.now();
    const cid = this.newId();
    const ticket = await this.deps.store.transact(async (tx) => {
      if (table) {
        const open = (await tx.query<Ticket>("carts", { index: "kind", eq: "ticket" })).find((t) => t.table === table && OPEN.includes(t.status));
        if (open) throw new FloorFailure("table_busy", `This table already has ticket ${open.ticketNo} open.`);
      }
      const counter = await tx.get("counters", TICKET_COUNTER);
      const no = (typeof counter?.value === "number" ? counter.value : 0) + 1;
      const t: Ticket = {
        key: ticketKey(cid),
        shopId: this.deps.till().shopId,
        kind: "ticket",
        cid,
        ticketNo: String(no),
        table,
        covers,
        status: "open",
        items: [],
        round: 0,
        server: by,
        createdAt: now,
        updatedAt: now,
        voidReason: null,
        orderRef: null,
      };
      await this.journal(tx, "ticket_create", t, { table, covers });
      tx.put("counters", { key: TICKET_COUNTER, value: no });
      tx.put("carts", t);
      return t;
    });
    this.changed();
    return ticket;
  }

  async addItems(cid: unknown, items: unknown): Promise<Ticket> {
    if (!Array.isArray(items) || items.length === 0 || items.length > 100) throw new FloorFailure("bad_request", "Add between 1 and 100 items at a time.");
    const added: TicketItem[] = items.map((raw) => {
      const i = (raw ?? {}) as Record<string, unknown>;
      const qty = text(i.qty, 12) || "1";
      const price = text(i.unitPrice, 16);
      if (!/^\d+(\.\d+)?$/.test(qty) || /^0+(\.0+)?$/.test(qty) || !/^\d+(\.\d+)?$/.test(price) || !text(i.name, 120)) {
        throw new FloorFailure("bad_request", "Every item needs a name, a quantity above zero and a price, written as text.");
      }
      return {
        id: this.newId(),
        productId: text(i.productId, 80),
        name: text(i.name, 120),
        qty,
        unitPrice: price,
        taxRate: /^\d+(\.\d+)?$/.test(text(i.taxRate, 8)) ? text(i.taxRate, 8) : "0",
        stationId: text(i.stationId, 64) || null,
        stationName: text(i.stationName, 64) || null,
        notes: text(i.notes, 200),
        state: "new",
        round: null,
        voidReason: null,
      };
    });
    return this.update(cid, "ticket_add", (t) => {
      if (t.status !== "open") throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is ${t.status === "billed" ? "waiting for payment" : "closed"}: items cannot be added.`);
      return { ...t, items: [...t.items, ...added] };
    }, { items: added.map((i) => i.id) });
  }

  // Sends the new items to the kitchen as one round.
  async fireAll(cid: unknown): Promise<Ticket> {
    let fired: TicketItem[] = [];
    const ticket = await this.update(cid, "ticket_fire", (t) => {
      fired = t.items.filter((i) => i.state === "new");
      if (fired.length === 0) throw new FloorFailure("nothing_to_fire", `Ticket ${t.ticketNo} has no new items to send to the kitchen.`);
      const round = t.round + 1;
      return { ...t, round, items: t.items.map((i) => (i.state === "new" ? { ...i, state: "fired" as const, round } : i)) };
    });
    await this.deps.kitchen()?.fire({
      order: { cid: ticket.cid, ticketNo: ticket.ticketNo, orderType: "dine_in", table: this.tableName(ticket), covers: ticket.covers, server: ticket.server },
      lines: fired.map((i) => ({ lineId: i.id, stationId: i.stationId, stationName: i.stationName, name: i.name, qty: i.qty, notes: i.notes })),
      round: ticket.round,
    });
    return ticket;
  }

  async voidItem(cid: unknown, lineId: unknown, reason: unknown): Promise<Ticket> {
    const why = text(reason, 120);
    if (!why) throw new FloorFailure("reason_needed", "Choose why the item is voided.");
    const id = text(lineId, 80);
    let wasFired = false;
    let qty = "1";
    const ticket = await this.update(cid, "item_void", (t) => {
      const item = t.items.find((i) => i.id === id);
      if (!item || item.state === "voided") throw new FloorFailure("no_item", `Ticket ${t.ticketNo} has no such item to void.`);
      if (t.status !== "open") throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is not open.`);
      wasFired = item.state === "fired";
      qty = item.qty;
      return { ...t, items: t.items.map((i) => (i.id === id ? { ...i, state: "voided" as const, voidReason: why } : i)) };
    }, { line: id, reason: why });
    if (wasFired) await this.deps.kitchen()?.voidLines(ticket.cid, [{ lineId: id, qty }], why);
    return ticket;
  }

  async voidTicket(cid: unknown, reason: unknown): Promise<Ticket> {
    const why = text(reason, 120);
    if (!why) throw new FloorFailure("reason_needed", "Choose why the ticket is voided.");
    let anyFired = false;
    const ticket = await this.update(cid, "ticket_void", (t) => {
      if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is already closed.`);
      anyFired = t.items.some((i) => i.state === "fired");
      return { ...t, status: "voided", voidReason: why };
    }, { reason: why });
    if (anyFired) await this.deps.kitchen()?.cancel(ticket.cid, why);
    return ticket;
  }

  async requestBill(cid: unknown): Promise<Ticket> {
    return this.update(cid, "ticket_bill", (t) => {
      if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is closed.`);
      if (!t.items.some((i) => i.state !== "voided")) throw new FloorFailure("empty", `Ticket ${t.ticketNo} has nothing to bill.`);
      return { ...t, status: "billed" };
    });
  }

  async printBill(cid: unknown): Promise<{ printed: boolean; message: string | null }> {
    const ticket = await this.getTicket(cid);
    if (!ticket) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
    const failure = (await this.deps.printBill?.(ticket)) ?? null;
    return { printed: failure === null, message: failure };
  }

  // Settles the whole ticket with one tender: records the order with its
  // queue entry and closes the ticket, in one transaction.
  async settleTicket(cid: unknown, tender: { method?: unknown; amount?: unknown } = {}): Promise<{ ticket: Ticket; order: OrderDoc }> {
    const ticket = await this.deps.store.get<Ticket>("carts", ticketKey(text(cid, 80)));
    if (!ticket) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
    if (!OPEN.includes(ticket.status)) throw new FloorFailure("not_open", `Ticket ${ticket.ticketNo} is already closed.`);
    const mode = this.deps.mode();
    const cart = ticketCart(ticket);
    if (cart.lines.length === 0) throw new FloorFailure("empty", `Ticket ${ticket.ticketNo} has nothing to settle.`);
    const total = cartTotals(cart, mode).total;
    const method: TenderMethod = tender.method === "card" || tender.method === "other" ? tender.method : "cash";
    const amount = typeof tender.amount === "string" && /^\d+(\.\d{1,2})?$/.test(tender.amount) ? tender.amount : total;
    const taken = addTender(newPayment(total), method, amount);
    if (!taken.ok) throw new FloorFailure("payment", taken.sentence);
    return this.settle(ticket, cart, taken.payment);
  }

  private async settle(ticket: Ticket, cart: Cart, payment: Payment): Promise<{ ticket: Ticket; order: OrderDoc }> {
    const now = this.now();
    let closed = ticket;
    const { order } = await completeSale(this.deps.store, cart, payment, this.deps.till(), this.deps.mode(), now, {
      keepCart: true,
      ticketCid: ticket.cid,
      also: async (tx, order) => {
        const current = await tx.get<Ticket>("carts", ticket.key);
        if (!current || !OPEN.includes(current.status) || current.updatedAt !== ticket.updatedAt) {
          throw new FloorFailure("changed", `Ticket ${ticket.ticketNo} changed while it was being settled. Check it and settle again.`);
        }
        closed = { ...current, status: "settled", updatedAt: now, orderRef: order.offlineRef };
        await this.journal(tx, "ticket_settle", closed, { order: order.clientUuid });
        tx.put("carts", closed);
      },
    });
    this.changed();
    return { ticket: closed, order };
  }

  // --- Inside -------------------------------------------------------------

  private tableName(ticket: Ticket): string | null {
    return ticket.table;
  }

  private async update(cid: unknown, type: string, change: (t: Ticket) => Ticket, detail: Record<string, unknown> = {}): Promise<Ticket> {
    const key = ticketKey(text(cid, 80));
    const ticket = await this.deps.store.transact(async (tx) => {
      const current = await tx.get<Ticket>("carts", key);
      if (!current) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
      const next = { ...change(current), updatedAt: this.now() };
      await this.journal(tx, type, next, detail);
      tx.put("carts", next);
      return next;
    });
    this.changed();
    return ticket;
  }

  // Reads the journal counter; call before the transaction's writes.
  private async journal(tx: LocalStoreTransaction, type: string, ticket: Ticket, detail: Record<string, unknown>): Promise<void> {
    const counter = await tx.get("counters", JOURNAL_SEQ_KEY);
    const seq = (typeof counter?.value === "number" ? counter.value : 0) + 1;
    tx.put("counters", { key: JOURNAL_SEQ_KEY, value: seq });
    tx.insert("journal", {
      op_id: this.newId(),
      type,
      status: "pending",
      ticket_cid: ticket.cid,
      shopId: ticket.shopId,
      createdAt: this.now(),
      device_seq: seq,
      label: ticket.ticketNo,
      ...detail,
    });
  }

  private changed(): void {
    this.deps.kitchen()?.recordsChanged();
  }

  // Every floor function this till implements, registered for the relay;
  // writes run in the caller's name.
  register(registry: FloorRegistry): () => void {
    const as = (c: FloorCaller) => c.name || `user ${c.user}`;
    const fns: Record<string, (args: readonly unknown[], caller: FloorCaller) => unknown> = {
      getFloor: () => this.getFloor(),
      listTickets: () => this.listTickets(),
      getTicket: (a) => this.getTicket(a[0]),
      getOpenTicketForTable: (a) => this.getOpenTicketForTable(a[0]),
      listStations: () => this.listStations(),
      listVoidReasons: () => this.listVoidReasons(),
      quoteTicket: async (a) => {
        const t = await this.getTicket(a[0]);
        return t ? this.quoteTicket(t) : null;
      },
      createTicket: (a, c) => this.createTicket(a[0] ?? {}, as(c)),
      addItems: (a) => this.addItems(a[0], a[1]),
      fireAll: (a) => this.fireAll(a[0]),
      voidItem: (a) => this.voidItem(a[0], a[1], a[2]),
      voidTicket: (a) => this.voidTicket(a[0], a[1]),
      requestBill: (a) => this.requestBill(a[0]),
      printBill: (a) => this.printBill(a[0]),
      settleTicket: (a) => this.settleTicket(a[0], a[1] ?? {}),
    };
    const undo = Object.entries(fns).map(([name, fn]) => registry.register(name, fn));
    return () => undo.forEach((u) => u());
  }
}

// The ticket's items that are not voided, as a cart to total and record.
export function ticketCart(ticket: Ticket): Cart {
  const cart = emptyCart(ticket.key, ticket.shopId, ticket.updatedAt);
  cart.lines = ticket.items
    .filter((i) => i.state !== "voided")
    .map((i) => ({
      id: i.id,
      productId: i.productId,
      name: i.name,
      unitPrice: i.unitPrice,
      quantity: i.qty,
      unit: "piece",
      taxRate: i.taxRate,
      discount: null,
      note: i.notes,
      stationId: i.stationId,
      stationName: i.stationName,
    }));
  return cart;
}
