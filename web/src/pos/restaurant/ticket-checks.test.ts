import { describe, expect, it } from "vitest";
import { FloorFailure } from "../../hub/till/floor-failure";
import type { ModifierGroup } from "../catalogue/catalogue-import";
import type { Ticket, TicketItem } from "./ticket";
import {
  CLOSED_TICKET_RETENTION_MS,
  checksOf,
  chooseModifiers,
  hubLines,
  kitchenStations,
  markPaid,
  parseTender,
  splitItems,
  ticketsToPrune,
  unpaidItems,
  withModifiers,
} from "./ticket-checks";

// The ticket after a split.
const splitLines = (t: Ticket, entries: unknown, newId: () => string = () => crypto.randomUUID()) => splitItems(t, entries, newId).ticket;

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

describe("splitting part of an item's quantity", () => {
  const ids = () => {
    let n = 0;
    return () => `n${++n}`;
  };
  const fired = ticket([item("a", { qty: "3", notes: "no onion", modifiers: [{ groupId: "g", optionId: "o", name: "Cheese", price: "0.80" }] }), item("b"), item("w", { state: "new", round: null, qty: "2" })]);
  const rows = (t: Ticket) => t.items.map((i) => [i.id, i.qty, i.check ?? 1, i.state, i.kitchenLine ?? null]);

  it("divides the item: the rest keeps its id and check, the part is a new item on the new check", () => {
    const split = splitItems(fired, [{ id: "a", qty: "1" }, "b"], ids());
    expect(rows(split.ticket)).toEqual([
      ["a", "2", 1, "fired", null],
      ["n1", "1", 2, "fired", "a"],
      ["b", "1", 2, "fired", null],
      ["w", "2", 1, "new", null],
    ]);
    expect([split.check, split.lines, split.parts]).toEqual([2, ["b"], [{ from: "a", id: "n1", qty: "1" }]]);
    // Everything else about the item goes with the part.
    const { id: _a, qty: _q, check: _c, kitchenLine: _k, ...rest } = split.ticket.items[1];
    const { id: _a2, qty: _q2, ...original } = fired.items[0];
    expect(rest).toEqual(original);
  });

  it("keeps a part of a part on the hub line of the first, and an item never fired on none", () => {
    const once = splitItems(fired, [{ id: "a", qty: "2" }], ids()).ticket;
    let twiceIds = 1;
    const twice = splitItems(once, [{ id: "n1", qty: "0.5" }, { id: "w", qty: "1.5" }], () => `m${twiceIds++}`).ticket;
    expect(rows(twice).filter(([id]) => id !== "b")).toEqual([
      ["a", "1", 1, "fired", null],
      ["n1", "1.5", 2, "fired", "a"],
      ["m1", "0.5", 3, "fired", "a"],
      ["w", "0.5", 1, "new", null],
      ["m2", "1.5", 3, "new", null],
    ]);
    // The kitchen still holds one line of 3 for the fired item.
    expect(hubLines(twice).map((i) => [i.id, i.qty])).toEqual([
      ["a", "3"],
      ["b", "1"],
    ]);
  });

  it("moves part of the only item without refusing it as a split of everything", () => {
    expect(rows(splitLines(ticket([item("a", { qty: "2" })]), [{ id: "a", qty: "1" }], () => "p"))).toEqual([
      ["a", "1", 1, "fired", null],
      ["p", "1", 2, "fired", "a"],
    ]);
  });

  it.each<[string, unknown, string, string]>([
    ["none of it", [{ id: "a", qty: "0" }], "bad_request", "To move part of a on ticket 7, choose a quantity above 0 and below 3."],
    ["all of it", [{ id: "a", qty: "3.0" }], "bad_request", "To move part of a on ticket 7, choose a quantity above 0 and below 3."],
    ["more than it has", [{ id: "a", qty: "4" }], "bad_request", "To move part of a on ticket 7, choose a quantity above 0 and below 3."],
    ["a negative quantity", [{ id: "a", qty: "-1" }], "bad_request", "To move part of a on ticket 7, choose a quantity above 0 and below 3."],
    ["four decimals", [{ id: "a", qty: "0.0001" }], "bad_request", "To move part of a on ticket 7, choose a quantity above 0 and below 3."],
    ["an exponent", [{ id: "a", qty: "1e0" }], "bad_request", "To move part of a on ticket 7, choose a quantity above 0 and below 3."],
    ["a number for the quantity", [{ id: "a", qty: 1 }], "bad_request", "Choose the items to move to a new check."],
    ["an entry without a quantity", [{ id: "a" }], "bad_request", "Choose the items to move to a new check."],
    ["the same item twice", [{ id: "a", qty: "1" }, "a"], "bad_request", "Choose each item to move only once."],
    ["part of an unknown item", [{ id: "x", qty: "1" }], "no_item", "Ticket 7 has no such item to move."],
    ["part of a voided item", [{ id: "v", qty: "1" }], "no_item", "Ticket 7 has no such item to move."],
    ["part of an item of a paid check", [{ id: "c", qty: "1" }], "check_settled", "Check 2 of ticket 7 is already paid: its items cannot move."],
  ])("refuses to move %s", (_, entries, code, message) => {
    const t = markPaid(splitLines(ticket([item("a", { qty: "3" }), item("b"), item("c", { qty: "2" }), item("v", { state: "voided" })]), ["c"]), 2, "T1-000001");
    expect(refusal(() => splitItems(t, entries, () => "p"))).toEqual([code, message]);
  });
});

describe("an item's modifiers", () => {
  const groups: ModifierGroup[] = [
    { id: "cook", name: "Cooking", min: 1, max: 1, options: [{ id: "rare", name: "Rare", price: "0" }, { id: "well", name: "Well done", price: "0" }] },
    { id: "extra", name: "Extras", min: 0, max: 2, options: [{ id: "cheese", name: "Cheese", price: "0.80" }, { id: "bacon", name: "Bacon", price: "1.2" }, { id: "egg", name: "Egg", price: "1" }] },
  ];
  const pick = (groupId: string, optionId: string) => ({ groupId, optionId });

  it("takes the options in the order of the groups and adds their prices to the unit price", () => {
    const chosen = chooseModifiers("Burger", groups, [pick("extra", "bacon"), pick("cook", "well"), pick("extra", "cheese")]);
    expect(chosen).toEqual([
      { groupId: "cook", optionId: "well", name: "Well done", price: "0" },
      { groupId: "extra", optionId: "cheese", name: "Cheese", price: "0.80" },
      { groupId: "extra", optionId: "bacon", name: "Bacon", price: "1.2" },
    ]);
    expect(withModifiers(item("b", { unitPrice: "9.50" }), chosen)).toMatchObject({ unitPrice: "11.50", modifiers: chosen });
    const plain = item("c");
    expect(withModifiers(plain, [])).toBe(plain);
    expect(chooseModifiers("Cola", [], undefined)).toEqual([]);
    expect(chooseModifiers("Cola", [], [])).toEqual([]);
  });

  it.each<[string, ModifierGroup[], unknown, string]>([
    ["nothing for a group that needs a choice", groups, undefined, "Choose at least 1 option of Cooking for Burger."],
    ["two options of a group of one", groups, [pick("cook", "rare"), pick("cook", "well")], "Choose at most 1 option of Cooking for Burger."],
    ["more than a group's max", groups, [pick("cook", "rare"), pick("extra", "cheese"), pick("extra", "bacon"), pick("extra", "egg")], "Choose at most 2 options of Extras for Burger."],
    ["an unknown group", groups, [pick("cook", "rare"), pick("sauce", "bbq")], "Burger has no such option to choose."],
    ["an unknown option", groups, [pick("cook", "blue")], "Cooking of Burger has no such option."],
    ["an option twice", groups, [pick("cook", "rare"), pick("cook", "rare")], "Choose each option of Burger only once."],
    ["options for a product without any", [], [pick("cook", "rare")], "Burger has no such option to choose."],
    ["options that are not a list", groups, "rare", "Send the options of Burger as a list of {groupId, optionId}."],
    ["an option that is not {groupId, optionId}", groups, [{ group: "cook", option: "rare" }], "Send the options of Burger as a list of {groupId, optionId}."],
    ["more options than an item takes", groups, Array.from({ length: 21 }, () => pick("extra", "egg")), "Choose at most 20 options for Burger."],
  ])("refuses %s", (_, g, raw, message) => {
    expect(refusal(() => chooseModifiers("Burger", g, raw))).toEqual(["bad_request", message]);
  });
});

describe("closed tickets leaving the store", () => {
  const now = "2026-12-14T12:00:00.000Z";
  const at = (hoursAgo: number) => new Date(Date.parse(now) - hoursAgo * 3_600_000).toISOString();
  const closedAt = (cid: string, status: Ticket["status"], hoursAgo: number) => ticket([], { cid, status, updatedAt: at(hoursAgo) });

  it("names the tickets closed longer than the retention, beyond the few closed last", () => {
    const tickets = [
      closedAt("open", "open", 100),
      closedAt("billed", "billed", 100),
      closedAt("settled", "settled", 49),
      closedAt("voided", "voided", 60),
      closedAt("closed", "closed", 72),
      closedAt("just", "settled", 48),
      closedAt("young", "settled", 1),
      ticket([], { cid: "unreadable", status: "settled", updatedAt: "" }),
    ];
    expect(CLOSED_TICKET_RETENTION_MS).toBe(48 * 3_600_000);
    expect(ticketsToPrune(tickets, now, CLOSED_TICKET_RETENTION_MS, 0).map((t) => t.cid).sort()).toEqual(["closed", "settled", "voided"]);
    // The three closed last stay, however old.
    expect(ticketsToPrune(tickets, now, CLOSED_TICKET_RETENTION_MS, 3).map((t) => t.cid).sort()).toEqual(["closed", "voided"]);
    expect(ticketsToPrune(tickets, "not a time", CLOSED_TICKET_RETENTION_MS, 0)).toEqual([]);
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
