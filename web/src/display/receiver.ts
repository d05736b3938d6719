// The customer display's side of the feed: takes the newest well-formed
// snapshot from the channel or from local storage, keeps a till's sale on
// screen while another till is idle, shows anything older than five minutes
// as idle, and writes its presence time so that the tills know it is there.
import {
  type FeedChannel,
  HELLO_TYPE,
  type KeyValue,
  PRESENCE_KEY,
  SNAPSHOT_KEY,
  type Timers,
  systemTimers,
} from "./shared";
import { type Snapshot, asIdle, isNewer, isSnapshot, parseSnapshot } from "./snapshot";

export const REREAD_MS = 2_000;
export const STALE_MS = 300_000;
export const IDLE_OVERRIDE_MS = 120_000;

export interface ReceiverDeps {
  storage: KeyValue | null;
  channel: FeedChannel | null;
  timers?: Timers;
  // Called with what to show whenever it changes (null: nothing received yet).
  show: (snapshot: Snapshot | null) => void;
}

export class DisplayReceiver {
  private readonly storage: KeyValue | null;
  private readonly channel: FeedChannel | null;
  private readonly timers: Timers;
  private readonly show: (snapshot: Snapshot | null) => void;
  private accepted: Snapshot | null = null;
  private shownKey = "";
  private interval: unknown = null;
  private unlisten: (() => void) | null = null;

  constructor(deps: ReceiverDeps) {
    this.storage = deps.storage;
    this.channel = deps.channel;
    this.timers = deps.timers ?? systemTimers;
    this.show = deps.show;
  }

  // Shows the stored snapshot, says hello and writes the presence time;
  // then keeps reading every 2 s.
  start(): void {
    if (this.interval !== null) return;
    this.unlisten = this.channel?.listen((message) => this.offer(message)) ?? null;
    this.refresh(true);
    this.channel?.post({ type: HELLO_TYPE });
    this.interval = this.timers.setInterval(() => this.refresh(), REREAD_MS);
  }

  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
    if (this.interval !== null) this.timers.clearInterval(this.interval);
    this.interval = null;
  }

  // The page became visible again.
  visible(): void {
    this.refresh();
  }

  // A changed stored snapshot (the storage event of another window).
  storedChanged(text: string | null): void {
    this.offer(parseSnapshot(text));
  }

  // The last snapshot accepted (before the five-minute rule).
  get current(): Snapshot | null {
    return this.accepted;
  }

  // Takes a snapshot if the rules let it in; whether it did.
  offer(candidate: unknown): boolean {
    if (!isSnapshot(candidate) || !isNewer(candidate, this.accepted)) return false;
    const shown = this.accepted;
    if (
      shown &&
      candidate.phase === "idle" &&
      candidate.owner !== shown.owner &&
      shown.phase !== "idle" &&
      candidate.at - shown.at < IDLE_OVERRIDE_MS
    ) {
      return false;
    }
    this.accepted = candidate;
    this.render();
    return true;
  }

  // What the screen shows now: the accepted snapshot, as idle when stale.
  visibleSnapshot(): Snapshot | null {
    const s = this.accepted;
    if (!s) return null;
    return this.timers.now() - s.at > STALE_MS ? asIdle(s) : s;
  }

  private refresh(force = false): void {
    this.offer(parseSnapshot(this.storage?.getItem(SNAPSHOT_KEY) ?? null));
    this.storage?.setItem(PRESENCE_KEY, String(this.timers.now()));
    this.render(force);
  }

  private render(force = false): void {
    const snapshot = this.visibleSnapshot();
    const key = snapshot ? `${snapshot.owner}|${snapshot.seq}|${snapshot.at}|${snapshot.phase}` : "";
    if (!force && key === this.shownKey) return;
    this.shownKey = key;
    this.show(snapshot);
  }
}
