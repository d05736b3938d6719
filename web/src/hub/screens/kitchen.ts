// The kitchen screen's model: the tickets the feed delivered, and what the
// screen shows of them per station. Pure logic; the DOM is kitchen-view.ts.
import type { FeedResult, HubItem, HubTicket, ItemStatus } from "../device/records";

export class KitchenTickets {
  epoch: string | null = null;
  seq = 0;
  readonly tickets = new Map<string, HubTicket>();

  // Takes one feed answer (a reset replaces everything); gives the cids
  // that changed.
  apply(feed: FeedResult): string[] {
    if (feed.reset || (this.epoch !== null && feed.epoch !== this.epoch)) this.tickets.clear();
    this.epoch = feed.epoch;
    this.seq = feed.seq;
    for (const ticket of feed.tickets) this.tickets.set(ticket.cid, ticket);
    return feed.tickets.map((t) => t.cid);
  }

  // A ticket as a bump answered it (newer than what the feed said, or equal).
  update(ticket: HubTicket): void {
    const held = this.tickets.get(ticket.cid);
    if (!held || held.seq <= ticket.seq) this.tickets.set(ticket.cid, ticket);
  }
}

export interface TicketCard {
  // One card per ticket and station.
  key: string;
  cid: string;
  ticketNo: string;
  orderType: string;
  table: string | null;
  server: string | null;
  notes: string;
  allergen: boolean;
  allergenNote: string | null;
  firedMs: number;
  // The card's lines as the hub holds them.
  lines: HubItem[];
  // The ids of the card's lines that are still live (bumps act on these).
  lineIds: string[];
  // The stage of the card as a whole: the least advanced live line.
  stage: "queued" | "cooking" | "ready";
}

export interface StationColumn {
  id: string;
  name: string;
  cards: TicketCard[];
}

const NO_STATION = "";
const ORDER: Record<ItemStatus, number> = { queued: 0, cooking: 1, ready: 2, served: 3, cancelled: 4 };

// The stations with their open cards, newest last. A card shows while one
// of its lines is neither served nor cancelled; `station` keeps one column.
export function stationColumns(tickets: Iterable<HubTicket>, station: string | null = null): StationColumn[] {
  const columns = new Map<string, StationColumn>();
  const sorted = [...tickets].sort((a, b) => a.created_ms - b.created_ms || (a.cid < b.cid ? -1 : 1));
  for (const ticket of sorted) {
    if (ticket.status !== "open") continue;
    const byStation = new Map<string, HubItem[]>();
    for (const item of ticket.items) {
      const id = item.station_id ?? NO_STATION;
      if (station !== null && id !== station) continue;
      let list = byStation.get(id);
      if (!list) byStation.set(id, (list = []));
      list.push(item);
    }
    for (const [id, items] of byStation) {
      const live = items.filter((i) => i.status !== "cancelled" && i.status !== "served");
      if (live.length === 0) continue;
      let column = columns.get(id);
      if (!column) {
        columns.set(id, (column = { id, name: items[0].station_name || (id === NO_STATION ? "Kitchen" : id), cards: [] }));
      }
      const least = Math.min(...live.map((i) => ORDER[i.status]));
      column.cards.push({
        key: `${ticket.cid}|${id}`,
        cid: ticket.cid,
        ticketNo: ticket.ticket_no,
        orderType: ticket.order_type,
        table: ticket.table,
        server: ticket.server,
        notes: ticket.notes,
        allergen: ticket.allergen_alert,
        allergenNote: ticket.allergen_note,
        firedMs: ticket.created_ms,
        lines: items,
        lineIds: items.filter((i) => i.status !== "cancelled").map((i) => i.id),
        stage: least === 0 ? "queued" : least === 1 ? "cooking" : "ready",
      });
    }
  }
  return [...columns.values()].sort((a, b) => (a.id === NO_STATION ? 1 : b.id === NO_STATION ? -1 : a.name.localeCompare(b.name)));
}

// Time since firing as minutes and seconds ("0:45", "12:03", "1:05:00").
export function sinceFired(firedMs: number, nowMs: number): string {
  const total = Math.max(0, Math.floor((nowMs - firedMs) / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

// What the screen says about its link to the hub.
export type LinkState = "looking" | "connected" | "lost" | "no_network" | "no_config" | "no_key";

export function linkSentence(state: LinkState, tag = ""): string {
  const till = tag ? `till ${tag}` : "the till";
  switch (state) {
    case "looking":
      return "Looking for the kitchen hub…";
    case "connected":
      return `Connected to the kitchen hub on ${till}.`;
    case "lost":
      return "Lost the kitchen hub. Trying again…";
    case "no_network":
      return "This screen cannot reach the shop network.";
    case "no_config":
      return "This screen has no kitchen hub settings yet. Ask a manager to pair it.";
    case "no_key":
      return "This screen's kitchen hub key is not valid. Ask a manager to pair it again.";
  }
}
