// A round of a ticket as the fire event the hub takes: the restaurant builds
// it from its ticket, the hub groups it by station; the bytes are the hub's
// contract.
import { describe, expect, it } from "vitest";
import type { Ticket, TicketItem } from "../../pos/restaurant/ticket";
import { ticketFire } from "../../pos/restaurant/ticket";
import { publishedFire } from "./publish";

function item(id: string, station: [string, string] | null, name: string, qty: string, notes = "", modifiers?: string[]): TicketItem {
  return {
    id,
    productId: `p-${id}`,
    name,
    qty,
    unitPrice: "4.00",
    taxRate: "10",
    stationId: station?.[0] ?? null,
    stationName: station?.[1] ?? null,
    notes,
    state: "fired",
    round: 2,
    voidReason: null,
    ...(modifiers ? { modifiers: modifiers.map((m, i) => ({ groupId: "g", optionId: `o${i}`, name: m, price: "0.50" })) } : {}),
  };
}

const ticket = { cid: "t-7", ticketNo: "7", covers: 3, server: "Ann" } as Ticket;
const items = [item("a", ["grill", "Grill"], "Steak", "1", "", ["Rare", "Pepper sauce"]), item("b", null, "Bread", "2", "warm"), item("c", ["bar", "Bar"], "Cola", "0.5"), item("d", ["grill", "Grill"], "Ribs", "1")];
const AT = "2027-01-02T12:30:00.000Z";

describe("a ticket's round for the kitchen hub", () => {
  it("goes as the hub's fire event, byte for byte, its lines by station in the order each first appears", () => {
    const event = publishedFire(ticketFire(ticket, items, 2, "4", AT));
    expect(JSON.stringify(event)).toBe(
      '{"type":"fire","cid":"t-7","ticket_no":"7","order_type":"dine_in","table":"4","covers":3,"server":"Ann","notes":null,"allergen_alert":false,"allergen_note":null,"round":2,"fired_at":"2027-01-02T12:30:00.000Z","items":[' +
        '{"id":"a","station_id":"grill","station_name":"Grill","name":"Steak","name_alt":null,"qty":"1","modifiers":["Rare","Pepper sauce"],"notes":"","seat_no":null,"course":null},' +
        '{"id":"d","station_id":"grill","station_name":"Grill","name":"Ribs","name_alt":null,"qty":"1","modifiers":[],"notes":"","seat_no":null,"course":null},' +
        '{"id":"c","station_id":"bar","station_name":"Bar","name":"Cola","name_alt":null,"qty":"0.5","modifiers":[],"notes":"","seat_no":null,"course":null},' +
        '{"id":"b","station_id":null,"station_name":"","name":"Bread","name_alt":null,"qty":"2","modifiers":[],"notes":"warm","seat_no":null,"course":null}]}',
    );
  });

  it("leaves out lines without an id, is stamped when fired when it says no time, and refuses a quantity that is not decimal text", () => {
    const now = Date.UTC(2027, 0, 2, 13, 0, 0);
    const bare = { type: "fire" as const, cid: "o-1", ticket_no: "1", items: [{ id: "", name: "Water", qty: "1" }, { id: "x", name: "Tea", qty: "1" }] };
    expect(publishedFire(bare, now)).toEqual({ ...bare, fired_at: "2027-01-02T13:00:00.000Z", items: [{ id: "x", name: "Tea", qty: "1" }] });
    expect(publishedFire({ ...bare, items: [{ id: "", name: "Water", qty: "1" }] }, now)).toBeNull();
    expect(() => publishedFire({ ...bare, items: [{ id: "x", name: "Tea", qty: 1 as unknown as string }] }, now)).toThrow(RangeError);
  });
});
