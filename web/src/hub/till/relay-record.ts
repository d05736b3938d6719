// The till's record of the writes that floor devices relayed to it, by call
// id. A floor device keeps one call id for one action and repeats the call
// until it has an answer, and the hub forgets what it relayed when it
// restarts: so the till notes each write before running it and keeps its
// answer after, and a call id it already ran is answered from here, across
// restarts, never run twice. A write whose answer never got written (the
// till stopped while it ran) is not run again either: its caller is told to
// check on the till.
import { isoTime, nowMs } from "../../lib/time";
import type { LocalStore } from "../../store";

// The answer to a relayed call (what lan_hub_rpc_reply carries).
export type FloorAnswer =
  | { ok: true; value: unknown }
  | { ok: false; error: string; kind: "rule" | "offline" | "other"; message: string; endpoint?: string };

export function refusal(code: string): FloorAnswer {
  return { ok: false, error: code, kind: "rule", message: code };
}

export const RELAY_CALLS = "relayCalls";
// Records are kept a week, far longer than any floor device retries.
export const RECORD_LIFE_MS = 7 * 24 * 3600_000;
const PRUNE_EVERY_MS = 3600_000;
const PRUNE_BATCH = 500;

// Who made a call, as the hub names them.
export interface RecordedCaller {
  id: string;
  device: string;
  user: number;
  fn: string;
}

interface CallRecord extends Record<string, unknown> {
  id: string;
  device: string;
  user: number;
  fn: string;
  state: "running" | "answered";
  at: string;
  answer?: FloorAnswer;
  answeredAt?: string;
}

export class RelayRecord {
  private readonly store: LocalStore;
  private readonly now: () => number;
  private prunedAt = -Infinity;

  constructor(store: LocalStore, now: () => number = nowMs) {
    this.store = store;
    this.now = now;
  }

  // The answer already given to this call id, or null when it never ran.
  async recorded(call: RecordedCaller): Promise<FloorAnswer | null> {
    const record = await this.store.get<CallRecord>(RELAY_CALLS, call.id);
    return record ? answerOf(record, call) : null;
  }

  // Runs `run` for the call unless its id ran before, and records it. The
  // caller runs writes one after another, so no two runs of one id overlap.
  async once(call: RecordedCaller, run: () => Promise<FloorAnswer>): Promise<FloorAnswer> {
    let record: CallRecord;
    try {
      const before = await this.store.get<CallRecord>(RELAY_CALLS, call.id);
      if (before) return answerOf(before, call);
      record = { id: call.id, device: call.device, user: call.user, fn: call.fn, state: "running", at: isoTime(this.now()) };
      await this.store.transact((tx) => tx.insert(RELAY_CALLS, record));
    } catch (error) {
      // Without its record the write could run twice: it does not run.
      return { ok: false, error: "failed", kind: "other", message: error instanceof Error ? error.message : String(error) };
    }
    const answer = await run();
    // A failure to write the answer leaves the record running: a repeat is
    // then told to check on the till, and the write is still not run again.
    await this.store
      .transact((tx) => tx.put(RELAY_CALLS, { ...record, state: "answered", answer, answeredAt: isoTime(this.now()) }))
      .catch(() => null);
    return answer;
  }

  // Drops records older than a week, at most once an hour.
  async prune(): Promise<void> {
    const now = this.now();
    if (now - this.prunedAt < PRUNE_EVERY_MS) return;
    this.prunedAt = now;
    const cutoff = isoTime(now - RECORD_LIFE_MS);
    for (;;) {
      const old = await this.store.query<CallRecord>(RELAY_CALLS, { index: "at", range: { lte: cutoff }, limit: PRUNE_BATCH });
      if (old.length === 0) return;
      await this.store.transact((tx) => {
        for (const record of old) tx.delete(RELAY_CALLS, record.id);
      });
      if (old.length < PRUNE_BATCH) return;
    }
  }
}

function answerOf(record: CallRecord, call: RecordedCaller): FloorAnswer {
  // Call ids are drawn at random by each device: another device or user
  // with the same id is not the caller of this one.
  if (record.device !== call.device || record.user !== call.user) return refusal("bad_request");
  if (record.state === "answered" && record.answer) return record.answer;
  return refusal("till_no_answer");
}
