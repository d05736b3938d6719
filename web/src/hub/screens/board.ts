// The order board's fallback: when the board cannot reach the product's
// server it reads the hub's "/v1/board" with its own board configuration,
// refreshed from the server when older than 30 minutes.
import type { Host } from "../../host/bridge";
import { HubClient } from "../device/client";
import { type HubConfig, type KeyValueStorage, boardConfigKey, readConfig, saveConfig } from "../device/config";
import { HubError } from "../device/envelope";
import type { BoardEntry, BoardLine } from "../device/records";
import type { Transport } from "../device/transport";

export const BOARD_CONFIG_REFRESH_MS = 30 * 60_000;

export interface BoardRow {
  id: string;
  status: "cooking" | "prepared";
  ticketNo: string;
  table: string | null;
  firedMs: number;
  createdMs: number;
  preparedMs: number | null;
  updatedMs: number;
  // The bag reference of a ticket that is not eaten in.
  bagRef: string | null;
  // The lines, for tickets eaten in only.
  lines: BoardLine[];
  itemCount: number;
  readyCount: number;
}

export function boardRows(entries: readonly BoardEntry[]): BoardRow[] {
  return entries
    .map((e): BoardRow => {
      const dineIn = e.order_type === "dine_in";
      return {
        id: e.id,
        status: e.all_ready ? "prepared" : "cooking",
        ticketNo: e.ticket_no,
        table: e.table_code,
        firedMs: e.created_ms,
        createdMs: e.created_ms,
        preparedMs: e.ready_ms,
        updatedMs: e.updated_ms,
        bagRef: dineIn ? null : e.ticket_no,
        lines: dineIn ? e.items : [],
        itemCount: e.item_count,
        readyCount: e.ready_count,
      };
    })
    .sort((a, b) => b.createdMs - a.createdMs || (a.id < b.id ? -1 : 1));
}

export interface BoardFallbackOptions {
  storage: KeyValueStorage;
  // The display's token (its last 16 characters name the configuration).
  token: string;
  deviceId: string;
  transport: Transport;
  host?: Host | null;
  // Fetches the board configuration from the server; null when it cannot.
  fetchConfig?: () => Promise<HubConfig | null>;
  now?: () => number;
}

export class BoardFallback {
  private readonly options: BoardFallbackOptions;
  private client: HubClient | null = null;

  constructor(options: BoardFallbackOptions) {
    this.options = options;
  }

  async rows(): Promise<BoardRow[]> {
    const config = await this.config();
    if (!config) throw new HubError("no_key", "This board has no kitchen hub settings yet.");
    if (!this.client || this.client.config !== config) {
      this.client = new HubClient({ config, deviceId: this.options.deviceId, transport: this.options.transport, host: this.options.host });
    }
    const client = this.client;
    try {
      if (!client.base && !(await client.connect())) throw new HubError("not_connected", "The kitchen hub cannot be found.");
      return boardRows((await client.board({ since: 0 })).tickets);
    } catch (error) {
      client.forget();
      throw error;
    }
  }

  // The stored configuration, fetched again first when older than 30 minutes.
  private async config(): Promise<HubConfig | null> {
    const { storage, token, fetchConfig } = this.options;
    const now = (this.options.now ?? Date.now)();
    const key = boardConfigKey(token);
    const stored = readConfig(storage, key);
    if (fetchConfig && (!stored || typeof stored.fetchedAt !== "number" || now - stored.fetchedAt > BOARD_CONFIG_REFRESH_MS)) {
      const fetched = await fetchConfig().catch(() => null);
      if (fetched) {
        const saved = saveConfig(storage, key, fetched, now);
        return this.client && sameKeys(this.client.config, saved) ? this.client.config : saved;
      }
    }
    return stored && this.client && sameKeys(this.client.config, stored) ? this.client.config : stored;
  }
}

function sameKeys(a: HubConfig, b: HubConfig): boolean {
  return JSON.stringify({ ...a, fetchedAt: 0 }) === JSON.stringify({ ...b, fetchedAt: 0 });
}
