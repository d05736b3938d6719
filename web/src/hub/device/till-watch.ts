// A floor device's watch of the till: one loop per page, however many views
// ask for it, that long-polls "/v1/watch" while the internet is down and
// refreshes the page's restaurant views whenever the till's records change.
import { delay } from "../../lib/time";
import type { HubClient } from "./client";
import type { HubConfig } from "./config";

const NOT_NOW_MS = 3000;
const NO_CONFIG_MS = 6000;
const RETRY_MS = 3000;
const WAIT_S = 20;
export const CONFIG_REFRESH_MS = 30 * 60_000;

export interface TillWatchOptions {
  // The device may use the hub: a shop chosen, the internet unreachable, no
  // till role of its own, cryptography and a transport in the page.
  mayUseHub: () => boolean;
  // The device's hub configuration, or null.
  config: () => HubConfig | null;
  // A client for a configuration (the watch keeps one per configuration).
  makeClient: (config: HubConfig) => HubClient;
  // The till answering (its tag), or none.
  onTill: (tag: string | null) => void;
  // The till's records changed: refresh every restaurant view.
  onChange: (rev: number) => void;
  // A device without a till role fetches its configuration from the server
  // while the internet is reachable: at once, then every 30 minutes.
  wantsConfig?: () => boolean;
  fetchConfig?: () => Promise<void>;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

function sameClient(a: HubConfig, b: HubConfig): boolean {
  return a.key === b.key && a.device_key === b.device_key && a.device_id === b.device_id && a.hub_device_id === b.hub_device_id;
}

export class TillWatch {
  private readonly options: TillWatchOptions;
  private running = false;
  private loop: Promise<void> | null = null;
  private client: HubClient | null = null;
  private lastRev: number | null = null;
  private lastFetch: number | null = null;

  constructor(options: TillWatchOptions) {
    this.options = options;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.loop = this.run();
  }

  async stop(): Promise<void> {
    this.running = false;
    await this.loop;
  }

  private sleep(ms: number): Promise<void> {
    return (this.options.sleep ?? delay)(ms);
  }

  private async run(): Promise<void> {
    const o = this.options;
    const now = o.now ?? Date.now;
    while (this.running) {
      if (o.wantsConfig?.() && o.fetchConfig && (this.lastFetch === null || now() - this.lastFetch >= CONFIG_REFRESH_MS)) {
        this.lastFetch = now();
        await o.fetchConfig().catch(() => null);
      }
      if (!o.mayUseHub()) {
        o.onTill(null);
        await this.sleep(NOT_NOW_MS);
        continue;
      }
      const config = o.config();
      if (!config) {
        await this.sleep(NO_CONFIG_MS);
        continue;
      }
      if (!this.client || !sameClient(this.client.config, config)) {
        this.client = o.makeClient(config);
        this.lastRev = null;
      }
      const client = this.client;
      try {
        if (!client.base && !(await client.connect())) throw new Error("no hub");
        const first = this.lastRev === null;
        const { rev } = await client.watch(first ? { since: 0, wait: 0 } : { since: this.lastRev!, wait: WAIT_S });
        if (!this.running) return;
        o.onTill(config.tag ?? "");
        if (rev !== this.lastRev) {
          this.lastRev = rev;
          o.onChange(rev);
        }
      } catch {
        client.forget();
        o.onTill(null);
        await this.sleep(RETRY_MS);
      }
    }
  }
}
