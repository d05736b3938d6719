// The checks of a restaurant ticket and the other pure rules behind the
// floor functions: splitting items onto a new check, which items are still
// to pay, marking checks paid, reading a tender sent by a floor device, the
// kitchen stations. No store, no DOM;
// refusals are FloorFailures with the sentence the waiter reads.
//
// A ticket starts with one check (number 1). Every item belongs to a check
// (`check`, 1 when absent); a split moves items onto a new check, and each
// check is paid on its own (its own order) or all that is left together.
import { FloorFailure } from "../hub/relay-host";
import { type DecimalText, isZero } from "../lib/decimal";
import type { TenderMethod } from "./payment";
import type { Ticket, TicketItem } from "./restaurant";

export interface TicketCheck {
  no: number;
  status: "open" | "settled";
  // The receipt reference of the order that paid it.
  orderRef: string | null;
}

export const MAX_SPLIT_LINES = 100;
export const OPEN_TICKET = ["open", "billed"];

export function itemCheck(item: TicketItem): number {
  return typeof item.check === "number" && Number.isSafeInteger(item.check) && item.check > 0 ? item.check : 1;
}

// The ticket's checks in number order; a ticket never split has one.
export function checksOf(ticket: Ticket): TicketCheck[] {
  if (Array.isArray(ticket.checks) && ticket.checks.length > 0) return [...ticket.checks].sort((a, b) => a.no - b.no);
  return [{ no: 1, status: ticket.status === "settled" ? "settled" : "open", orderRef: ticket.status === "settled" ? ticket.orderRef : null }];
}

function checkOpen(ticket: Ticket, no: number): boolean {
  return checksOf(ticket).find((c) => c.no === no)?.status === "open";
}

// Items not voided whose check is not paid yet; of one check when given.
export function unpaidItems(ticket: Ticket, checkNo: number | null = null): TicketItem[] {
  return ticket.items.filter((i) => i.state !== "voided" && checkOpen(ticket, itemCheck(i)) && (checkNo === null || itemCheck(i) === checkNo));
}

// The check new items go to: the lowest open one.
export function firstOpenCheck(ticket: Ticket): number {
  return checksOf(ticket).find((c) => c.status === "open")?.no ?? 1;
}

function ensureOpen(ticket: Ticket, what: string): void {
  if (!OPEN_TICKET.includes(ticket.status)) throw new FloorFailure("not_open", `Ticket ${ticket.ticketNo} is already closed: ${what}.`);
}

// Moves the given items onto a new check. Checks emptied by the move are
// dropped; a split must leave something to pay on the other checks.
export function splitLines(ticket: Ticket, lineIds: unknown): Ticket {
  ensureOpen(ticket, "its items cannot be split");
  if (!Array.isArray(lineIds) || lineIds.length === 0 || lineIds.length > MAX_SPLIT_LINES || !lineIds.every((id) => typeof id === "string")) {
    throw new FloorFailure("bad_request", "Choose the items to move to a new check.");
  }
  const moving = new Set(lineIds);
  const checks = checksOf(ticket);
  for (const id of moving) {
    const item = ticket.items.find((i) => i.id === id);
    if (!item || item.state === "voided") throw new FloorFailure("no_item", `Ticket ${ticket.ticketNo} has no such item to move.`);
    if (!checkOpen(ticket, itemCheck(item))) throw new FloorFailure("check_settled", `Check ${itemCheck(item)} of ticket ${ticket.ticketNo} is already paid: its items cannot move.`);
  }
  if (unpaidItems(ticket).every((i) => moving.has(i.id))) {
    throw new FloorFailure("split_all", `Leave at least one item on the other checks of ticket ${ticket.ticketNo}, or settle the whole ticket.`);
  }
  const no = Math.max(...checks.map((c) => c.no), ...ticket.items.map(itemCheck)) + 1;
  const items = ticket.items.map((i) => (moving.has(i.id) ? { ...i, check: no } : i));
  const kept = checks.filter((c) => c.status === "settled" || items.some((i) => i.state !== "voided" && itemCheck(i) === c.no));
  return { ...ticket, items, checks: [...kept, { no, status: "open", orderRef: null }] };
}

// The ticket after an order paid the given checks (null: every open one);
// the ticket is settled once nothing is left to pay.
export function markPaid(ticket: Ticket, checkNo: number | null, orderRef: string): Ticket {
  const checks = checksOf(ticket).map((c): TicketCheck => (c.status === "open" && (checkNo === null || c.no === checkNo) ? { ...c, status: "settled", orderRef } : c));
  const next: Ticket = { ...ticket, checks, orderRef };
  return unpaidItems(next).length === 0 ? { ...next, status: "settled" } : next;
}

export interface TenderInput {
  method: TenderMethod;
  // null: exactly what is due.
  amount: DecimalText | null;
  tip: DecimalText | null;
  label: string;
}

const METHODS: readonly TenderMethod[] = ["cash", "card", "other"];
const MONEY = /^\d{1,9}(\.\d{1,2})?$/;

function money(value: unknown, what: string): DecimalText | null {
  if (value === undefined || value === null) return null;
  if (typeof value !== "string" || !MONEY.test(value.trim())) {
    throw new FloorFailure("bad_request", `Write the ${what} as text with at most two decimals, like "12.50".`);
  }
  return value.trim();
}

// A tender as a floor device sends it: {method, amount, tip, label}, every
// member optional (cash, exactly what is due, no tip). Amounts must be
// decimal text; a number is refused rather than guessed at.
export function parseTender(raw: unknown): TenderInput {
  const t = raw === undefined || raw === null ? {} : raw;
  if (typeof t !== "object" || Array.isArray(t)) throw new FloorFailure("bad_request", "Send the payment as {method, amount}.");
  const o = t as Record<string, unknown>;
  const method = o.method === undefined || o.method === null ? "cash" : o.method;
  if (!METHODS.includes(method as TenderMethod)) throw new FloorFailure("bad_request", "Pay by cash, card or other.");
  const amount = money(o.amount, "amount");
  if (amount !== null && isZero(amount)) throw new FloorFailure("bad_request", "Enter an amount above zero.");
  return { method: method as TenderMethod, amount, tip: money(o.tip, "tip"), label: typeof o.label === "string" ? o.label.trim().slice(0, 60) : "" };
}

export interface Station {
  id: string;
  name: string;
}

// The kitchen stations this till knows: those named by the catalogue's
// products, then those the kitchen printers serve that the catalogue does
// not name (a printer's station may be written as the id or the name).
export function kitchenStations(products: readonly { stationId?: unknown; stationName?: unknown }[], printerStations: readonly string[]): Station[] {
  const byId = new Map<string, Station>();
  for (const p of products) {
    const id = typeof p.stationId === "string" ? p.stationId.trim() : "";
    if (!id || byId.has(id)) continue;
    const name = typeof p.stationName === "string" && p.stationName.trim() ? p.stationName.trim() : id;
    byId.set(id, { id, name });
  }
  const known = (s: string) => byId.has(s) || [...byId.values()].some((x) => x.name.toLowerCase() === s.toLowerCase());
  for (const raw of printerStations) {
    const s = raw.trim();
    if (s && !known(s)) byId.set(s, { id: s, name: s });
  }
  return [...byId.values()].sort((a, b) => a.name.localeCompare(b.name) || a.id.localeCompare(b.id));
}
