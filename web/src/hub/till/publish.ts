// The till's kitchen orders as till events for the hub: a fire of an
// order's new lines (the restaurant builds it from its ticket) as the hub
// takes it, a void of lines, a cancel.
import type { CancelEvent, FireEvent, FireItem, VoidEvent } from "../../host/records";
import { isDecimalText } from "../../lib/decimal";
import { isoTime } from "../../lib/time";

// The fire as it goes to the hub: its items grouped by station in the order
// each station first appears (items without a station last), those without
// an id left out, fired now when it says no time; null when no item is
// left. A quantity that is not decimal text throws a RangeError.
export function publishedFire(event: FireEvent, now: number = Date.now()): FireEvent | null {
  const groups = new Map<string, FireItem[]>();
  for (const item of event.items) {
    if (!item.id) continue;
    if (!isDecimalText(item.qty)) throw new RangeError(`line ${item.id}: the quantity must be decimal text, got ${JSON.stringify(item.qty)}`);
    const station = item.station_id ?? "";
    let group = groups.get(station);
    if (!group) groups.set(station, (group = []));
    group.push(item);
  }
  const noStation = groups.get("") ?? [];
  groups.delete("");
  const items = [...[...groups.values()].flat(), ...noStation];
  if (items.length === 0) return null;
  return { ...event, fired_at: event.fired_at ?? isoTime(now), items };
}

export function voidEvent(cid: string, lines: readonly { lineId: string; qty?: string | null }[], reason?: string | null): VoidEvent {
  return { type: "void", cid, items: lines.map((l) => ({ id: l.lineId, qty: l.qty ?? null })), reason: reason ?? null };
}

export function cancelEvent(cid: string, reason?: string | null): CancelEvent {
  return { type: "cancel", cid, reason: reason ?? null };
}
