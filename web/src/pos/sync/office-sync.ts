// The till's sender: pushes the queued writes (in `seq` order, in batches),
// the restaurant journal and the fiscal journal (each entry with the exact
// text its hash was taken over, after the last one the back office
// acknowledged) to the back office, records its answers (each
// entry done with its server id, or failed with the back office's
// sentence), then pulls what changed there (catalogue, settings, staff).
//
// Only one sender sends at a time, also across the windows of one till: a
// lease document in the store, taken in an optimistic transaction, names
// the sender that may run and until when. The back office applies every
// entry once whatever the till sends twice, so a lease that runs out under
// a slow sender costs a repeated batch, never a doubled sale.
import { JOURNAL_UNSENT } from "../../store/migration";
import type { LocalStore, LocalStoreTransaction } from "../../store";
import { type JournalEntry, hashedText } from "../journal/journal";
import type { OrderDoc, SyncEntry } from "../shared/order";
import { type OfficeAnswer, type OfficeClient, type OfficeLink, OfficeUnreachable, officeErrorCode, officeSentence } from "./office";
import { type StockSnapshot, readStock } from "../stock/till-stock";
import { putPurchaseOrders, putStock } from "../stock/till-stock-store";

export const PUSH_ENTRIES = 100;
export const PUSH_JOURNAL = 200;
export const PUSH_FISCAL = 200;
// The last fiscal journal entry the back office acknowledged ({ seq }).
export const FISCAL_SENT = "office.fiscalSent";
const SCAN = 400;
export const JOURNAL_SENT = "sent";
const LEASE_KEY = "office.lease";
const LEASE_MS = 60_000;
export const STATUS_KEY = "office.status";
export const PULL_KEY = "office.pull";

// Waits after a failure: 1 s doubling to 5 min, each drawn between half and
// the whole of it so that tills coming back together spread out.
export function backoffDelay(failures: number, random: () => number): number {
  const whole = Math.min(300_000, 1000 * 2 ** Math.max(0, Math.min(failures - 1, 20)));
  return Math.round(whole / 2 + (random() * whole) / 2);
}

// What the Sync screen shows of the link (meta document STATUS_KEY).
export interface OfficeStatus {
  key: string;
  lastContactAt: string | null;
  lastAttemptAt: string | null;
  // The last failure's sentence, null once a round went through.
  message: string | null;
  // The back office refused this till's credential (revoked).
  refused: boolean;
  pulledAt: string | null;
}

export async function officeStatus(store: LocalStore): Promise<OfficeStatus | null> {
  return (await store.get<OfficeStatus & Record<string, unknown>>("meta", STATUS_KEY)) ?? null;
}

interface PushResult {
  id: string;
  seq: number;
  status: "done" | "failed";
  serverId?: string;
  ackedAt?: string;
  message?: string;
}

interface JournalResult {
  op_id: string;
  status: "done" | "failed";
  ackedAt?: string;
  message?: string;
}

export interface RoundOutcome {
  kind: "done" | "unreachable" | "refused" | "busy" | "unlinked";
  sent: number;
  failed: number;
  pulled: number;
  message: string | null;
}

export interface SenderDeps {
  store: LocalStore;
  client: OfficeClient;
  now: () => string;
  nowMs: () => number;
  random: () => number;
  // This sender's name in the lease (one per window).
  owner: string;
  // The catalogue changed by a pull: the screens reload it.
  pulled?: (count: number) => void;
  // The back office answered (any HTTP answer; not a transport failure).
  answered?: () => void;
}

export class OfficeSender {
  private failures = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private stopped = true;
  // The sender's own rounds, once started; and whether a nudge came while
  // one ran.
  private loop: (() => Promise<void>) | null = null;
  private again = false;

  constructor(private readonly deps: SenderDeps) {}

  // Sends now and then on: at once after a round that left work, every
  // `idleMs` when all is sent, after the back-off when the office is away.
  start(idleMs = 30_000): void {
    this.stopped = false;
    this.loop = async () => {
      this.timer = null;
      if (this.stopped) return;
      // A round the till's own store failed (the host going away) is
      // tried again after the back-off, as an office away would be.
      const outcome = await this.round().catch(() => null);
      if (this.stopped) return;
      const again = this.again;
      this.again = false;
      const wait =
        outcome === null || outcome.kind === "unreachable" || outcome.kind === "refused" ? backoffDelay(Math.max(1, this.failures), this.deps.random) : outcome.sent > 0 || again ? 0 : idleMs;
      this.timer = setTimeout(() => void this.loop?.(), wait);
    };
    void this.loop();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // Asks for a round soon (a sale was just recorded): the next round of the
  // sender's own, at once, or right after the one running now.
  nudge(): void {
    if (this.stopped) return;
    if (this.running || !this.timer) {
      this.again = true;
      return;
    }
    clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.loop?.(), 0);
  }

  // One round: every batch waiting, then the pull. Never two at once in
  // this window; the lease keeps other windows out.
  async round(): Promise<RoundOutcome> {
    if (this.running) return { kind: "busy", sent: 0, failed: 0, pulled: 0, message: null };
    this.running = true;
    try {
      const link = await this.deps.client.link();
      if (!link) return { kind: "unlinked", sent: 0, failed: 0, pulled: 0, message: null };
      if (!(await this.takeLease())) return { kind: "busy", sent: 0, failed: 0, pulled: 0, message: null };
      try {
        return await this.roundWith(link);
      } finally {
        await this.releaseLease();
      }
    } finally {
      this.running = false;
    }
  }

  private async roundWith(link: OfficeLink): Promise<RoundOutcome> {
    const out: RoundOutcome = { kind: "done", sent: 0, failed: 0, pulled: 0, message: null };
    await this.noteAttempt();
    try {
      for (;;) {
        const batch = await this.nextBatch();
        if (batch.entries.length === 0 && batch.journal.length === 0 && batch.fiscal === 0) break;
        const answer = await this.deps.client.call(link.server, link.credential, "POST", "/api/v1/sync/push", batch.body);
        if (answer.status !== 200) return await this.refusedRound(answer, out);
        const applied = await this.applyPush(answer.body);
        out.sent += applied.done;
        out.failed += applied.failed;
        await this.renewLease();
        if (applied.done + applied.failed + applied.fiscal === 0) break;
      }
      out.pulled = await this.pull(link, out);
      if (out.kind !== "done") return out;
      this.failures = 0;
      await this.noteContact(null, false);
      if (out.pulled > 0) this.deps.pulled?.(out.pulled);
      return out;
    } catch (e) {
      if (!(e instanceof OfficeUnreachable)) throw e;
      this.failures++;
      out.kind = "unreachable";
      out.message = `The back office cannot be reached: ${e.message}`;
      await this.noteFailure(out.message, false);
      return out;
    }
  }

  private async refusedRound(answer: OfficeAnswer, out: RoundOutcome): Promise<RoundOutcome> {
    const message = officeSentence(answer);
    const refused = answer.status === 401 || officeErrorCode(answer) === "device_revoked";
    this.failures++;
    out.kind = refused ? "refused" : "unreachable";
    out.message = message;
    // A refusal of the whole body is still an answer: the office is there.
    if (answer.status < 500) await this.noteContact(message, refused);
    else await this.noteFailure(message, false);
    return out;
  }

  // The next entries in `seq` order that wait to be sent, with the documents
  // they name, and the journal entries that wait.
  private async nextBatch(): Promise<{ entries: SyncEntry[]; journal: Record<string, unknown>[]; fiscal: number; body: unknown }> {
    const { store } = this.deps;
    const entries: SyncEntry[] = [];
    let from = 0;
    while (entries.length < PUSH_ENTRIES) {
      const page = await store.query<SyncEntry>("syncQueue", { index: "seq", range: { gte: from }, order: "asc", limit: SCAN });
      for (const e of page) if (e.status === "pending" || e.status === "in_progress") entries.push(e);
      if (page.length < SCAN) break;
      from = page[page.length - 1].seq + 1;
    }
    entries.splice(PUSH_ENTRIES);
    const refs = entries.filter((e) => e.kind === "order.create").map((e) => e.ref);
    const docs = refs.length ? await store.query<OrderDoc>("orders", { anyOf: refs }) : [];
    const byRef = new Map(docs.map((d) => [d.clientUuid, d]));
    const journal = await store.query("journal", { index: "status", anyOf: JOURNAL_UNSENT, limit: PUSH_JOURNAL });
    const sent = entries.filter((e) => e.kind !== "order.create" || byRef.has(e.ref));
    const fiscal = await store.query<JournalEntry>("fiscalLog", { index: "seq", range: { gte: fiscalSent(await store.get("meta", FISCAL_SENT)) + 1 }, order: "asc", limit: PUSH_FISCAL });
    const body = {
      entries: sent.map((e) => ({ id: e.id, seq: e.seq, kind: e.kind, createdAt: e.createdAt, doc: e.kind === "order.create" ? byRef.get(e.ref) : (e.doc ?? null) })),
      journal,
      fiscal: fiscal.map((e) => ({ seq: e.seq, body: hashedText(e), hash: e.hash })),
    };
    return { entries: sent, journal, fiscal: fiscal.length, body };
  }

  // Records the back office's answer to one batch in one transaction.
  private async applyPush(body: unknown): Promise<{ done: number; failed: number; fiscal: number }> {
    const b = (body ?? {}) as { results?: unknown; journal?: unknown; idMap?: unknown; acks?: unknown; fiscal?: unknown };
    const fiscalDone = (Array.isArray(b.fiscal) ? (b.fiscal as { seq?: unknown; status?: unknown }[]) : []).flatMap((r) => (r?.status === "done" && typeof r.seq === "number" ? [r.seq] : []));
    const results = Array.isArray(b.results) ? (b.results as PushResult[]) : [];
    const journal = Array.isArray(b.journal) ? (b.journal as JournalResult[]) : [];
    const idMap = Array.isArray(b.idMap) ? (b.idMap as { key?: unknown; serverId?: unknown }[]) : [];
    const acks = Array.isArray(b.acks) ? (b.acks as Record<string, unknown>[]) : [];
    const now = this.deps.now();
    return this.deps.store.transact(async (tx: LocalStoreTransaction) => {
      let done = 0;
      let failed = 0;
      const ids = results.map((r) => r?.id).filter((id): id is string => typeof id === "string");
      const known = new Map((ids.length ? await tx.query<SyncEntry>("syncQueue", { anyOf: ids }) : []).map((e) => [e.id, e]));
      const ops = journal.map((r) => r?.op_id).filter((id): id is string => typeof id === "string");
      const knownOps = new Set((ops.length ? await tx.query("journal", { anyOf: ops }) : []).map((j) => String(j.op_id)));
      const fiscalFrom = fiscalSent(await tx.get("meta", FISCAL_SENT));
      for (const r of results) {
        const entry = typeof r?.id === "string" ? known.get(r.id) : undefined;
        if (!entry) continue;
        const attempts = (typeof entry.attempts === "number" ? entry.attempts : 0) + 1;
        if (r.status === "done") {
          tx.patch("syncQueue", entry.id, { status: "done", attempts, lastError: null, serverId: r.serverId ?? null, ackedAt: r.ackedAt ?? now });
          done++;
        } else {
          tx.patch("syncQueue", entry.id, { status: "failed", attempts, lastError: typeof r.message === "string" ? r.message : "The back office refused this write." });
          failed++;
        }
      }
      for (const r of journal) {
        if (typeof r?.op_id !== "string" || !knownOps.has(r.op_id)) continue;
        if (r.status === "done") {
          tx.patch("journal", r.op_id, { status: JOURNAL_SENT, ackedAt: r.ackedAt ?? now, lastError: undefined });
          done++;
        } else {
          tx.patch("journal", r.op_id, { status: "failed", lastError: typeof r.message === "string" ? r.message : "The back office refused this entry." });
          failed++;
        }
      }
      for (const m of idMap) if (typeof m?.key === "string" && typeof m.serverId === "string") tx.put("idMap", { key: m.key, serverId: m.serverId, shopId: entryShop(known, m.key) });
      for (const a of acks) if (typeof a?.key === "string") tx.put("acks", { ...a, shopId: typeof a.shopId === "string" ? a.shopId : entryShop(known, a.key) });
      // Acknowledged from the last one on without a gap.
      const through = fiscalThrough(fiscalFrom, fiscalDone);
      if (through > fiscalFrom) tx.put("meta", { key: FISCAL_SENT, seq: through });
      return { done, failed, fiscal: through - fiscalFrom };
    });
  }

  // Pulls the pages of changes and applies them together in one store
  // transaction, so the screens never sell from half a new catalogue; a
  // change larger than PULL_ROWS rows is applied in parts of that size.
  // Gives how many rows changed.
  private async pull(link: OfficeLink, out: RoundOutcome): Promise<number> {
    const { store } = this.deps;
    let count = 0;
    const cursorDoc = await store.get("meta", PULL_KEY);
    const start = typeof cursorDoc?.cursor === "string" ? cursorDoc.cursor : "0";
    // The stored cursor the pages held so far follow, and the next page's.
    let appliedFrom = start;
    let from = start;
    let held: PullChanges | null = null;
    for (let page = 0; page < 1000; page++) {
      const answer = await this.deps.client.call(link.server, link.credential, "GET", `/api/v1/sync/pull?cursor=${encodeURIComponent(from)}`);
      if (answer.status !== 200) {
        await this.refusedRound(answer, out);
        return count;
      }
      const changes = readPull(answer.body);
      if (!changes) {
        out.kind = "unreachable";
        out.message = "The back office's catalogue answer is not one this till understands.";
        await this.noteFailure(out.message, false);
        return count;
      }
      held = held ? joinPulls(held, changes) : changes;
      from = changes.cursor;
      if (!changes.more || pullRows(held) >= PULL_ROWS) {
        count += await applyPull(store, held, appliedFrom, this.deps.now());
        appliedFrom = changes.cursor;
        held = null;
      }
      if (!changes.more) break;
    }
    return count;
  }

  private async takeLease(): Promise<boolean> {
    const { store, owner, nowMs } = this.deps;
    try {
      return await store.transact(async (tx) => {
        const lease = await tx.get("meta", LEASE_KEY);
        const until = typeof lease?.until === "number" ? lease.until : 0;
        if (lease && lease.owner !== owner && until > nowMs()) return false;
        tx.put("meta", { key: LEASE_KEY, owner, until: nowMs() + LEASE_MS });
        return true;
      });
    } catch {
      // Another window took it in between (the transaction's conflict).
      return false;
    }
  }

  private async renewLease(): Promise<void> {
    await this.deps.store.transact(async (tx) => {
      const lease = await tx.get("meta", LEASE_KEY);
      if (lease?.owner === this.deps.owner) tx.put("meta", { key: LEASE_KEY, owner: this.deps.owner, until: this.deps.nowMs() + LEASE_MS });
    });
  }

  private async releaseLease(): Promise<void> {
    await this.deps.store
      .transact(async (tx) => {
        const lease = await tx.get("meta", LEASE_KEY);
        if (lease?.owner === this.deps.owner) tx.delete("meta", LEASE_KEY);
      })
      .catch(() => undefined);
  }

  private async writeStatus(change: Partial<OfficeStatus>): Promise<void> {
    await this.deps.store.transact(async (tx) => {
      const now = (await tx.get<OfficeStatus & Record<string, unknown>>("meta", STATUS_KEY)) ?? { key: STATUS_KEY, lastContactAt: null, lastAttemptAt: null, message: null, refused: false, pulledAt: null };
      tx.put("meta", { ...now, ...change, key: STATUS_KEY });
    });
  }

  private noteAttempt(): Promise<void> {
    return this.writeStatus({ lastAttemptAt: this.deps.now() });
  }

  private noteContact(message: string | null, refused: boolean): Promise<void> {
    this.deps.answered?.();
    return this.writeStatus({ lastContactAt: this.deps.now(), message, refused });
  }

  private noteFailure(message: string, refused: boolean): Promise<void> {
    return this.writeStatus({ message, refused });
  }
}

function entryShop(known: Map<string, SyncEntry>, key: string): string | null {
  return known.get(key)?.shopId ?? null;
}

// One page of the back office's changes, as the till applies them.
export interface PullChanges {
  cursor: string;
  more: boolean;
  products: Record<string, unknown>[];
  categories: Record<string, unknown>[];
  taxRates: Record<string, unknown>[];
  modifierGroups: Record<string, unknown>[];
  stations: Record<string, unknown>[];
  settings: Record<string, unknown> | null;
  staff: Record<string, unknown>[];
  // The branch's stock levels and purchase orders still to come, as of
  // this answer (null when it holds none).
  stock?: StockSnapshot | null;
  purchaseOrders?: Record<string, unknown>[] | null;
}

const LISTS = ["products", "categories", "taxRates", "modifierGroups", "stations", "staff"] as const;

// The most rows one pull applies in one store transaction.
export const PULL_ROWS = 50_000;

function pullRows(c: PullChanges): number {
  return LISTS.reduce((n, name) => n + c[name].length, 0);
}

// Two pages as one: the later page's rows after the earlier's (a row in
// both ends as the later page has it), its cursor and settings.
export function joinPulls(a: PullChanges, b: PullChanges): PullChanges {
  const out = { ...b, settings: b.settings ?? a.settings, stock: b.stock ?? a.stock, purchaseOrders: b.purchaseOrders ?? a.purchaseOrders };
  for (const name of LISTS) out[name] = [...a[name], ...b[name]];
  return out;
}

export function readPull(body: unknown): PullChanges | null {
  const b = body as Record<string, unknown> | null;
  if (!b || typeof b !== "object" || typeof b.cursor !== "string" || typeof b.more !== "boolean") return null;
  const lists: Record<string, Record<string, unknown>[]> = {};
  for (const name of LISTS) {
    const list = b[name] ?? [];
    if (!Array.isArray(list) || list.some((i) => !i || typeof i !== "object" || typeof (i as { id?: unknown }).id !== "string")) return null;
    lists[name] = list as Record<string, unknown>[];
  }
  const settings = b.settings ?? null;
  if (settings !== null && typeof settings !== "object") return null;
  const orders = Array.isArray(b.purchaseOrders) ? (b.purchaseOrders as unknown[]).filter((o): o is Record<string, unknown> => !!o && typeof o === "object" && typeof (o as { id?: unknown }).id === "string") : null;
  return { cursor: b.cursor, more: b.more, settings: settings as Record<string, unknown> | null, ...(lists as Pick<PullChanges, (typeof LISTS)[number]>), stock: readStock(b), purchaseOrders: orders };
}

// Where the pulled lists that the till has no table of its own for are kept
// (meta documents, whole).
export const OFFICE_META = { modifierGroups: "office.modifierGroups", stations: "office.stations", staff: "office.staff", settings: "office.settings" } as const;

// Applies one page in one store transaction, the cursor with it (so a page
// is applied whole or not at all, and never twice). Gives how many rows
// changed. A page pulled with a cursor that is no longer the stored one
// (another window applied it first) changes nothing.
export async function applyPull(store: LocalStore, changes: PullChanges, pulledWith: string, now: string): Promise<number> {
  return store.transact(async (tx) => {
    const cursorDoc = await tx.get("meta", PULL_KEY);
    const stored = typeof cursorDoc?.cursor === "string" ? cursorDoc.cursor : "0";
    if (stored !== pulledWith) return 0;
    const metas = await Promise.all((["modifierGroups", "stations", "staff"] as const).map((n) => tx.get("meta", OFFICE_META[n])));
    const status = await tx.get("meta", STATUS_KEY);
    let count = 0;
    if (changes.stock) putStock(tx, changes.stock);
    if (changes.purchaseOrders) putPurchaseOrders(tx, changes.purchaseOrders);
    for (const table of ["taxRates", "categories", "products"] as const) {
      for (const item of changes[table]) {
        const { deleted, ...doc } = item;
        // A product without a price in this till's shop is not sold here.
        const gone = deleted === true || (table === "products" && typeof doc.price !== "string");
        if (gone) tx.delete(table, String(item.id));
        else tx.put(table, doc);
        count++;
      }
    }
    (["modifierGroups", "stations", "staff"] as const).forEach((name, i) => {
      if (changes[name].length === 0) return;
      const kept = new Map(((metas[i]?.items as Record<string, unknown>[] | undefined) ?? []).map((item) => [String(item.id), item]));
      for (const item of changes[name]) {
        if (item.deleted === true) kept.delete(String(item.id));
        else kept.set(String(item.id), item);
        count++;
      }
      tx.put("meta", { key: OFFICE_META[name], items: [...kept.values()] });
    });
    if (changes.settings) {
      tx.put("meta", { key: OFFICE_META.settings, settings: changes.settings });
      count++;
    }
    // The back office owns the catalogue once one came from it.
    const catalogued = changes.taxRates.length + changes.categories.length + changes.products.length > 0;
    const catalogueAt = catalogued ? now : typeof cursorDoc?.catalogueAt === "string" ? cursorDoc.catalogueAt : null;
    tx.put("meta", { key: PULL_KEY, cursor: changes.cursor, pulledAt: now, catalogueAt });
    if (status) tx.patch("meta", STATUS_KEY, { pulledAt: now });
    return count;
  });
}

function fiscalSent(doc: Record<string, unknown> | null): number {
  const seq = doc?.seq;
  return typeof seq === "number" && Number.isSafeInteger(seq) && seq >= 0 ? seq : 0;
}

// The last fiscal entry acknowledged without a gap after `from`.
export function fiscalThrough(from: number, done: readonly number[]): number {
  const acked = new Set(done);
  let through = from;
  while (acked.has(through + 1)) through++;
  return through;
}
