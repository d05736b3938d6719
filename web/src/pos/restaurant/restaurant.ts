// The restaurant at the till: the floor (tables), open tickets, firing to
// the kitchen through the hub, voids, the bill and settling. These are the
// till's own offline implementations of the floor functions, used by the
// restaurant screen and answered to floor devices through the floor relay.
//
// A ticket is kept in `carts` (kind "ticket", key "ticket:" + its cid); every
// change is written with a restaurant operation in `journal` in the same
// transaction, so what the till did is sent to the server later. Closed
// tickets leave `carts` two days after they closed (pruneClosedTickets).
import type { DecimalText } from "../../lib/decimal";
import { FloorFailure } from "../../hub/till/floor-failure";
import type { FireEvent } from "../../host/records";
import { progressKey } from "../../hub/till/kitchen-progress";
import { type SerialRun, serialRun } from "../../hub/till/serial-run";
import type { LocalStore, LocalStoreTransaction } from "../../store";
import type { Cart, TaxMode } from "../shared/cart";
import { type OrderDoc, type TillIdentity, completeSale } from "../shared/order";
import { type Payment, addTender, amountDue, isSettled, newPayment, setTip } from "../shared/payment";
import { cartTotals } from "../shared/cart";
import { EVERY } from "../catalogue/catalogue";
import { KITCHEN_OUTBOX_KEY, type KitchenOutbox, outboxDoc, outboxOf, staleTickets, withRound, withoutRounds } from "./kitchen-outbox";
import { type ModifierGroup, modifierGroups } from "../catalogue/catalogue-import";
import {
  OPEN_TICKET as OPEN,
  type Station,
  checksOf,
  firstOpenCheck,
  hubLineOf,
  hubLines,
  itemCheck,
  kitchenStations,
  markPaid,
  textArg as text,
  parseTender,
  splitItems,
  unpaidItems,
} from "./ticket-checks";
import { type CheckView, type FloorTable, type Ticket, type TicketItem, floorTables, itemsCart, kitchenTable, ticketCart, ticketFire, ticketKey } from "./ticket";
import { parseItems } from "./ticket-items";
import { CLOSED_KINDS, OPEN_KIND, appendTicketJournal, closedOf, pruneClosedTickets, stored } from "./ticket-journal";

export interface KitchenPublisher {
  fire(event: FireEvent): Promise<boolean>;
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
  // Prints a copy of a recorded order's receipt (the drawer stays shut);
  // the sentence of a failure, or null.
  printReceipt?: (order: OrderDoc) => Promise<string | null>;
  // The kitchen stations the printers of this till serve.
  printerStations?: () => readonly string[];
  now?: () => string;
  newId?: () => string;
}

export const FLOOR_KEY = "pos.floor";
export const TICKET_COUNTER = "pos.ticketNo";
export const VOID_REASONS = ["Customer changed their mind", "Wrong item", "Kitchen could not make it", "Quality"];

function stage(progress: Record<string, Record<string, number>>, cid: string, line: string): string | null {
  const s = progress[cid]?.[line];
  return s === undefined ? null : (["queued", "cooking", "ready", "served"][s] ?? null);
}

export class Restaurant {
  private readonly now: () => string;
  private readonly newId: () => string;
  private readonly resending: SerialRun;
  // Rounds fired again since the till started.
  private resent = 0;

  constructor(private readonly deps: RestaurantDeps) {
    this.now = deps.now ?? (() => new Date().toISOString());
    this.newId = deps.newId ?? (() => crypto.randomUUID());
    this.resending = serialRun(() => this.resendOnce());
  }

  // --- Reads --------------------------------------------------------------

  async getFloor(): Promise<{ tables: (FloorTable & { ticket: { cid: string; ticketNo: string; status: string } | null })[] }> {
    const [floor, open] = await Promise.all([this.deps.store.get("meta", FLOOR_KEY), this.listTickets()]);
    return {
      tables: floorTables(floor).map((t) => {
        const ticket = open.find((x) => x.table === t.id);
        return { ...t, ticket: ticket ? { cid: ticket.cid, ticketNo: ticket.ticketNo, status: ticket.status } : null };
      }),
    };
  }

  async listTickets(): Promise<Ticket[]> {
    const all = await this.deps.store.query<Ticket>("carts", OPEN_KIND);
    return all.filter((t) => OPEN.includes(t.status)).sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  }

  // Tickets closed most recently first (settled, voided or closed), for
  // reprinting their receipts.
  async recentTickets(limit = 8): Promise<Ticket[]> {
    const [latest, older] = await Promise.all([
      this.deps.store.query<Ticket>("carts", { index: "kind", range: CLOSED_KINDS, order: "desc", limit }),
      this.deps.store.query<Ticket>("carts", OPEN_KIND),
    ]);
    return closedOf(latest, older).slice(0, limit);
  }

  // The ticket with the kitchen's stage of every fired line, and the
  // rounds sent to the kitchen that did not reach the hub yet.
  async getTicket(cid: unknown): Promise<(Ticket & { kitchen: Record<string, string | null>; unsentRounds: number[] }) | null> {
    const key = text(cid, 80);
    const [ticket, progress, outbox] = await Promise.all([
      this.deps.store.get<Ticket>("carts", ticketKey(key)),
      this.deps.store.get("meta", progressKey(this.deps.till().shopId)),
      this.deps.store.get("meta", KITCHEN_OUTBOX_KEY),
    ]);
    if (!ticket) return null;
    const recorded = (progress?.value ?? {}) as Record<string, Record<string, number>>;
    const unsentRounds = outboxOf(outbox)[ticket.cid]?.rounds ?? [];
    return { ...ticket, kitchen: Object.fromEntries(ticket.items.map((i) => [i.id, stage(recorded, ticket.cid, hubLineOf(i))])), unsentRounds };
  }

  async getOpenTicketForTable(table: unknown): Promise<Ticket | null> {
    const id = text(table, 64);
    return (await this.listTickets()).find((t) => t.table === id) ?? null;
  }

  // The checks of one ticket (paid ones too), or without a ticket the
  // checks still to pay of every open ticket.
  async listChecks(cid?: unknown): Promise<CheckView[]> {
    if (cid === undefined || cid === null || cid === "") {
      return (await this.listTickets()).flatMap((t) => this.checkViews(t).filter((c) => c.status === "open"));
    }
    const ticket = await this.deps.store.get<Ticket>("carts", ticketKey(text(cid, 80)));
    if (!ticket) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
    return this.checkViews(ticket);
  }

  async listStations(): Promise<Station[]> {
    const products = await this.deps.store.query("products", EVERY);
    return kitchenStations(products, this.deps.printerStations?.() ?? []);
  }

  listVoidReasons(): string[] {
    return [...VOID_REASONS];
  }

  async listProductModifierGroups(productId: unknown): Promise<ModifierGroup[]> {
    const id = text(productId, 80);
    const product = id ? await this.deps.store.get("products", id) : null;
    if (!product) throw new FloorFailure("no_product", "That product is not in the catalogue of this till.");
    return modifierGroups(product);
  }

  // The ticket's totals (items not voided) and what is still to pay.
  quoteTicket(ticket: Ticket): { subtotal: DecimalText; tax: DecimalText; total: DecimalText; due: DecimalText } {
    const mode = this.deps.mode();
    const t = cartTotals(ticketCart(ticket), mode);
    const due = cartTotals(itemsCart(ticket, unpaidItems(ticket)), mode).total;
    return { subtotal: t.subtotal, tax: t.taxTotal, total: t.total, due };
  }

  // --- Writes -------------------------------------------------------------

  async createTicket(args: { table?: unknown; covers?: unknown } = {}, by: string | null = null): Promise<Ticket> {
    const table = text(args.table, 64) || null;
    const covers = coversOf(args.covers);
    const cid = this.newId();
    const ticket = await this.deps.store.transact(async (tx) => {
      const t = await this.newTicket(tx, cid, table, covers, by);
      await this.journal(tx, t, [["ticket_create", { table, covers }]], by);
      tx.put("counters", { key: TICKET_COUNTER, value: Number(t.ticketNo) });
      tx.put("carts", t);
      return t;
    });
    this.changed();
    return ticket;
  }

  async addItems(cid: unknown, items: unknown, by: string | null = null): Promise<Ticket> {
    const added = await parseItems(this.deps.store, items, this.newId);
    return this.update(
      cid,
      "ticket_add",
      (t) => {
        if (t.status !== "open") throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is ${t.status === "billed" ? "waiting for payment" : "closed"}: items cannot be added.`);
        const check = firstOpenCheck(t);
        return { ...t, items: [...t.items, ...added.map((i) => ({ ...i, check }))] };
      },
      { items: added.map((i) => i.id) },
      by,
    );
  }

  // Sends the new items to the kitchen as one round.
  async fireAll(cid: unknown, by: string | null = null): Promise<Ticket> {
    let fired: TicketItem[] = [];
    const ticket = await this.update(
      cid,
      "ticket_fire",
      (t) => {
        if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is closed.`);
        fired = t.items.filter((i) => i.state === "new");
        if (fired.length === 0) throw new FloorFailure("nothing_to_fire", `Ticket ${t.ticketNo} has no new items to send to the kitchen.`);
        const round = t.round + 1;
        return { ...t, round, items: t.items.map((i) => (i.state === "new" ? { ...i, state: "fired" as const, round } : i)) };
      },
      {},
      by,
      (tx, next) => this.noteUnsent(tx, next.cid, next.round),
    );
    await this.publishFiring(ticket, fired, ticket.round, [ticket.round]);
    return ticket;
  }

  // Fires again the rounds that did not reach the kitchen hub, oldest
  // ticket first, until the hub refuses one; gives how many rounds went.
  // Runs one at a time (a request during a run makes one more run). The
  // main window asks whenever the hub says it runs.
  async resendKitchen(): Promise<number> {
    const before = this.resent;
    await this.resending.request();
    return this.resent - before;
  }

  async voidItem(cid: unknown, lineId: unknown, reason: unknown, by: string | null = null): Promise<Ticket> {
    const why = text(reason, 120);
    if (!why) throw new FloorFailure("reason_needed", "Choose why the item is voided.");
    const id = text(lineId, 80);
    let wasFired = false;
    let qty = "1";
    let line = id;
    const ticket = await this.update(
      cid,
      "item_void",
      (t) => {
        const item = t.items.find((i) => i.id === id);
        if (!item || item.state === "voided") throw new FloorFailure("no_item", `Ticket ${t.ticketNo} has no such item to void.`);
        if (t.status !== "open") throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is not open.`);
        if (!unpaidItems(t).includes(item)) throw new FloorFailure("check_settled", `Check ${itemCheck(item)} of ticket ${t.ticketNo} is already paid: its items cannot be voided.`);
        wasFired = item.state === "fired";
        qty = item.qty;
        line = hubLineOf(item);
        return { ...t, items: t.items.map((i) => (i.id === id ? { ...i, state: "voided" as const, voidReason: why } : i)) };
      },
      { line: id, reason: why },
      by,
    );
    // The hub holds the line with the quantity of every item that came from
    // it: take this item's quantity off (all of it when nothing else came
    // from the line).
    if (wasFired) await this.deps.kitchen()?.voidLines(ticket.cid, [{ lineId: line, qty }], why);
    return ticket;
  }

  async voidTicket(cid: unknown, reason: unknown, by: string | null = null): Promise<Ticket> {
    const why = text(reason, 120);
    if (!why) throw new FloorFailure("reason_needed", "Choose why the ticket is voided.");
    let anyFired = false;
    const ticket = await this.update(
      cid,
      "ticket_void",
      (t) => {
        if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is already closed.`);
        if (checksOf(t).some((c) => c.status === "settled")) {
          throw new FloorFailure("check_settled", `Part of ticket ${t.ticketNo} is already paid: void the items still to pay one by one.`);
        }
        anyFired = t.items.some((i) => i.state === "fired");
        return { ...t, status: "voided", voidReason: why };
      },
      { reason: why },
      by,
    );
    if (anyFired) await this.deps.kitchen()?.cancel(ticket.cid, why);
    await this.closed(ticket);
    return ticket;
  }

  async requestBill(cid: unknown, by: string | null = null): Promise<Ticket> {
    return this.update(
      cid,
      "ticket_bill",
      (t) => {
        if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is closed.`);
        if (unpaidItems(t).length === 0) throw new FloorFailure("empty", `Ticket ${t.ticketNo} has nothing to bill.`);
        return { ...t, status: "billed" };
      },
      {},
      by,
    );
  }

  // Takes a billed ticket back to open (the guests order more): items can
  // be added again, and the bill is asked for anew.
  async reopenTicket(cid: unknown, by: string | null = null): Promise<Ticket> {
    return this.update(
      cid,
      "ticket_reopen",
      (t) => {
        if (t.status !== "billed") throw new FloorFailure("not_billed", `Ticket ${t.ticketNo} is ${t.status === "open" ? "already open" : "closed"}.`);
        return { ...t, status: "open" };
      },
      {},
      by,
    );
  }

  // Sets the note of an item not sent to the kitchen yet (the kitchen gets
  // it with the item).
  async setItemNote(cid: unknown, lineId: unknown, note: unknown, by: string | null = null): Promise<Ticket> {
    const id = text(lineId, 80);
    const notes = text(note, 200);
    return this.update(
      cid,
      "item_note",
      (t) => {
        const item = t.items.find((i) => i.id === id);
        if (!item || item.state === "voided") throw new FloorFailure("no_item", `Ticket ${t.ticketNo} has no such item.`);
        if (item.state !== "new") throw new FloorFailure("already_sent", `${item.name} was already sent to the kitchen: tell the kitchen the note.`);
        if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is closed.`);
        return { ...t, items: t.items.map((i) => (i.id === id ? { ...i, notes } : i)) };
      },
      { line: id, notes },
      by,
    );
  }

  async printBill(cid: unknown): Promise<{ printed: boolean; message: string | null }> {
    const ticket = await this.getTicket(cid);
    if (!ticket) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
    if (!this.deps.printBill) return { printed: false, message: "This till has no printer for bills." };
    const failure = await this.deps.printBill(ticket);
    return { printed: failure === null, message: failure };
  }

  // Prints a copy of the receipts of a paid ticket (one per order that paid
  // it), or of one order given by its receipt reference ("T1-000042").
  async reprintReceipt(ref: unknown): Promise<{ printed: number; message: string | null }> {
    const key = text(ref, 80);
    if (!key) throw new FloorFailure("bad_request", "Choose the receipt to print again.");
    const ticket = await this.deps.store.get<Ticket>("carts", ticketKey(key));
    let orders: OrderDoc[];
    if (ticket) {
      const refs = [...new Set([ticket.orderRef, ...checksOf(ticket).map((c) => c.orderRef)].filter((r): r is string => !!r))];
      orders = refs.length > 0 ? await this.deps.store.query<OrderDoc>("orders", { index: "offlineRef", anyOf: refs }) : [];
      if (orders.length === 0) throw new FloorFailure("no_receipt", `Ticket ${ticket.ticketNo} has not been paid: it has no receipt yet.`);
    } else {
      orders = await this.deps.store.query<OrderDoc>("orders", { index: "offlineRef", eq: key });
      if (orders.length === 0) throw new FloorFailure("no_receipt", "There is no such receipt on this till.");
    }
    if (!this.deps.printReceipt) return { printed: 0, message: "This till has no receipt printer." };
    let printed = 0;
    let message: string | null = null;
    for (const order of orders.sort((a, b) => a.receiptNo - b.receiptNo)) {
      const failure = await this.deps.printReceipt(order);
      if (failure === null) printed++;
      else message ??= failure;
    }
    return { printed, message };
  }

  // Moves an open ticket to a free table of the floor.
  async transferTable(cid: unknown, table: unknown, by: string | null = null): Promise<Ticket> {
    const to = text(table, 64);
    if (!to) throw new FloorFailure("bad_request", "Choose the table to move the ticket to.");
    let from: string | null = null;
    const moved = await this.update(
      cid,
      "ticket_transfer",
      async (t, tx) => {
        if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is already closed: it cannot move.`);
        if (t.table === to) throw new FloorFailure("same_table", `Ticket ${t.ticketNo} is already at that table.`);
        const target = floorTables(await tx.get("meta", FLOOR_KEY)).find((x) => x.id === to);
        if (!target) throw new FloorFailure("no_table", "There is no such table on this floor.");
        const busy = (await tx.query<Ticket>("carts", OPEN_KIND)).find((x) => x.table === to && OPEN.includes(x.status) && x.cid !== t.cid);
        if (busy) throw new FloorFailure("table_busy", `${target.name} already has ticket ${busy.ticketNo} open.`);
        from = t.table;
        return { ...t, table: to };
      },
      () => ({ from, to }),
      by,
    );
    // The kitchen shows the new table: the lines it already has, under the
    // same ids, so that the hub only rewrites the ticket's header.
    // Every fired line goes: rounds that had not reached the hub reach it now.
    const fired = hubLines(moved);
    if (fired.length > 0) await this.publishFiring(moved, fired, moved.round, null);
    return moved;
  }

  // Moves the given items of a ticket, or part of an item's quantity, onto
  // a new check of their own. Nothing goes to the kitchen: a part split
  // off a fired item stays fired, under the hub line it came from.
  async splitTicket(cid: unknown, entries: unknown, by: string | null = null): Promise<Ticket> {
    let moved: Record<string, unknown> = {};
    return this.update(
      cid,
      "ticket_split",
      (t) => {
        const { ticket, check, lines, parts } = splitItems(t, entries, this.newId);
        moved = { check, lines, parts };
        return ticket;
      },
      () => moved,
      by,
    );
  }

  // Settles everything still to pay on the ticket with one tender: records
  // the order with its queue entry and closes the ticket, in one transaction.
  async settleTicket(cid: unknown, tender: unknown = {}, by: string | null = null): Promise<{ ticket: Ticket; order: OrderDoc }> {
    return this.settleItems(cid, null, tender, by);
  }

  // Settles one check of a split ticket; the ticket closes with its last.
  async settleCheck(cid: unknown, checkNo: unknown, tender: unknown = {}, by: string | null = null): Promise<{ ticket: Ticket; order: OrderDoc }> {
    const no = typeof checkNo === "number" ? checkNo : typeof checkNo === "string" && /^\d{1,4}$/.test(checkNo) ? Number(checkNo) : NaN;
    if (!Number.isSafeInteger(no) || no < 1) throw new FloorFailure("bad_request", "Choose the check to settle.");
    return this.settleItems(cid, no, tender, by);
  }

  // Closes a ticket that has nothing left to pay (every item voided, or
  // the rest paid), so that its table is free.
  async closeTicket(cid: unknown, by: string | null = null): Promise<Ticket> {
    const ticket = await this.update(
      cid,
      "ticket_close",
      (t) => {
        if (!OPEN.includes(t.status)) throw new FloorFailure("not_open", `Ticket ${t.ticketNo} is already closed.`);
        if (unpaidItems(t).length > 0) throw new FloorFailure("ticket_open", `Ticket ${t.ticketNo} still has items to pay: settle or void them first.`);
        return { ...t, status: checksOf(t).some((c) => c.status === "settled") ? "settled" : "closed" };
      },
      {},
      by,
    );
    await this.closed(ticket);
    return ticket;
  }

  // A ticket opened, paid and sent to the kitchen in one go (a counter or
  // takeaway order): the ticket, its order and queue entry and the journal
  // entries are written in one transaction, then the items are fired.
  async createAndSettle(args: { table?: unknown; covers?: unknown } = {}, items: unknown = [], tender: unknown = {}, by: string | null = null): Promise<{ ticket: Ticket; order: OrderDoc }> {
    const table = text(args?.table, 64) || null;
    const covers = coversOf(args?.covers);
    const added = (await parseItems(this.deps.store, items, this.newId)).map((i) => ({ ...i, state: "fired" as const, round: 1, check: 1 }));
    const cid = this.newId();
    const now = this.now();
    const draft: Ticket = { ...blankTicket(this.deps.till().shopId, cid, now, by), table, covers, items: added, round: 1 };
    const cart = ticketCart(draft);
    const payment = this.takePayment(draft, cart, parseTender(tender));
    let ticket = draft;
    const { order } = await completeSale(this.deps.store, cart, payment, this.deps.till(), this.deps.mode(), now, {
      keepCart: true,
      ticketCid: cid,
      also: async (tx, order) => {
        const noted = await this.noteUnsent(tx, cid, 1);
        const opened = await this.newTicket(tx, cid, table, covers, by);
        ticket = markPaid({ ...opened, items: added, round: 1 }, null, order.offlineRef);
        await this.journal(
          tx,
          ticket,
          [
            ["ticket_create", { table, covers }],
            ["ticket_add", { items: added.map((i) => i.id) }],
            ["ticket_fire", {}],
            ["ticket_settle", { order: order.clientUuid, check: null }],
          ],
          by,
        );
        tx.put("counters", { key: TICKET_COUNTER, value: Number(ticket.ticketNo) });
        ticket = stored(ticket);
        tx.put("carts", ticket);
        noted();
      },
    }).catch(rethrowSale);
    this.changed();
    await this.publishFiring(ticket, added, 1, [1]);
    await this.closed(ticket);
    return { ticket, order };
  }

  // --- Inside -------------------------------------------------------------

  // The checks of a ticket already read, with their totals.
  checkViews(ticket: Ticket): CheckView[] {
    const mode = this.deps.mode();
    return checksOf(ticket).map((c) => {
      const items = ticket.items.filter((i) => i.state !== "voided" && itemCheck(i) === c.no);
      const t = cartTotals(itemsCart(ticket, items), mode);
      return { cid: ticket.cid, ticketNo: ticket.ticketNo, table: ticket.table, no: c.no, status: c.status, orderRef: c.orderRef, items: items.map((i) => i.id), subtotal: t.subtotal, tax: t.taxTotal, total: t.total };
    });
  }

  // A new open ticket with the next ticket number; the caller writes the
  // counter. Refuses a table that has an open ticket.
  private async newTicket(tx: LocalStoreTransaction, cid: string, table: string | null, covers: number | null, by: string | null): Promise<Ticket> {
    if (table) {
      const open = (await tx.query<Ticket>("carts", OPEN_KIND)).find((t) => t.table === table && OPEN.includes(t.status));
      if (open) throw new FloorFailure("table_busy", `This table already has ticket ${open.ticketNo} open.`);
    }
    const counter = await tx.get("counters", TICKET_COUNTER);
    const no = (typeof counter?.value === "number" ? counter.value : 0) + 1;
    return { ...blankTicket(this.deps.till().shopId, cid, this.now(), by), ticketNo: String(no), table, covers };
  }

  // The payment of what is due with one tender (and its tip), or the
  // sentence that refuses it.
  private takePayment(ticket: Ticket, cart: Cart, tender: ReturnType<typeof parseTender>): Payment {
    if (cart.lines.length === 0) throw new FloorFailure("empty", `Ticket ${ticket.ticketNo} has nothing to settle.`);
    let payment = newPayment(cartTotals(cart, this.deps.mode()).total);
    if (tender.tip !== null) {
      const tipped = setTip(payment, tender.tip);
      if (!tipped.ok) throw new FloorFailure("payment", tipped.sentence);
      payment = tipped.payment;
    }
    const taken = addTender(payment, tender.method, tender.amount ?? amountDue(payment), tender.label);
    if (!taken.ok) throw new FloorFailure("payment", taken.sentence);
    if (!isSettled(taken.payment)) throw new FloorFailure("short", `The payment of ${tender.amount} is less than the ${amountDue(payment)} to pay.`);
    return taken.payment;
  }

  private async settleItems(cid: unknown, checkNo: number | null, tender: unknown, by: string | null): Promise<{ ticket: Ticket; order: OrderDoc }> {
    const input = parseTender(tender);
    const ticket = await this.deps.store.get<Ticket>("carts", ticketKey(text(cid, 80)));
    if (!ticket) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
    if (!OPEN.includes(ticket.status)) throw new FloorFailure("not_open", `Ticket ${ticket.ticketNo} is already closed.`);
    if (checkNo !== null) {
      const check = checksOf(ticket).find((c) => c.no === checkNo);
      if (!check) throw new FloorFailure("no_check", `Ticket ${ticket.ticketNo} has no check ${checkNo}.`);
      if (check.status === "settled") throw new FloorFailure("check_settled", `Check ${checkNo} of ticket ${ticket.ticketNo} is already paid.`);
    }
    const cart = itemsCart(ticket, unpaidItems(ticket, checkNo));
    const payment = this.takePayment(ticket, cart, input);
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
        closed = stored({ ...markPaid(current, checkNo, order.offlineRef), updatedAt: now });
        await this.journal(tx, closed, [["ticket_settle", { order: order.clientUuid, check: checkNo }]], by);
        tx.put("carts", closed);
      },
    }).catch(rethrowSale);
    this.changed();
    await this.closed(closed);
    return { ticket: closed, order };
  }

  // Fires lines of a ticket as one round; once the hub took them, the
  // `delivered` rounds (null: every one) are no longer waiting to be sent.
  // Gives whether the hub took them.
  private async publishFiring(ticket: Ticket, fired: readonly TicketItem[], round: number, delivered: readonly number[] | null): Promise<boolean> {
    const kitchen = this.deps.kitchen();
    if (!kitchen) return false;
    const floor = ticket.table ? floorTables(await this.deps.store.get("meta", FLOOR_KEY).catch(() => null)) : [];
    const sent = await kitchen.fire(ticketFire(ticket, fired, round, kitchenTable(floor, ticket.table), this.now()));
    if (sent) await this.changeOutbox((o) => withoutRounds(o, ticket.cid, delivered)).catch(() => null);
    return sent;
  }

  // Notes a round as not sent to the kitchen yet, inside the transaction
  // that fires it: reads now, gives the write to make after the others. A
  // till without a kitchen publisher notes nothing.
  private async noteUnsent(tx: LocalStoreTransaction, cid: string, round: number): Promise<() => void> {
    if (!this.deps.kitchen()) return () => {};
    const outbox = outboxOf(await tx.get("meta", KITCHEN_OUTBOX_KEY));
    const now = this.now();
    return () => tx.put("meta", outboxDoc(withRound(outbox, cid, round, now), now));
  }

  private async changeOutbox(change: (outbox: KitchenOutbox) => KitchenOutbox): Promise<void> {
    await this.deps.store.transact(async (tx) => {
      const outbox = outboxOf(await tx.get("meta", KITCHEN_OUTBOX_KEY));
      const next = change(outbox);
      if (JSON.stringify(next) !== JSON.stringify(outbox)) tx.put("meta", outboxDoc(next, this.now()));
    });
  }

  private async resendOnce(): Promise<void> {
    if (!this.deps.kitchen()) return;
    const outbox = outboxOf(await this.deps.store.get("meta", KITCHEN_OUTBOX_KEY));
    const stale = staleTickets(outbox, this.now());
    if (stale.length > 0) await this.changeOutbox((o) => stale.reduce((left, cid) => withoutRounds(left, cid, null), o));
    const waiting = Object.entries(outbox)
      .filter(([cid]) => !stale.includes(cid))
      .sort(([, a], [, b]) => a.since.localeCompare(b.since));
    for (const [cid, { rounds }] of waiting) {
      const ticket = await this.deps.store.get<Ticket>("carts", ticketKey(cid));
      // A ticket voided (or gone) meanwhile is not cooked.
      if (!ticket || ticket.status === "voided") {
        await this.changeOutbox((o) => withoutRounds(o, cid, null));
        continue;
      }
      for (const round of rounds) {
        const lines = hubLines(ticket).filter((l) => l.round === round);
        if (lines.length === 0) await this.changeOutbox((o) => withoutRounds(o, cid, [round]));
        else if (await this.publishFiring(ticket, lines, round, [round])) {
          this.resent++;
          this.changed();
        } else return;
      }
    }
  }

  // Changes one ticket with its journal entry in one transaction. `change`
  // may read through the transaction; it must not write.
  private async update(
    cid: unknown,
    type: string,
    change: (t: Ticket, tx: LocalStoreTransaction) => Ticket | Promise<Ticket>,
    detail: Record<string, unknown> | (() => Record<string, unknown>) = {},
    by: string | null = null,
    // Reads more for the changed ticket and gives the writes to make with it.
    also?: (tx: LocalStoreTransaction, next: Ticket) => Promise<() => void>,
  ): Promise<Ticket> {
    const key = ticketKey(text(cid, 80));
    const ticket = await this.deps.store.transact(async (tx) => {
      const current = await tx.get<Ticket>("carts", key);
      if (!current) throw new FloorFailure("no_ticket", "That ticket does not exist on this till.");
      const next = stored({ ...(await change(current, tx)), updatedAt: this.now() });
      const writeAlso = await also?.(tx, next);
      await this.journal(tx, next, [[type, typeof detail === "function" ? detail() : detail]], by);
      tx.put("carts", next);
      writeAlso?.();
      return next;
    });
    this.changed();
    return ticket;
  }


  // Appends journal entries for one ticket (see appendTicketJournal).
  private async journal(tx: LocalStoreTransaction, ticket: Ticket, entries: readonly [string, Record<string, unknown>][], by: string | null): Promise<void> {
    await appendTicketJournal(tx, ticket, entries, { by: by ?? this.deps.till().cashier, now: this.now(), newId: this.newId });
  }

  private changed(): void {
    this.deps.kitchen()?.recordsChanged();
  }

  // A ticket that closed is the occasion to prune the old closed ones. The
  // close stands when the pruning fails; it is tried again at the next.
  private async closed(ticket: Ticket): Promise<void> {
    if (!OPEN.includes(ticket.status)) await this.pruneClosedTickets().catch(() => 0);
  }

  // Deletes the closed tickets that may go (see pruneClosedTickets in
  // ticket-journal.ts); gives how many.
  pruneClosedTickets(): Promise<number> {
    return pruneClosedTickets(this.deps.store, this.deps.till().shopId, this.now());
  }

}

function coversOf(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value < 100 ? value : null;
}

function blankTicket(shopId: string, cid: string, now: string, by: string | null): Ticket {
  return {
    key: ticketKey(cid),
    shopId,
    kind: "ticket",
    cid,
    ticketNo: "",
    table: null,
    covers: null,
    status: "open",
    items: [],
    round: 0,
    server: by,
    createdAt: now,
    updatedAt: now,
    voidReason: null,
    orderRef: null,
  };
}

// A sale the payment rules refuse surfaces as the till's refusal; store
// failures pass unchanged.
function rethrowSale(error: unknown): never {
  if (error instanceof RangeError) throw new FloorFailure("payment", "The payment does not match what is due. Check the ticket and settle again.");
  throw error;
}
