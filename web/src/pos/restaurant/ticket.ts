// A restaurant ticket and its floor: the shapes the till stores (tickets
// in `carts`, kind "ticket" while open), the floor's tables, and the pure
// helpers that read them. No store, no DOM.
import type { FireEvent } from "../../host/records";
import type { DecimalText } from "../../lib/decimal";
import { type Cart, emptyCart } from "../shared/cart";

export interface FloorTable {
  id: string;
  name: string;
  seats: number;
}

export type ItemState = "new" | "fired" | "voided";

// An option chosen for an item from its product's modifier groups.
export interface ItemModifier {
  groupId: string;
  optionId: string;
  name: string;
  price: DecimalText;
}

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
  // The check the item is paid on; 1 when absent.
  check?: number;
  // The options chosen, present only when some were; `unitPrice` includes
  // their prices.
  modifiers?: ItemModifier[];
  // For a part split off a fired item: the id of the hub line it came from
  // (the kitchen knows the item under that line, with the whole quantity).
  kitchenLine?: string;
}

export interface Ticket {
  key: string;
  shopId: string;
  // "ticket" while open or billed, CLOSED_TICKET_KIND and the time once
  // closed.
  kind: "ticket" | `${typeof CLOSED_TICKET_KIND}${string}`;
  cid: string;
  ticketNo: string;
  table: string | null;
  covers: number | null;
  // "closed": closed with nothing to pay (every item voided).
  status: "open" | "billed" | "settled" | "voided" | "closed";
  items: TicketItem[];
  round: number;
  server: string | null;
  createdAt: string;
  updatedAt: string;
  voidReason: string | null;
  // The receipt reference of the last order that paid (part of) it.
  orderRef: string | null;
  // Present once the ticket was split.
  checks?: TicketCheck[];
  [member: string]: unknown;
}

// A check of a split ticket.
export interface TicketCheck {
  no: number;
  status: "open" | "settled";
  // The receipt reference of the order that paid it.
  orderRef: string | null;
}

// A closed ticket's kind is CLOSED_TICKET_KIND followed by the time it
// closed (ISO text, which sorts as time does), so that each read of tickets
// is one bounded stretch of the kind index however many closed tickets the
// till holds (they stay until their journal entries are sent): the floor,
// read at every refresh, reads the open tickets ("ticket"); the tickets
// closed lately and the old ones to prune are the two ends of the closed
// kinds. Tickets closed before closed kinds existed are still "ticket".
export const CLOSED_TICKET_KIND = "ticket.closed:";

export interface CheckView {
  cid: string;
  ticketNo: string;
  table: string | null;
  no: number;
  status: "open" | "settled";
  orderRef: string | null;
  // The ids of the check's items that are not voided.
  items: string[];
  subtotal: DecimalText;
  tax: DecimalText;
  total: DecimalText;
}

export function defaultFloor(): FloorTable[] {
  return Array.from({ length: 12 }, (_, i) => ({ id: `t${i + 1}`, name: `Table ${i + 1}`, seats: i % 3 === 0 ? 2 : 4 }));
}

export function ticketKey(cid: string): string {
  return `ticket:${cid}`;
}

// A table as the kitchen names it: its name on the floor without a leading
// "Table" (kitchen screens and order boards put that word in front of it
// themselves), or its id when the floor no longer has it.
export function kitchenTable(floor: readonly FloorTable[], id: string | null): string | null {
  if (!id) return null;
  const name = floor.find((t) => t.id === id)?.name;
  const code = typeof name === "string" ? name.trim().replace(/^table\s+/i, "").trim() : "";
  return code || id;
}

// A round of the ticket's items as the kitchen hub's fire event: eaten in,
// at `table` as the kitchen names it, fired at `at`.
export function ticketFire(ticket: Ticket, items: readonly TicketItem[], round: number, table: string | null, at: string): FireEvent {
  return {
    type: "fire",
    cid: ticket.cid,
    ticket_no: ticket.ticketNo,
    order_type: "dine_in",
    table,
    covers: ticket.covers ?? null,
    server: ticket.server ?? null,
    notes: null,
    allergen_alert: false,
    allergen_note: null,
    round,
    fired_at: at,
    items: items.map((i) => ({
      id: i.id,
      station_id: i.stationId ?? null,
      station_name: i.stationName ?? "",
      name: i.name,
      name_alt: null,
      qty: i.qty,
      modifiers: (i.modifiers ?? []).map((m) => m.name),
      notes: i.notes ?? "",
      seat_no: null,
      course: null,
    })),
  };
}

export function floorTables(doc: Record<string, unknown> | null): FloorTable[] {
  return Array.isArray(doc?.tables) ? (doc.tables as FloorTable[]) : defaultFloor();
}

// The ticket's items that are not voided, as a cart to total and record.
export function ticketCart(ticket: Ticket): Cart {
  return itemsCart(
    ticket,
    ticket.items.filter((i) => i.state !== "voided"),
  );
}

export function itemsCart(ticket: Ticket, items: readonly TicketItem[]): Cart {
  const cart = emptyCart(ticket.key, ticket.shopId, ticket.updatedAt);
  cart.lines = items.map((i) => ({
    id: i.id,
    productId: i.productId,
    // The options are named with the item: the bill and the receipt show
    // what its price includes.
    name: i.modifiers?.length ? `${i.name} (${i.modifiers.map((m) => m.name).join(", ")})` : i.name,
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
