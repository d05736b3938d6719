import { describe, expect, it } from "vitest";
import { FloorFailure } from "../hub/relay-host";
import type { Ticket, TicketItem } from "./restaurant";
import { checksOf, kitchenStations, markPaid, parseTender, splitLines, unpaidItems } from "./ticket-checks";

function item(id: string, fields: Partial<TicketItem> = {}): TicketItem {
  return { id, productId: id, name: id, qty: "1", unitPrice: "2.00", taxRate: "0", stationId: null, stationName: null, notes: "", state: "fired", round: 1, voidReason: null, ...fields };
}

function ticket(items: TicketItem[], fields: Partial<Ticket> = {}): Ticket {
  return { key: "ticket:c1", shopId: "s1", kind: "ticket", cid: "c1", ticketNo: "7", table: "t1", covers: 2, status: "open", items, round: 1, server: null, createdAt: "", updatedAt: "", voidReason: null, orderRef: null, ...fields };
}

function refusal(run: () => unknown): [string, string] {
  try {
    run();
  } catch (error) {
    if (error instanceof FloorFailure) return [error.code, error.message];
    throw error;
  }
  throw new Error("not refused");
}

const byCheck = (t: Ticket) => Object.fromEntries(checksOf(t).map((c) => [c.no, [c.status, t.items.filter((i) => i.state !== "voided" && (i.check ?? 1) === c.no).map((i) => i.id).join(",")]]));

describe("splitting a ticket onto checks", () => {
  const abc = ticket([item("a"), item("b"), item("c")]);
  const twoChecks = splitLines(abc, ["c"]);
  const secondPaid = markPaid(twoChecks, 2, "T1-000009");

  it("moves the chosen items onto a new check and drops checks left empty", () => {
    expect(byCheck(twoChecks)).toEqual({ 1: ["open", "a,b"], 2: ["open", "c"] });
    expect(byCheck(splitLines(twoChecks, ["b"]))).toEqual({ 1: ["open", "a"], 2: ["open", "c"], 3: ["open", "b"] });
    expect(byCheck(splitLines(twoChecks, ["a", "b"]))).toEqual({ 2: ["open", "c"], 3: ["open", "a,b"] });
    // A paid check stays, empty of unpaid items or not.
    expect(byCheck(splitLines(secondPaid, ["b"]))).toEqual({ 1: ["open", "a"], 2: ["settled", "c"], 3: ["open", "b"] });
  });

  it.each<[string, Ticket, unknown, string, string]>([
    ["every item", abc, ["a", "b", "c"], "split_all", "Leave at least one item on the other checks of ticket 7, or settle the whole ticket."],
    ["every unpaid item", secondPaid, ["a", "b"], "split_all", "Leave at least one item on the other checks of ticket 7, or settle the whole ticket."],
    ["all but a voided item", ticket([item("a"), item("v", { state: "voided" })]), ["a"], "split_all", "Leave at least one item on the other checks of ticket 7, or settle the whole ticket."],
    ["a voided item", ticket([item("a"), item("b"), item("v", { state: "voided" })]), ["v"], "no_item", "Ticket 7 has no such item to move."],
    ["an unknown item", abc, ["x"], "no_item", "Ticket 7 has no such item to move."],
    ["an item of a paid check", secondPaid, ["c"], "check_settled", "Check 2 of ticket 7 is already paid: its items cannot move."],
    ["no items", abc, [], "bad_request", "Choose the items to move to a new check."],
    ["a line id that is not text", abc, [1], "bad_request", "Choose the items to move to a new check."],
    ["not a list", abc, "a", "bad_request", "Choose the items to move to a new check."],
    ["a settled ticket", ticket([item("a"), item("b")], { status: "settled" }), ["a"], "not_open", "Ticket 7 is already closed: its items cannot be split."],
  ])("refuses to split %s", (_, t, lines, code, message) => {
    expect(refusal(() => splitLines(t, lines))).toEqual([code, message]);
  });

  it("settles the ticket with its last check", () => {
    expect(unpaidItems(secondPaid).map((i) => i.id)).toEqual(["a", "b"]);
    expect(secondPaid.status).toBe("open");
    const all = markPaid(secondPaid, 1, "T1-000010");
    expect([all.status, all.orderRef, byCheck(all)]).toEqual(["settled", "T1-000010", { 1: ["settled", "a,b"], 2: ["settled", "c"] }]);
    expect(checksOf(ticket([], { status: "settled", orderRef: "T1-000001" }))).toEqual([{ no: 1, status: "settled", orderRef: "T1-000001" }]);
  });
});

describe("a tender from a floor device", () => {
  it.each<[unknown, unknown]>([
    [undefined, { method: "cash", amount: null, tip: null, label: "" }],
    [{ method: "card", amount: "19.00", tip: "1.50" }, { method: "card", amount: "19.00", tip: "1.50", label: "" }],
    [{ method: "other", amount: " 5 ", label: " Voucher " }, { method: "other", amount: "5", tip: null, label: "Voucher" }],
    [{ amount: 12.5 }, ["bad_request", 'Write the amount as text with at most two decimals, like "12.50".']],
    [{ amount: "12.505" }, ["bad_request", 'Write the amount as text with at most two decimals, like "12.50".']],
    [{ amount: "1e3" }, ["bad_request", 'Write the amount as text with at most two decimals, like "12.50".']],
    [{ tip: 2 }, ["bad_request", 'Write the tip as text with at most two decimals, like "12.50".']],
    [{ amount: "0.00" }, ["bad_request", "Enter an amount above zero."]],
    [{ method: "voucher" }, ["bad_request", "Pay by cash, card or other."]],
    ["cash", ["bad_request", "Send the payment as {method, amount}."]],
  ])("reads %j", (raw, want) => {
    if (Array.isArray(want)) expect(refusal(() => parseTender(raw))).toEqual(want);
    else expect(parseTender(raw)).toEqual(want);
  });
});

describe("kitchen stations", () => {
  it("lists the catalogue's stations, then the printers' stations it does not name", () => {
    const products = [
      { stationId: "st-grill", stationName: "Grill" },
      { stationId: "st-grill", stationName: "Grill" },
      { stationId: "st-bar", stationName: "Bar" },
      { stationId: null, stationName: null },
      { stationId: "st-cold" },
    ];
    expect(kitchenStations(products, ["st-grill", "bar", " Pastry ", ""])).toEqual([
      { id: "st-bar", name: "Bar" },
      { id: "st-grill", name: "Grill" },
      { id: "Pastry", name: "Pastry" },
      { id: "st-cold", name: "st-cold" },
    ]);
  });
});
