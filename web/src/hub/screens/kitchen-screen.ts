// The kitchen screen's link to the hub: one sealed "/v1/feed" long poll
// after the other, reconnecting when the hub goes away, and the bumps the
// cooks make. No DOM: the view renders what `onChange` reports.
import { delay } from "../../lib/time";
import type { HubClient } from "../device/client";
import { HubError } from "../device/envelope";
import { KitchenTickets, type LinkState } from "./kitchen";
import type { BumpAction, HubTicket } from "../device/records";

const WAIT_S = 20;
const RETRY_MS = 2000;

export interface KitchenScreenOptions {
  client: HubClient;
  onLink: (state: LinkState) => void;
  // The tickets changed (`cids` the ones that did).
  onChange: (cids: string[]) => void;
  sleep?: (ms: number) => Promise<void>;
}

export class KitchenScreen {
  readonly state = new KitchenTickets();
  private readonly options: KitchenScreenOptions;
  private running = false;
  private loop: Promise<void> | null = null;

  constructor(options: KitchenScreenOptions) {
    this.options = options;
  }

  get client(): HubClient {
    return this.options.client;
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

  // Moves the given lines of a ticket on; the answer updates the screen at once.
  async bump(cid: string, lineIds: string[], action: BumpAction): Promise<HubTicket> {
    const result = await this.options.client.bump({ ticket: cid, items: lineIds, action });
    if (!result.ok) throw new HubError("bump", result.error);
    this.state.update(result.ticket);
    this.options.onChange([cid]);
    return result.ticket;
  }

  private async run(): Promise<void> {
    const { client, onLink, onChange } = this.options;
    const sleep = this.options.sleep ?? delay;
    let failures = 0;
    let resync = true; // the first feed after a (re)connect does not wait
    while (this.running) {
      try {
        if (!client.base) {
          onLink(failures === 0 ? "looking" : "lost");
          if (!(await client.connect())) throw new HubError("not_connected", "The kitchen hub cannot be found.");
          resync = true;
        }
        const feed = await client.feed({ since: this.state.seq, epoch: this.state.epoch, wait: resync ? 0 : WAIT_S });
        if (!this.running) return;
        failures = 0;
        resync = false;
        onLink("connected");
        const changed = this.state.apply(feed);
        if (changed.length > 0 || feed.reset) onChange(changed);
      } catch (error) {
        if (!this.running) return;
        failures++;
        client.forget();
        const code = error instanceof HubError ? error.code : "";
        onLink(code === "no_transport" ? "no_network" : code === "bad_key" || code === "no_key" ? "no_key" : "lost");
        await sleep(RETRY_MS);
      }
    }
  }
}
