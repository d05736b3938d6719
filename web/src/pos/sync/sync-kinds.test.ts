import { describe, expect, it } from "vitest";
import { QUEUE_KIND_KEYS, QUEUE_KIND_WORDS, queueKindName } from "./sync-kinds";

describe("the Sync screen's words for queued writes", () => {
  it.each([
    ["order.create", "Sale"],
    ["refund.create", "Refund or void"],
    ["session.put", "Shift opened, cash moved or shift closed"],
    ["delivery.receive", "Delivery received"],
    ["stock.count", "Stock count"],
    ["stock.adjust", "Other record (stock.adjust)"],
    ["constructor", "Other record (constructor)"],
    ["x".repeat(100), `Other record (${"x".repeat(40)})`],
  ])("shows %s as %s", (kind, words) => {
    expect(queueKindName(kind)).toBe(words);
  });

  it("has words for every key", () => {
    for (const key of Object.values(QUEUE_KIND_KEYS)) expect(QUEUE_KIND_WORDS[key]).toBeTruthy();
  });
});
