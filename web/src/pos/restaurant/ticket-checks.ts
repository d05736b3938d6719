// The checks of a restaurant ticket and the other pure rules behind the
// floor functions: splitting items (or part of an item's quantity) onto a
// new check, which items are still to pay, marking checks paid, an item's
// chosen modifiers and their price, the lines the kitchen hub holds, which
// closed tickets leave the store, reading a tender sent by a floor device,
// the kitchen stations. No store, no DOM;
// refusals are FloorFailures with the sentence the waiter reads.
//
// A ticket starts with one check (number 1). Every item belongs to a check
// (`check`, 1 when absent); a split moves items onto a new check, and each
// check is paid on its own (its own order) or all that is left together.
import { FloorFailure } from "../../hub/till/floor-failure";
import { type DecimalText, add, compare, isDecimalText, isZero, normalize, subtract, sum } from "../../lib/decimal";
import type { ModifierGroup } from "../catalogue/catalogue-import";
import { TENDER_METHODS, type TenderMethod } from "../shared/payment";
import type { ItemModifier, Ticket, TicketCheck, TicketItem } from "./ticket";

export const MAX_SPLIT_LINES = 100;
export const OPEN_TICKET = ["open", "billed"];

// An argument sent as an object, or an empty one.
export function objectArg(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

// A text argument of a floor call, trimmed and cut to `max` characters
// ("" for anything that is not text).
export function textArg(value: unknown, max: number): string {
  return typeof value === "string" ? value.trim().slice(0, max) : "";
}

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

// One entry of a split: an item's id (the whole item moves) or {id, qty},
// part of its quantity (decimal text above 0 and below the item's).
export type SplitEntry = string | { id: string; qty: DecimalText };

// A part split off an item: the new item's id, the item it came from and
// the quantity it took.
export interface SplitPart {
  from: string;
  id: string;
  qty: DecimalText;
}

export interface Split {
  ticket: Ticket;
  // The new check's number.
  check: number;
  // The items that moved whole.
  lines: string[];
  parts: SplitPart[];
}

// The hub line an item's quantity belongs to: its own id, or for a part
// split off a fired item the line it came from.
export function hubLineOf(item: TicketItem): string {
  return typeof item.kitchenLine === "string" && item.kitchenLine ? item.kitchenLine : item.id;
}

const chooseItems = () => new FloorFailure("bad_request", "Choose the items to move to a new check.");

// The entries of a split by item id: null for a whole item, else the
// quantity to move.
function splitEntries(raw: unknown): Map<string, string | null> {
  if (!Array.isArray(raw) || raw.length === 0 || raw.length > MAX_SPLIT_LINES) throw chooseItems();
  const moving = new Map<string, string | null>();
  for (const entry of raw) {
    const o = (entry ?? {}) as { id?: unknown; qty?: unknown };
    const whole = typeof entry === "string";
    if (!whole && (typeof entry !== "object" || typeof o.id !== "string" || typeof o.qty !== "string")) throw chooseItems();
    const id = whole ? entry : (o.id as string);
    const qty = whole ? null : (o.qty as string).trim();
    if (moving.has(id) && (qty !== null || moving.get(id) !== null)) throw new FloorFailure("bad_request", "Choose each item to move only once.");
    moving.set(id, qty);
  }
  return moving;
}

function checkPart(ticket: Ticket, item: TicketItem, qty: string): void {
  const fits = isDecimalText(qty) && !qty.startsWith("-") && (qty.split(".")[1] ?? "").length <= 3 && !isZero(qty) && compare(qty, item.qty) < 0;
  if (!fits) throw new FloorFailure("bad_request", `To move part of ${item.name} on ticket ${ticket.ticketNo}, choose a quantity above 0 and below ${normalize(item.qty)}.`);
}

// Moves the given items, or parts of their quantity, onto a new check.
// A part becomes an item of its own with a new id (the same product,
// price, modifiers, notes, state and round), the rest stays where it was
// under the item's id. A part of a fired item remembers the hub line it
// came from, so that the kitchen is never asked to cook it again. Checks
// emptied by the move are dropped; a split must leave something to pay on
// the other checks.
export function splitItems(ticket: Ticket, entries: unknown, newId: () => string): Split {
  ensureOpen(ticket, "its items cannot be split");
  const moving = splitEntries(entries);
  const checks = checksOf(ticket);
  for (const [id, qty] of moving) {
    const item = ticket.items.find((i) => i.id === id);
    if (!item || item.state === "voided") throw new FloorFailure("no_item", `Ticket ${ticket.ticketNo} has no such item to move.`);
    if (!checkOpen(ticket, itemCheck(item))) throw new FloorFailure("check_settled", `Check ${itemCheck(item)} of ticket ${ticket.ticketNo} is already paid: its items cannot move.`);
    if (qty !== null) checkPart(ticket, item, qty);
  }
  if (unpaidItems(ticket).every((i) => moving.has(i.id) && moving.get(i.id) === null)) {
    throw new FloorFailure("split_all", `Leave at least one item on the other checks of ticket ${ticket.ticketNo}, or settle the whole ticket.`);
  }
  const no = Math.max(...checks.map((c) => c.no), ...ticket.items.map(itemCheck)) + 1;
  const parts: SplitPart[] = [];
  const items = ticket.items.flatMap((i): TicketItem[] => {
    if (!moving.has(i.id)) return [i];
    const qty = moving.get(i.id) ?? null;
    if (qty === null) return [{ ...i, check: no }];
    const part: TicketItem = { ...i, id: newId(), qty: normalize(qty), check: no, ...(i.state === "fired" ? { kitchenLine: hubLineOf(i) } : {}) };
    parts.push({ from: i.id, id: part.id, qty: part.qty });
    return [{ ...i, qty: normalize(subtract(i.qty, qty)) }, part];
  });
  const kept = checks.filter((c) => c.status === "settled" || items.some((i) => i.state !== "voided" && itemCheck(i) === c.no));
  const lines = [...moving].filter(([, qty]) => qty === null).map(([id]) => id);
  return { ticket: { ...ticket, items, checks: [...kept, { no, status: "open", orderRef: null }] }, check: no, lines, parts };
}

// The fired items that are not voided as the kitchen hub holds them: one
// line per hub line id, its quantity the sum of the till's items that came
// from it (a split never changes what the kitchen cooks).
export function hubLines(ticket: Ticket): TicketItem[] {
  const lines = new Map<string, TicketItem>();
  for (const item of ticket.items) {
    if (item.state !== "fired") continue;
    const id = hubLineOf(item);
    const had = lines.get(id);
    lines.set(id, had ? { ...had, qty: normalize(add(had.qty, item.qty)) } : { ...item, id });
  }
  return [...lines.values()];
}

// The ticket after an order paid the given checks (null: every open one);
// the ticket is settled once nothing is left to pay.
export function markPaid(ticket: Ticket, checkNo: number | null, orderRef: string): Ticket {
  const checks = checksOf(ticket).map((c): TicketCheck => (c.status === "open" && (checkNo === null || c.no === checkNo) ? { ...c, status: "settled", orderRef } : c));
  const next: Ticket = { ...ticket, checks, orderRef };
  return unpaidItems(next).length === 0 ? { ...next, status: "settled" } : next;
}

export const MAX_ITEM_MODIFIERS = 20;

const options = (n: number) => (n === 1 ? "1 option" : `${n} options`);

function chosenEntry(entry: unknown): { groupId: string; optionId: string } | null {
  if (!entry || typeof entry !== "object" || Array.isArray(entry)) return null;
  const { groupId, optionId } = entry as Record<string, unknown>;
  return typeof groupId === "string" && typeof optionId === "string" ? { groupId: groupId.trim(), optionId: optionId.trim() } : null;
}

// The options chosen for an item, checked against its product's modifier
// groups: each a known option of a known group, chosen once, every group's
// min and max respected (a group with a min must be chosen from, even when
// nothing was sent). In the order of the groups and their options.
export function chooseModifiers(itemName: string, groups: readonly ModifierGroup[], raw: unknown): ItemModifier[] {
  if (raw !== undefined && raw !== null && !Array.isArray(raw)) {
    throw new FloorFailure("bad_request", `Send the options of ${itemName} as a list of {groupId, optionId}.`);
  }
  const sent: unknown[] = Array.isArray(raw) ? raw : [];
  if (sent.length > MAX_ITEM_MODIFIERS) throw new FloorFailure("bad_request", `Choose at most ${MAX_ITEM_MODIFIERS} options for ${itemName}.`);
  const picked = new Set<string>();
  for (const entry of sent) {
    const e = chosenEntry(entry);
    if (!e) throw new FloorFailure("bad_request", `Send the options of ${itemName} as a list of {groupId, optionId}.`);
    const group = groups.find((g) => g.id === e.groupId);
    if (!group) throw new FloorFailure("bad_request", `${itemName} has no such option to choose.`);
    if (!group.options.some((o) => o.id === e.optionId)) throw new FloorFailure("bad_request", `${group.name} of ${itemName} has no such option.`);
    const key = JSON.stringify([e.groupId, e.optionId]);
    if (picked.has(key)) throw new FloorFailure("bad_request", `Choose each option of ${itemName} only once.`);
    picked.add(key);
  }
  return groups.flatMap((g) => {
    const chosen = g.options.filter((o) => picked.has(JSON.stringify([g.id, o.id])));
    if (chosen.length < g.min) throw new FloorFailure("bad_request", `Choose at least ${options(g.min)} of ${g.name} for ${itemName}.`);
    if (chosen.length > g.max) throw new FloorFailure("bad_request", `Choose at most ${options(g.max)} of ${g.name} for ${itemName}.`);
    return chosen.map((o) => ({ groupId: g.id, optionId: o.id, name: o.name, price: o.price }));
  });
}

// The item with its chosen options: its unit price is the product's price
// plus the options' prices, so every total, check, bill and order charges
// them. An item without options is left as it is.
export function withModifiers(item: TicketItem, chosen: readonly ItemModifier[]): TicketItem {
  if (chosen.length === 0) return item;
  return { ...item, unitPrice: add(item.unitPrice, sum(chosen.map((m) => m.price))), modifiers: [...chosen] };
}

export const CLOSED_TICKET_RETENTION_MS = 48 * 60 * 60 * 1000;
// As many as the list of tickets closed lately shows at most.
export const CLOSED_TICKETS_KEPT = 8;

// The closed tickets (settled, voided or closed) that may leave the store:
// last changed more than the retention before `now`, and not among the
// `kept` closed most recently. An open or billed ticket never does, nor
// one whose times cannot be read.
export function ticketsToPrune(tickets: readonly Ticket[], now: string, retentionMs = CLOSED_TICKET_RETENTION_MS, kept = CLOSED_TICKETS_KEPT): Ticket[] {
  const before = Date.parse(now) - retentionMs;
  return tickets
    .filter((t) => !OPEN_TICKET.includes(t.status))
    .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt))
    .slice(kept)
    .filter((t) => Date.parse(t.updatedAt) < before);
}

export interface TenderInput {
  method: TenderMethod;
  // null: exactly what is due.
  amount: DecimalText | null;
  tip: DecimalText | null;
  label: string;
}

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
  if (!TENDER_METHODS.includes(method as TenderMethod)) throw new FloorFailure("bad_request", "Pay by cash, card or other.");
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
