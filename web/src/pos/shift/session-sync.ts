// A register session on its way to the back office: every write of a
// session (opened, cash in or out, closed with its Z report) queues the
// session as it then stands ("session.put"), in the transaction that
// writes it; the back office keeps the write of the highest `seq`. No DOM.
import type { LocalStoreTransaction } from "../../store";
import { SYNC_COUNTER } from "../shared/order";
import type { RegisterSession } from "./register-session";

// The session as the back office takes it.
export function sessionSyncDoc(s: RegisterSession): Record<string, unknown> {
  return {
    key: s.key,
    status: s.status,
    tag: s.tag,
    openedAt: s.openedAt,
    openingFloat: s.openingFloat,
    movements: s.movements.map((m) => ({ kind: m.kind, amount: m.amount, reason: m.reason, at: m.at })),
    closedAt: s.closedAt,
    counted: s.counted,
    expected: s.expected,
    difference: s.difference,
    zNo: s.zNo,
  };
}

// The queue's next seq: read before the transaction's first write.
export async function nextSyncSeq(tx: LocalStoreTransaction): Promise<number> {
  const counter = (await tx.get("counters", SYNC_COUNTER))?.value;
  return (typeof counter === "number" && Number.isSafeInteger(counter) && counter >= 0 ? counter : 0) + 1;
}

export function queueSession(tx: LocalStoreTransaction, session: RegisterSession, now: string, seq: number): void {
  tx.put("counters", { key: SYNC_COUNTER, value: seq });
  tx.insert("syncQueue", {
    id: `session:${session.key}:${seq}`,
    status: "pending",
    seq,
    sessionRef: session.key,
    shopId: session.shopId,
    createdAt: now,
    kind: "session.put",
    ref: session.key,
    attempts: 0,
    lastError: null,
    doc: sessionSyncDoc(session),
  });
}
