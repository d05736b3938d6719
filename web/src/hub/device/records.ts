// The hub's replies as the client reads them. Tickets and lines are the
// host's records (../host/records.ts).
import type { BumpAction, BumpResult, HubItem, HubTicket, ItemStatus } from "../../host/records";

export type { BumpAction, BumpResult, HubItem, HubTicket, ItemStatus };

export interface FeedResult {
  epoch: string;
  seq: number;
  reset: boolean;
  tickets: HubTicket[];
  hub_time?: number;
}

export interface BoardLine {
  id: string;
  name: string;
  quantity: string;
  status: ItemStatus;
  state: "queued" | "cooking" | "ready";
}

export interface BoardEntry {
  id: string;
  ticket_no: string;
  order_type: string;
  table_code: string | null;
  created_ms: number;
  updated_ms: number;
  item_count: number;
  ready_count: number;
  all_ready: boolean;
  ready_ms: number | null;
  items: BoardLine[];
}

export interface BoardResult {
  epoch: string;
  seq: number;
  tickets: BoardEntry[];
  hub_time?: number;
}
