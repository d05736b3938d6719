// Moving a device's old browser data into the desktop store.
//
// A device that sold in the browser before the desktop host existed keeps
// its unsent data in the browser's IndexedDB database. When the desktop
// store opens it copies that data across (queued writes not yet done,
// journal entries, counters, id mappings), verifies the copy, and records
// the outcome in `meta`. Until the copy is verified the store refuses every
// transaction, so nothing new is written beside data that may be lost.
// The old copy is released (its queue and journal cleared) only when the
// new store has nothing left to send.
import { isoTime } from "../lib/time";
import type { TableName } from "./schema";
import { type Engine, engineReads, runTransaction } from "./transaction";
import type { Doc } from "./types";

// What the old browser database holds, every row of each table.
export interface OldBrowserData {
  syncQueue: Doc[];
  journal: Doc[];
  counters: Doc[];
  idMap: Doc[];
}

export interface OldBrowserDatabase {
  read(): Promise<OldBrowserData>;
  // Clears the old queue and journal.
  clear(): Promise<void>;
}

export const MOVE_RECORD_KEY = "migration.browserData";

export type MoveState = "copied" | "verified" | "released" | "failed";

// "unfinished": the move stopped on an error before it had an outcome.
export interface MoveOutcome {
  state: MoveState | "unfinished";
  error: string | null;
}

// A queued write in this state has been sent and is not moved.
const QUEUE_DONE = "done";
// Entries in these states are still to be sent.
export const QUEUE_UNSENT = ["pending", "in_progress", "failed"];
export const JOURNAL_UNSENT = ["pending", "sending"];

export function isReady(outcome: MoveOutcome): boolean {
  return outcome.state === "verified" || outcome.state === "released";
}

const EMPTY: OldBrowserData = { syncQueue: [], journal: [], counters: [], idMap: [] };

interface Moved {
  syncQueue: Doc[];
  journal: Doc[];
  counters: Doc[];
  idMap: Doc[];
}

function selectMoved(data: OldBrowserData): Moved {
  return {
    syncQueue: data.syncQueue.filter((entry) => entry.status !== QUEUE_DONE),
    journal: data.journal,
    counters: data.counters,
    idMap: data.idMap,
  };
}

// A counter's value as an integer: a whole number or integer text.
function counterValue(doc: Doc | null): bigint | null {
  const value = doc?.value;
  if (typeof value === "number" && Number.isSafeInteger(value)) return BigInt(value);
  if (typeof value === "string" && /^-?\d+$/.test(value)) return BigInt(value);
  return null;
}

function keyOf(table: TableName, doc: Doc): string {
  const field = table === "syncQueue" ? "id" : table === "journal" ? "op_id" : "key";
  return String(doc[field]);
}

// The tables the move writes (besides its record in `meta`).
export const MOVED_TABLES = ["syncQueue", "journal", "idMap", "counters"] as const satisfies readonly TableName[];

async function copy(engine: Engine, moved: Moved): Promise<Doc> {
  return runTransaction(engine, async (tx) => {
    const existing = await tx.get("meta", MOVE_RECORD_KEY);
    if (existing) return existing;
    const present = new Map<string, Doc | null>();
    for (const table of MOVED_TABLES) {
      for (const doc of moved[table]) present.set(`${table}:${keyOf(table, doc)}`, await tx.get(table, keyOf(table, doc)));
    }
    for (const table of ["syncQueue", "journal", "idMap"] as const) {
      for (const doc of moved[table]) if (!present.get(`${table}:${keyOf(table, doc)}`)) tx.insert(table, doc);
    }
    for (const doc of moved.counters) {
      const now = present.get(`counters:${keyOf("counters", doc)}`) ?? null;
      if (!now) {
        tx.insert("counters", doc);
        continue;
      }
      const ours = counterValue(now);
      const theirs = counterValue(doc);
      if (ours !== null && theirs !== null && theirs > ours) {
        // Raised to the old value, in the form the new store keeps it.
        tx.put("counters", { ...now, value: typeof now.value === "string" ? theirs.toString() : Number(theirs) });
      }
    }
    const record: Doc = {
      key: MOVE_RECORD_KEY,
      state: "copied",
      counts: Object.fromEntries(MOVED_TABLES.map((table) => [table, moved[table].length])),
      copiedAt: isoTime(),
    };
    tx.put("meta", record);
    return record;
  });
}

// The first difference between the old data and the new store, or null.
async function verify(engine: Engine, moved: Moved): Promise<string | null> {
  const reads = engineReads(engine);
  for (const entry of moved.syncQueue) {
    const id = keyOf("syncQueue", entry);
    const now = await reads.get("syncQueue", id);
    if (!now) return `queued write ${id} is missing from the new database`;
    if (now.status !== entry.status) {
      return `queued write ${id} has status ${JSON.stringify(now.status)} in the new database instead of ${JSON.stringify(entry.status)}`;
    }
  }
  for (const entry of moved.journal) {
    const id = keyOf("journal", entry);
    const now = await reads.get("journal", id);
    if (!now) return `journal entry ${id} is missing from the new database`;
    if (now.status !== entry.status) {
      return `journal entry ${id} has status ${JSON.stringify(now.status)} in the new database instead of ${JSON.stringify(entry.status)}`;
    }
    if (now.device_seq !== entry.device_seq) {
      return `journal entry ${id} has device_seq ${JSON.stringify(now.device_seq)} in the new database instead of ${JSON.stringify(entry.device_seq)}`;
    }
  }
  for (const entry of moved.counters) {
    const key = keyOf("counters", entry);
    const now = await reads.get("counters", key);
    if (!now) return `counter ${key} is missing from the new database`;
    const old = counterValue(entry);
    const ours = counterValue(now);
    if (old !== null && (ours === null || ours < old)) {
      return `counter ${key} is ${JSON.stringify(now.value)} in the new database, lower than ${JSON.stringify(entry.value)}`;
    }
  }
  for (const entry of moved.idMap) {
    const key = keyOf("idMap", entry);
    if (!(await reads.get("idMap", key))) return `id mapping ${key} is missing from the new database`;
  }
  return null;
}

function nothingToSend(moved: Moved): boolean {
  return (
    !moved.syncQueue.some((entry) => QUEUE_UNSENT.includes(entry.status as string)) &&
    !moved.journal.some((entry) => JOURNAL_UNSENT.includes(entry.status as string))
  );
}

async function setState(engine: Engine, state: MoveState, extra: Doc, onlyFrom?: MoveState): Promise<boolean> {
  return runTransaction(engine, async (tx) => {
    const record = await tx.get("meta", MOVE_RECORD_KEY);
    if (!record || (onlyFrom && record.state !== onlyFrom)) return false;
    tx.put("meta", { ...record, ...extra, state });
    return true;
  });
}

async function releaseOld(old: OldBrowserDatabase | null): Promise<void> {
  try {
    await old?.clear();
  } catch {
    // The old copy stays; the record already says it is no longer needed.
  }
}

// Runs the move as far as it goes; see the file head.
export async function moveOldBrowserData(engine: Engine, old: OldBrowserDatabase | null): Promise<MoveOutcome> {
  try {
    const reads = engineReads(engine);
    const recorded = await reads.get("meta", MOVE_RECORD_KEY);
    if (recorded?.state === "verified" || recorded?.state === "released") return { state: recorded.state, error: null };
    const moved = selectMoved(old ? await old.read() : EMPTY);
    if (!recorded) await copy(engine, moved);
    const difference = await verify(engine, moved);
    if (difference) {
      await setState(engine, "failed", { error: difference, failedAt: isoTime() });
      return { state: "failed", error: difference };
    }
    if (nothingToSend(moved)) {
      await setState(engine, "released", { error: null, releasedAt: isoTime() });
      await releaseOld(old);
      return { state: "released", error: null };
    }
    await setState(engine, "verified", { error: null, verifiedAt: isoTime() });
    return { state: "verified", error: null };
  } catch (error) {
    return { state: "unfinished", error: error instanceof Error ? error.message : String(error) };
  }
}

// Releases the old copy when the new store has nothing left to send.
// True when the record is (now) released.
export async function releaseOldBrowserData(engine: Engine, old: OldBrowserDatabase | null): Promise<boolean> {
  const reads = engineReads(engine);
  const record = await reads.get("meta", MOVE_RECORD_KEY);
  if (record?.state === "released") return true;
  if (record?.state !== "verified") return false;
  const unsent =
    (await reads.count("syncQueue", { index: "status", anyOf: QUEUE_UNSENT })) +
    (await reads.count("journal", { index: "status", anyOf: JOURNAL_UNSENT }));
  if (unsent > 0) return false;
  if (!(await setState(engine, "released", { releasedAt: isoTime() }, "verified"))) {
    return (await reads.get("meta", MOVE_RECORD_KEY))?.state === "released";
  }
  await releaseOld(old);
  return true;
}
