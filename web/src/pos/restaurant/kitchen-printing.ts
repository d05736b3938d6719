// The kitchen printers of a restaurant without (or beside) kitchen screens:
// a fire prints one kitchen ticket per station that has a printer, a void
// a "VOID" slip for the lines that station had. Stands in front of the
// till's hub as its kitchen publisher, so every fire, void and cancel goes
// through it on the way to the hub.
//
// Slips wait in one `meta` document until their printer took them; one that
// failed is printed again by `printWaiting` (at every fire and on the
// main window's timer) and its failure is shown on the ticket. A slip is
// known by ticket, round and station, so the resending of a round that did
// not reach the hub never prints it twice.
import type { LocalStore } from "../../store";
import type { FireEvent, FireItem } from "../../host/records";
import type { KitchenPublisher } from "./restaurant";

export const KITCHEN_PRINTS_KEY = "pos.kitchen.prints";
// Slips kept (printed ones for their lines, to void them later): the
// oldest go first beyond this, and none is kept past a day.
const MAX_SLIPS = 400;
const KEPT_MS = 24 * 60 * 60 * 1000;

export interface SlipLine {
  lineId: string;
  name: string;
  qty: string;
  modifiers: string[];
  notes: string;
}

export interface KitchenSlip {
  // ticket cid, round and station ("cid:3:hot"); voids end in ":void:N".
  id: string;
  cid: string;
  kind: "fire" | "void";
  stationId: string;
  stationName: string;
  ticketNo: string;
  table: string | null;
  at: string;
  lines: SlipLine[];
  reason: string | null;
  printed: boolean;
  error: string | null;
}

// Every station: a kitchen printer that serves no station of its own.
export const ANY_STATION = "*";

// The slips of a fire: one per station that has a printer, with its lines
// (with ANY_STATION, every station, lines without one as "Kitchen").
export function fireSlips(event: FireEvent, stations: ReadonlySet<string>, at: string): KitchenSlip[] {
  const byStation = new Map<string, KitchenSlip>();
  for (const item of event.items) {
    const station = item.station_id ?? "";
    if (!item.id || !(stations.has(station) || stations.has(ANY_STATION))) continue;
    let slip = byStation.get(station);
    if (!slip) {
      slip = {
        id: `${event.cid}:${event.round ?? 1}:${station}`,
        cid: event.cid,
        kind: "fire",
        stationId: station,
        stationName: item.station_name || station || "Kitchen",
        ticketNo: event.ticket_no,
        table: event.table ?? null,
        at,
        lines: [],
        reason: null,
        printed: false,
        error: null,
      };
      byStation.set(station, slip);
    }
    slip.lines.push(slipLine(item));
  }
  return [...byStation.values()];
}

function slipLine(item: FireItem): SlipLine {
  return { lineId: item.id, name: item.name, qty: item.qty, modifiers: [...(item.modifiers ?? [])], notes: item.notes ?? "" };
}

// The VOID slips for lines of a ticket that fire slips carried (all its
// lines when `lineIds` is null), one per station; `qty` by line overrides
// the quantity voided. One VOID slip per fire slip it takes lines from.
export function voidSlips(slips: readonly KitchenSlip[], cid: string, lineIds: ReadonlyMap<string, string | null> | null, reason: string | null, at: string): KitchenSlip[] {
  const out: KitchenSlip[] = [];
  for (const fired of slips) {
    if (fired.cid !== cid || fired.kind !== "fire") continue;
    const lines = fired.lines.filter((l) => lineIds === null || lineIds.has(l.lineId)).map((l) => ({ ...l, qty: lineIds?.get(l.lineId) ?? l.qty }));
    if (lines.length === 0) continue;
    out.push({ ...fired, id: `${fired.cid}:${fired.stationId}:void:${at}:${fired.id}`, kind: "void", at, lines, reason, printed: false, error: null });
  }
  return out;
}

export function slipsOf(doc: Record<string, unknown> | null): KitchenSlip[] {
  return Array.isArray(doc?.slips) ? (doc.slips as KitchenSlip[]).filter((s) => s && typeof s.id === "string" && Array.isArray(s.lines)) : [];
}

// The slips with `added` (a slip already known is kept as it is), the
// oldest dropped beyond the bound or the day.
export function withSlips(slips: readonly KitchenSlip[], added: readonly KitchenSlip[], nowMs: number): KitchenSlip[] {
  const known = new Set(slips.map((s) => s.id));
  const all = [...slips, ...added.filter((s) => !known.has(s.id))].filter((s) => nowMs - Date.parse(s.at) < KEPT_MS);
  return all.slice(Math.max(0, all.length - MAX_SLIPS));
}

export interface KitchenPrintingDeps {
  store: LocalStore;
  // The till's hub, when it runs one.
  hub: () => KitchenPublisher | null;
  // The stations that have a kitchen printer.
  stations: () => readonly string[];
  // Prints a slip on its station's printer; the failure's sentence or null.
  print: (slip: KitchenSlip) => Promise<string | null>;
  now?: () => Date;
}

export class KitchenPrinting implements KitchenPublisher {
  private printing: Promise<void> | null = null;

  constructor(private readonly deps: KitchenPrintingDeps) {}

  private now(): Date {
    return this.deps.now?.() ?? new Date();
  }

  async fire(event: FireEvent): Promise<boolean> {
    const slips = fireSlips(event, new Set(this.deps.stations()), this.now().toISOString());
    if (slips.length > 0) {
      await this.add(slips);
      await this.printWaiting();
    }
    const hub = this.deps.hub();
    if (hub) return hub.fire(event);
    // No hub: the round went to the kitchen once each of its stations'
    // slips printed (and there was a station with a printer at all).
    if (slips.length === 0) return false;
    const now = slipsOf(await this.deps.store.get("meta", KITCHEN_PRINTS_KEY));
    return slips.every((s) => now.find((n) => n.id === s.id)?.printed === true);
  }

  async voidLines(cid: string, lines: readonly { lineId: string; qty?: string | null }[], reason?: string | null): Promise<boolean> {
    await this.addVoids(cid, new Map(lines.map((l) => [l.lineId, l.qty ?? null])), reason ?? null);
    return (await this.deps.hub()?.voidLines(cid, lines, reason)) ?? true;
  }

  async cancel(cid: string, reason?: string | null): Promise<boolean> {
    await this.addVoids(cid, null, reason ?? null);
    return (await this.deps.hub()?.cancel(cid, reason)) ?? true;
  }

  recordsChanged(): void {
    this.deps.hub()?.recordsChanged();
  }

  // The failures of a ticket's slips still waiting, as one sentence; null
  // when all printed.
  async waitingFor(cid: string): Promise<string | null> {
    const waiting = slipsOf(await this.deps.store.get("meta", KITCHEN_PRINTS_KEY)).filter((s) => s.cid === cid && !s.printed);
    if (waiting.length === 0) return null;
    const stations = [...new Set(waiting.map((s) => s.stationName))].join(", ");
    const why = waiting.find((s) => s.error)?.error;
    return `Not printed in the kitchen yet (${stations})${why ? `: ${why}` : ""}. It prints by itself once the printer works.`;
  }

  // Prints every slip still waiting, oldest first; one run at a time.
  printWaiting(): Promise<void> {
    this.printing ??= this.printRun().finally(() => (this.printing = null));
    return this.printing;
  }

  private async printRun(): Promise<void> {
    const waiting = slipsOf(await this.deps.store.get("meta", KITCHEN_PRINTS_KEY)).filter((s) => !s.printed);
    for (const slip of waiting) {
      const error = await this.deps.print(slip).catch((e: unknown) => (e instanceof Error ? e.message : String(e)));
      await this.change((slips) => slips.map((s) => (s.id === slip.id ? { ...s, printed: error === null, error } : s)));
    }
  }

  private async addVoids(cid: string, lines: ReadonlyMap<string, string | null> | null, reason: string | null): Promise<void> {
    const slips = slipsOf(await this.deps.store.get("meta", KITCHEN_PRINTS_KEY));
    const voids = voidSlips(slips, cid, lines, reason, this.now().toISOString());
    if (voids.length === 0) return;
    await this.add(voids);
    await this.printWaiting();
  }

  private add(slips: readonly KitchenSlip[]): Promise<void> {
    const nowMs = this.now().getTime();
    return this.change((now) => withSlips(now, slips, nowMs));
  }

  private async change(change: (slips: KitchenSlip[]) => KitchenSlip[]): Promise<void> {
    await this.deps.store.transact(async (tx) => {
      const now = slipsOf(await tx.get("meta", KITCHEN_PRINTS_KEY));
      tx.put("meta", { key: KITCHEN_PRINTS_KEY, slips: change(now) });
    });
  }
}
