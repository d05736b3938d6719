// What the till keeps of its tickets over time: the journal entries each
// change of a ticket writes (sent to the server later), the kinds under
// which open and closed tickets are stored, and the pruning of the closed
// ones from `carts`.
import { JOURNAL_SEQ_KEY, progressKey } from "../../hub/till/kitchen-progress";
import type { LocalStore, LocalStoreTransaction } from "../../store";
import { JOURNAL_UNSENT } from "../../store/migration";
import { CLOSED_TICKET_KIND, type Ticket, ticketKey } from "./ticket";
import { OPEN_TICKET as OPEN, CLOSED_TICKETS_KEPT, CLOSED_TICKET_RETENTION_MS, ticketsToPrune } from "./ticket-checks";

// Closed tickets deleted at one go at most; the rest go at the next close.
const MAX_PRUNED = 100;

// Every closed kind: "~" sorts after every character of an ISO time.
export const CLOSED_KINDS = { gte: CLOSED_TICKET_KIND, lte: `${CLOSED_TICKET_KIND}~` };
export const OPEN_KIND = { index: "kind", eq: "ticket" };

// The ticket as stored: its kind follows its status.
export function stored(ticket: Ticket): Ticket {
  return { ...ticket, kind: OPEN.includes(ticket.status) ? "ticket" : `${CLOSED_TICKET_KIND}${ticket.updatedAt}` };
}

// The closed tickets among those stored as "ticket" (closed before closed
// kinds existed) and those of the closed kinds read.
export function closedOf(...lists: readonly Ticket[][]): Ticket[] {
  const byKey = new Map(lists.flat().map((t) => [t.key, t]));
  return [...byKey.values()].filter((t) => !OPEN.includes(t.status)).sort((a, b) => b.updatedAt.localeCompare(a.updatedAt));
}

// Appends journal entries for one ticket, numbered one after another.
// Reads the journal counter: call after the transaction's other reads and
// before its writes.
export async function appendTicketJournal(
  tx: LocalStoreTransaction,
  ticket: Ticket,
  entries: readonly [string, Record<string, unknown>][],
  as: { by: string | null; now: string; newId: () => string },
): Promise<void> {
  const counter = await tx.get("counters", JOURNAL_SEQ_KEY);
  let seq = typeof counter?.value === "number" ? counter.value : 0;
  for (const [type, detail] of entries) {
    seq++;
    tx.insert("journal", {
      op_id: as.newId(),
      type,
      status: "pending",
      ticket_cid: ticket.cid,
      shopId: ticket.shopId,
      createdAt: as.now,
      device_seq: seq,
      label: ticket.ticketNo,
      by: as.by,
      ...detail,
    });
  }
  tx.put("counters", { key: JOURNAL_SEQ_KEY, value: seq });
}

// Deletes from `carts` the closed tickets that ticketsToPrune names, so
// that the tickets read at every refresh of the floor stay few; gives how
// many. Nothing reads a closed ticket but the list of tickets closed
// lately (which keeps the most recent) and the reprint by ticket (a
// receipt is found by its reference in `orders` all the same). A ticket
// with journal entries still to send stays: those entries name its items
// by id only. Its entry in the kitchen progress goes too: the hub forgets
// a ticket a day after its last change, so it no longer reports stages
// that could be recorded again. Each ticket deleted is read again here,
// and so is the kitchen progress, so that a ticket or a kitchen status
// written meanwhile makes the transaction run again.
// The tickets read are the few closed last, those closed before the
// retention began (oldest first, as many as may go at once), and those
// closed before closed kinds existed; the journal read is theirs.
export async function pruneClosedTickets(store: LocalStore, shopId: string, now: string): Promise<number> {
  const key = progressKey(shopId);
  const start = Date.parse(now) - CLOSED_TICKET_RETENTION_MS;
  if (!Number.isFinite(start)) return 0;
  const before = `${CLOSED_TICKET_KIND}${new Date(start).toISOString()}`;
  return store.transact(async (tx) => {
    const [latest, old, older] = [
      await tx.query<Ticket>("carts", { index: "kind", range: CLOSED_KINDS, order: "desc", limit: CLOSED_TICKETS_KEPT }),
      await tx.query<Ticket>("carts", { index: "kind", range: { gte: CLOSED_TICKET_KIND, lte: before }, limit: MAX_PRUNED + CLOSED_TICKETS_KEPT }),
      await tx.query<Ticket>("carts", OPEN_KIND),
    ];
    const candidates = ticketsToPrune(closedOf(latest, old, older), now).slice(0, MAX_PRUNED);
    if (candidates.length === 0) return 0;
    const journal = await tx.query("journal", { index: "ticket_cid", anyOf: candidates.map((t) => t.cid) });
    const unsent = new Set(journal.filter((j) => JOURNAL_UNSENT.includes(j.status as string)).map((j) => j.ticket_cid));
    const progress = await tx.get("meta", key);
    const gone: string[] = [];
    for (const t of candidates.filter((x) => !unsent.has(x.cid))) {
      const current = await tx.get<Ticket>("carts", t.key);
      if (current && !OPEN.includes(current.status) && current.updatedAt === t.updatedAt) gone.push(current.cid);
    }
    for (const cid of gone) tx.delete("carts", ticketKey(cid));
    const recorded = progress?.value && typeof progress.value === "object" ? (progress.value as Record<string, unknown>) : {};
    if (gone.some((cid) => Object.hasOwn(recorded, cid))) {
      tx.put("meta", { ...progress, key, value: Object.fromEntries(Object.entries(recorded).filter(([cid]) => !gone.includes(cid))) });
    }
    return gone.length;
  });
}
