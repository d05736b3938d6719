// Publishing the sale to the customer display, from every window of the
// interface except the display itself.
//
// After every change of the sale, the shop or the payment state the window
// builds a snapshot and publishes it (stores it under "vs_cfd_snapshot" and
// posts it on the "vokar.cfd" channel), unless it equals what this window
// last published, or it is idle while the stored snapshot is another
// window's fresh, non-idle one (an idle till never blanks a display that
// another till is using). A window with a sale or a payment state to show
// publishes again every 30 s and whenever a display says hello.
import type { DecimalText } from "../lib/decimal";
import {
  type FeedChannel,
  type KeyValue,
  SNAPSHOT_KEY,
  type Timers,
  isHello,
  systemTimers,
  windowId,
} from "./shared";
import {
  type Brand,
  type PaymentState,
  type Phase,
  type SaleInput,
  type ShopInfo,
  type Snapshot,
  type SnapshotLine,
  type ThanksState,
  type Totals,
  buildBrand,
  buildLine,
  buildTotals,
  parseSnapshot,
} from "./snapshot";

export const REPUBLISH_MS = 30_000;
export const IDLE_TAKEOVER_MS = 120_000;
export const THANKS_HOLD_MS = 9_000;
export const CFD_EVENT = "vokar:cfd";

// The detail of a "vokar:cfd" window event.
export interface CfdEventDetail {
  phase: "idle" | "payment" | "thanks";
  method?: string | null;
  amountDue?: DecimalText | null;
  tipPresets?: DecimalText[] | null;
  total?: DecimalText | null;
  tendered?: DecimalText | null;
  change?: DecimalText | null;
  receiptNo?: string | number | null;
  holdMs?: number | null;
}

// What a screen that has taken over the display shows instead of the sale.
export interface OwnedContent {
  lines: SnapshotLine[];
  totals: Totals;
  context?: Record<string, unknown>;
}

export interface FeedDeps {
  storage: KeyValue | null;
  channel: FeedChannel | null;
  timers?: Timers;
  owner?: string;
}

type Content = Pick<Snapshot, "phase" | "brand" | "lines" | "totals" | "payment" | "thanks" | "context">;

export class DisplayFeed {
  readonly owner: string;
  private readonly storage: KeyValue | null;
  private readonly channel: FeedChannel | null;
  private readonly timers: Timers;
  private brand: Brand = buildBrand(null);
  private sale: SaleInput | null = null;
  private owned: OwnedContent | null = null;
  private payment: PaymentState | null = null;
  private thanks: ThanksState | null = null;
  private thanksTimer: unknown = null;
  private republishTimer: unknown = null;
  private unlisten: (() => void) | null = null;
  private seq = 0;
  private last: Snapshot | null = null;
  private lastContent = "";

  constructor(deps: FeedDeps) {
    this.storage = deps.storage;
    this.channel = deps.channel;
    this.timers = deps.timers ?? systemTimers;
    this.owner = deps.owner ?? windowId();
  }

  // Starts answering hellos and republishing; publishes the current state.
  start(): void {
    if (this.unlisten) return;
    this.unlisten = this.channel?.listen((message) => {
      if (isHello(message) && this.hasSomethingToShow()) this.publish(true);
    }) ?? (() => {});
    this.republishTimer = this.timers.setInterval(() => {
      if (this.hasSomethingToShow()) this.publish(true);
    }, REPUBLISH_MS);
    this.publish();
  }

  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
    if (this.republishTimer !== null) this.timers.clearInterval(this.republishTimer);
    if (this.thanksTimer !== null) this.timers.clearTimeout(this.thanksTimer);
    this.republishTimer = null;
    this.thanksTimer = null;
  }

  // The snapshot this window last published.
  get published(): Snapshot | null {
    return this.last;
  }

  setShop(shop: ShopInfo | null): void {
    this.brand = buildBrand(shop);
    this.publish();
  }

  setSale(sale: SaleInput | null): void {
    this.sale = sale;
    this.publish();
  }

  // A screen takes over the display with content of its own (null gives it
  // back to the sale).
  setOwned(content: OwnedContent | null): void {
    this.owned = content;
    this.publish();
  }

  // A payment state ("vokar:cfd").
  handle(detail: CfdEventDetail): void {
    if (detail.phase === "idle") {
      this.clearThanks();
      this.payment = null;
    } else if (detail.phase === "payment") {
      this.clearThanks();
      const payment: PaymentState = {
        method: detail.method ?? null,
        amountDue: detail.amountDue ?? this.content().totals.total,
      };
      if (detail.tipPresets && detail.tipPresets.length > 0) payment.tipPresets = [...detail.tipPresets];
      this.payment = payment;
    } else if (detail.phase === "thanks") {
      this.clearThanks();
      this.payment = null;
      this.thanks = {
        total: detail.total ?? null,
        tendered: detail.tendered ?? null,
        change: detail.change ?? null,
        receiptNo: detail.receiptNo === undefined || detail.receiptNo === null ? null : String(detail.receiptNo),
      };
      const hold = typeof detail.holdMs === "number" && detail.holdMs >= 0 ? detail.holdMs : THANKS_HOLD_MS;
      this.thanksTimer = this.timers.setTimeout(() => {
        this.thanksTimer = null;
        this.thanks = null;
        this.publish();
      }, hold);
    } else {
      return;
    }
    this.publish();
  }

  // Listens to "vokar:cfd" events on a window; returns the unlisten.
  listenTo(target: EventTarget): () => void {
    const listener = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (detail !== null && typeof detail === "object" && typeof (detail as { phase?: unknown }).phase === "string") {
        this.handle(detail as CfdEventDetail);
      }
    };
    target.addEventListener(CFD_EVENT, listener);
    return () => target.removeEventListener(CFD_EVENT, listener);
  }

  private clearThanks(): void {
    if (this.thanksTimer !== null) this.timers.clearTimeout(this.thanksTimer);
    this.thanksTimer = null;
    this.thanks = null;
  }

  private hasSomethingToShow(): boolean {
    return this.phase() !== "idle";
  }

  private phase(): Phase {
    if (this.thanks) return "thanks";
    if (this.payment) return "payment";
    return this.content().lines.length > 0 ? "items" : "idle";
  }

  private content(): OwnedContent {
    if (this.owned) return this.owned;
    return { lines: (this.sale?.lines ?? []).map(buildLine), totals: buildTotals(this.sale) };
  }

  private build(): Content {
    const content = this.content();
    const out: Content = { phase: this.phase(), brand: this.brand, lines: content.lines, totals: content.totals };
    if (this.payment) out.payment = this.payment;
    if (this.thanks) out.thanks = this.thanks;
    if (content.context) out.context = content.context;
    return out;
  }

  // Publishes the current state by the rules; `again`: republish the same.
  private publish(again = false): void {
    const content = this.build();
    const now = this.timers.now();
    if (content.phase === "idle") {
      const stored = parseSnapshot(this.storage?.getItem(SNAPSHOT_KEY) ?? null);
      const free = !stored || stored.phase === "idle" || stored.owner === this.owner || now - stored.at > IDLE_TAKEOVER_MS;
      if (!free) return;
    }
    const key = JSON.stringify(content);
    if (!again && key === this.lastContent) return;
    this.seq += 1;
    const snapshot: Snapshot = { v: 1, owner: this.owner, seq: this.seq, at: now, ...content };
    this.last = snapshot;
    this.lastContent = key;
    this.storage?.setItem(SNAPSHOT_KEY, JSON.stringify(snapshot));
    this.channel?.post(snapshot);
  }
}
