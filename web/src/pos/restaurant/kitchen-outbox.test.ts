import { describe, expect, it } from "vitest";
import { MAX_OUTBOX_TICKETS, OUTBOX_KEPT_MS, outboxOf, staleTickets, withRound, withoutRounds } from "./kitchen-outbox";

const at = (ms: number) => new Date(Date.UTC(2026, 11, 14) + ms).toISOString();

describe("the rounds waiting for the kitchen hub", () => {
  it("notes rounds per ticket, takes them off, and keeps the newest tickets within its bound", () => {
    let outbox = withRound({}, "a", 2, at(0));
    outbox = withRound(outbox, "a", 1, at(5));
    outbox = withRound(outbox, "a", 2, at(9));
    expect(outbox).toEqual({ a: { rounds: [1, 2], since: at(0) } });
    expect(withoutRounds(outbox, "a", [1])).toEqual({ a: { rounds: [2], since: at(0) } });
    expect(withoutRounds(outbox, "a", [1, 2])).toEqual({});
    expect(withoutRounds(outbox, "a", null)).toEqual({});
    expect(withoutRounds(outbox, "b", null)).toBe(outbox);

    for (let i = 1; i <= MAX_OUTBOX_TICKETS; i++) outbox = withRound(outbox, `t${i}`, 1, at(i * 1000));
    expect(Object.keys(outbox)).toHaveLength(MAX_OUTBOX_TICKETS);
    expect(outbox.a).toBeUndefined(); // the oldest went first
    expect(outbox[`t${MAX_OUTBOX_TICKETS}`]).toEqual({ rounds: [1], since: at(MAX_OUTBOX_TICKETS * 1000) });
  });

  it("gives up tickets noted too long ago, and reads only what it wrote", () => {
    const outbox = { old: { rounds: [1], since: at(0) }, fresh: { rounds: [1], since: at(OUTBOX_KEPT_MS) }, odd: { rounds: [1], since: "yesterday" } };
    expect(staleTickets(outbox, at(OUTBOX_KEPT_MS + 1)).sort()).toEqual(["odd", "old"]);
    expect(outboxOf({ value: { a: { rounds: [2, 1, 1, 0, "3", 1.5], since: at(0) }, b: { rounds: [], since: at(0) }, c: { rounds: [1] }, d: null } })).toEqual({
      a: { rounds: [1, 2], since: at(0) },
    });
    expect([outboxOf(null), outboxOf({ value: [] }), outboxOf({ value: "x" })]).toEqual([{}, {}, {}]);
  });
});
