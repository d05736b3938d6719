// The kitchen rounds that did not reach the kitchen hub yet. A round is
// noted in the same transaction that fires it, taken off once the hub took
// its fire, and fired again until then (the hub knows a line by its id, so
// a fire sent twice rewrites the line, never adds it again). Kept in one
// `meta` document, so that the till finds what to send again with one read.
// Pure logic, no DOM.
export const KITCHEN_OUTBOX_KEY = "pos.kitchen.unsent";
// Tickets noted at most; the oldest go first.
export const MAX_OUTBOX_TICKETS = 200;
// A round not sent within this time is given up: the kitchen has long
// since been told some other way, and the hub forgets tickets after a day.
export const OUTBOX_KEPT_MS = 12 * 60 * 60 * 1000;

// By ticket cid: the rounds not sent yet and when the first was noted.
export type KitchenOutbox = Record<string, { rounds: number[]; since: string }>;

export function outboxOf(doc: Record<string, unknown> | null): KitchenOutbox {
  const value = doc?.value;
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  const out: KitchenOutbox = {};
  for (const [cid, entry] of Object.entries(value as Record<string, unknown>)) {
    const e = entry as { rounds?: unknown; since?: unknown } | null;
    const rounds = Array.isArray(e?.rounds) ? e.rounds.filter((r): r is number => Number.isSafeInteger(r) && (r as number) > 0) : [];
    if (rounds.length > 0 && typeof e?.since === "string") out[cid] = { rounds: [...new Set(rounds)].sort((a, b) => a - b), since: e.since };
  }
  return out;
}

// The outbox with a round of a ticket noted, the oldest tickets beyond the
// bound dropped.
export function withRound(outbox: KitchenOutbox, cid: string, round: number, now: string): KitchenOutbox {
  const had = outbox[cid];
  const next: KitchenOutbox = { ...outbox, [cid]: { rounds: [...new Set([...(had?.rounds ?? []), round])].sort((a, b) => a - b), since: had?.since ?? now } };
  const cids = Object.keys(next);
  if (cids.length <= MAX_OUTBOX_TICKETS) return next;
  const oldest = cids.sort((a, b) => next[a].since.localeCompare(next[b].since)).slice(0, cids.length - MAX_OUTBOX_TICKETS);
  for (const c of oldest) if (c !== cid) delete next[c];
  return next;
}

// The outbox without the given rounds of a ticket (every round: null).
export function withoutRounds(outbox: KitchenOutbox, cid: string, rounds: readonly number[] | null): KitchenOutbox {
  const had = outbox[cid];
  if (!had) return outbox;
  const left = rounds === null ? [] : had.rounds.filter((r) => !rounds.includes(r));
  const next = { ...outbox };
  if (left.length === 0) delete next[cid];
  else next[cid] = { ...had, rounds: left };
  return next;
}

// The tickets noted longer ago than the outbox keeps them.
export function staleTickets(outbox: KitchenOutbox, now: string): string[] {
  const before = Date.parse(now) - OUTBOX_KEPT_MS;
  return Object.entries(outbox)
    .filter(([, e]) => !(Date.parse(e.since) >= before))
    .map(([cid]) => cid);
}

export function outboxDoc(outbox: KitchenOutbox, now: string): { key: string; value: KitchenOutbox; updatedAt: string } {
  return { key: KITCHEN_OUTBOX_KEY, value: outbox, updatedAt: now };
}
