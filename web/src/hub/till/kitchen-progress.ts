// The kitchen's progress carried back into the till's records: every line
// that a kitchen screen moved to a higher stage than the till has recorded
// becomes part of one kitchen status operation per ticket in the till's
// restaurant journal, and the stages reached are remembered in `meta`.
//
// Operations, stages and the journal counter are written in one store
// transaction, so a crash never records a stage without its operation or
// the other way round.
import type { Host } from "../../host/bridge";
import type { HubTicket, ItemStatus } from "../../host/records";
import { newId } from "../../lib/ids";
import { isoTime } from "../../lib/time";
import type { LocalStore } from "../../store";

export const STAGES: Partial<Record<ItemStatus, number>> = { queued: 0, cooking: 1, ready: 2, served: 3 };
const STAGE_NAMES = ["queued", "cooking", "ready", "served"] as const;
export type Stage = (typeof STAGE_NAMES)[number];

export const JOURNAL_SEQ_KEY = "journal.device_seq";
export const KITCHEN_STATUS = "kitchen_status";

// Per ticket cid, per line id: the highest stage recorded (0 to 3).
export type KitchenProgress = Record<string, Record<string, number>>;

export function progressKey(shopId: string): string {
  return `lan.hub.kitchen.${shopId}`;
}

export interface KitchenStatusOp {
  ticket_cid: string;
  label: string;
  lines: { line_cid: string; status: Stage }[];
}

// The operations for every line whose stage on the hub is above the one
// recorded (a line never recorded counts as queued), and the progress to
// record after them. Tickets the hub no longer holds are forgotten.
export function progressOps(tickets: readonly HubTicket[], recorded: KitchenProgress): { ops: KitchenStatusOp[]; next: KitchenProgress } {
  const ops: KitchenStatusOp[] = [];
  const next: KitchenProgress = {};
  for (const ticket of tickets) {
    const before = Object.hasOwn(recorded, ticket.cid) ? recorded[ticket.cid] : {};
    const after: Record<string, number> = {};
    const lines: KitchenStatusOp["lines"] = [];
    for (const item of ticket.items) {
      const had = Object.hasOwn(before, item.id) ? before[item.id] : 0;
      const stage = STAGES[item.status];
      if (stage !== undefined && stage > had) {
        lines.push({ line_cid: item.id, status: STAGE_NAMES[stage] });
        after[item.id] = stage;
      } else if (had > 0) {
        after[item.id] = had;
      }
    }
    if (lines.length > 0) ops.push({ ticket_cid: ticket.cid, label: ticket.ticket_no, lines });
    if (Object.keys(after).length > 0) next[ticket.cid] = after;
  }
  return { ops, next };
}

// Reads every ticket from the hub and appends the kitchen status operations
// that are due. Gives the number of operations written.
export async function carryKitchenProgress(host: Host, store: LocalStore, shopId: string, deviceId: string): Promise<number> {
  const state = await host.invoke("lan_hub_state", { since: 0 });
  const key = progressKey(shopId);
  return store.transact(async (tx) => {
    const doc = await tx.get("meta", key);
    const recorded = doc && typeof doc.value === "object" && doc.value !== null ? (doc.value as KitchenProgress) : {};
    const { ops, next } = progressOps(state.tickets, recorded);
    if (ops.length === 0 && JSON.stringify(next) === JSON.stringify(recorded)) return 0;
    const counter = ops.length > 0 ? await tx.get("counters", JOURNAL_SEQ_KEY) : null;
    let seq = typeof counter?.value === "number" ? counter.value : 0;
    const createdAt = isoTime();
    for (const op of ops) {
      seq += 1;
      tx.insert("journal", {
        op_id: newId(),
        type: KITCHEN_STATUS,
        status: "pending",
        ticket_cid: op.ticket_cid,
        shopId,
        createdAt,
        device_id: deviceId,
        device_seq: seq,
        label: op.label,
        lines: op.lines,
      });
    }
    if (ops.length > 0) tx.put("counters", { key: JOURNAL_SEQ_KEY, value: seq });
    tx.put("meta", { key, value: next, updatedAt: createdAt });
    return ops.length;
  });
}
