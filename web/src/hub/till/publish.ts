// The till's kitchen orders as till events for the hub: a fire of an
// order's new lines, grouped by kitchen station; a void of lines; a cancel.
import type { CancelEvent, FireEvent, FireItem, VoidEvent } from "../../host/records";
import { isDecimalText } from "../../lib/decimal";
import { isoTime } from "../../lib/time";

export interface KitchenLine {
  // The till's id of the line; lines without one are not sent.
  lineId?: string | null;
  stationId?: string | null;
  stationName?: string | null;
  name: string;
  // The alternative or second-language name.
  nameAlt?: string | null;
  // Decimal text ("2", "0.5").
  qty: string;
  modifiers?: readonly (string | { name: string })[];
  notes?: string | null;
  seatNo?: number | null;
  course?: string | null;
}

export interface KitchenOrder {
  cid: string;
  ticketNo: string;
  orderType?: string | null;
  table?: string | null;
  covers?: number | null;
  server?: string | null;
  notes?: string | null;
  allergenAlert?: boolean;
  allergenNote?: string | null;
}

export interface Firing {
  order: KitchenOrder;
  // The lines fired now.
  lines: readonly KitchenLine[];
  round?: number | null;
  // The firing time (ms); now when unknown.
  firedAt?: number | null;
}

// One FireEvent for the order's new lines, the lines grouped by station in
// the order each station first appears (lines without a station last); null
// when no line has an id.
export function fireEvent(firing: Firing, now: number = Date.now()): FireEvent | null {
  const groups = new Map<string, FireItem[]>();
  for (const line of firing.lines) {
    if (!line.lineId) continue;
    if (!isDecimalText(line.qty)) throw new RangeError(`line ${line.lineId}: the quantity must be decimal text, got ${JSON.stringify(line.qty)}`);
    const item: FireItem = {
      id: line.lineId,
      station_id: line.stationId ?? null,
      station_name: line.stationName ?? "",
      name: line.name,
      name_alt: line.nameAlt ?? null,
      qty: line.qty,
      modifiers: (line.modifiers ?? []).map((m) => (typeof m === "string" ? m : m.name)),
      notes: line.notes ?? "",
      seat_no: line.seatNo ?? null,
      course: line.course ?? null,
    };
    const station = line.stationId ?? "";
    let group = groups.get(station);
    if (!group) groups.set(station, (group = []));
    group.push(item);
  }
  const noStation = groups.get("") ?? [];
  groups.delete("");
  const items = [...[...groups.values()].flat(), ...noStation];
  if (items.length === 0) return null;
  const { order } = firing;
  return {
    type: "fire",
    cid: order.cid,
    ticket_no: order.ticketNo,
    order_type: order.orderType ?? null,
    table: order.table ?? null,
    covers: order.covers ?? null,
    server: order.server ?? null,
    notes: order.notes ?? null,
    allergen_alert: order.allergenAlert ?? false,
    allergen_note: order.allergenNote ?? null,
    round: firing.round ?? null,
    fired_at: isoTime(firing.firedAt ?? now),
    items,
  };
}

export function voidEvent(cid: string, lines: readonly { lineId: string; qty?: string | null }[], reason?: string | null): VoidEvent {
  return { type: "void", cid, items: lines.map((l) => ({ id: l.lineId, qty: l.qty ?? null })), reason: reason ?? null };
}

export function cancelEvent(cid: string, reason?: string | null): CancelEvent {
  return { type: "cancel", cid, reason: reason ?? null };
}
