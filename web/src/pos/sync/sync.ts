// The Sync screen's data: the queued writes and their states, retrying the
// failed ones, and the export of everything not yet sent (queued writes
// with their orders, and the restaurant journal) as one JSON text.
import { failureSentence } from "../../host/failure";
import type { LocalStore } from "../../store";
import { JOURNAL_UNSENT, QUEUE_UNSENT } from "../../store/migration";
import type { OrderDoc, SyncEntry } from "../shared/order";

export interface QueueSummary {
  counts: Record<string, number>;
  entries: SyncEntry[];
}

export async function queueSummary(store: LocalStore, limit = 200): Promise<QueueSummary> {
  const entries = await store.query<SyncEntry>("syncQueue", { index: "seq", range: { gte: 0 }, order: "desc", limit });
  const counts: Record<string, number> = {};
  for (const s of ["pending", "in_progress", "failed", "done"]) counts[s] = await store.count("syncQueue", { index: "status", eq: s });
  return { counts, entries };
}

// Puts failed entries back in line; gives how many.
export async function retryFailed(store: LocalStore): Promise<number> {
  return store.transact(async (tx) => {
    const failed = await tx.query<SyncEntry>("syncQueue", { index: "status", eq: "failed" });
    for (const e of failed) tx.patch("syncQueue", e.id, { status: "pending", lastError: null });
    return failed.length;
  });
}

export interface UnsentExport {
  kind: "vokarstand-unsent";
  version: 1;
  exportedAt: string;
  queue: SyncEntry[];
  orders: OrderDoc[];
  journal: Record<string, unknown>[];
}

export async function exportUnsent(store: LocalStore, now: string): Promise<UnsentExport> {
  const queue = await store.query<SyncEntry>("syncQueue", { index: "status", anyOf: QUEUE_UNSENT });
  const refs = queue.filter((e) => e.kind === "order.create").map((e) => e.ref);
  const orders = await store.query<OrderDoc>("orders", { anyOf: refs });
  const journal = await store.query("journal", { index: "status", anyOf: JOURNAL_UNSENT });
  return { kind: "vokarstand-unsent", version: 1, exportedAt: now, queue, orders, journal };
}

export function exportFileName(now: string): string {
  return `vokarstand-unsent-${now.slice(0, 19).replace(/[:T]/g, "-")}.json`;
}

// Saves the export of what was not sent (saveText: the page's save dialog
// or download); the sentence the Sync screen shows.
export async function saveUnsent(
  store: LocalStore,
  saveText: (title: string, defaultName: string, text: string, kind: "json") => Promise<{ path: string } | "downloaded" | null>,
  now: string = new Date().toISOString(),
): Promise<string> {
  try {
    const saved = await saveText("Export unsent data", exportFileName(now), JSON.stringify(await exportUnsent(store, now), null, 2), "json");
    if (saved === null) return "Nothing was exported.";
    return saved === "downloaded" ? "The unsent data was downloaded." : `The unsent data was saved to ${saved.path}.`;
  } catch (error) {
    return `The unsent data could not be exported: ${failureSentence(error)}`;
  }
}
