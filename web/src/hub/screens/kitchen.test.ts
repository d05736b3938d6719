import { describe, expect, it } from "vitest";
import type { HubItem, HubTicket } from "../../host/records";
import { hubRows } from "../till/hub-panel";
import { KitchenTickets, sinceFired, stationColumns } from "./kitchen";

function item(id: string, station: string | null, status: HubItem["status"]): HubItem {
  return {
    id,
    station_id: station,
    station_name: station ? station.toUpperCase() : "",
    name: id,
    name_alt: null,
    qty: "1",
    modifiers: [],
    notes: "",
    seat_no: null,
    course: null,
    round: null,
    status,
    fired_at: null,
    started_at: null,
    ready_at: null,
    served_at: null,
    cancelled_at: null,
    by: null,
  };
}

function ticket(cid: string, created: number, items: HubItem[], seq = 1, status: HubTicket["status"] = "open"): HubTicket {
  return {
    cid,
    ticket_no: cid,
    order_type: "dine_in",
    table: null,
    covers: null,
    server: null,
    notes: "",
    allergen_alert: false,
    allergen_note: null,
    status,
    cancel_reason: null,
    created_ms: created,
    updated_ms: created,
    seq,
    items,
  };
}

describe("kitchen screen model", () => {
  it("groups open tickets by station, newest last, and hides what is done", () => {
    const tickets = [
      ticket("t2", 200, [item("a", "hot", "queued"), item("b", "cold", "served")]),
      ticket("t1", 100, [item("c", "hot", "ready"), item("d", "hot", "cooking"), item("e", null, "queued")]),
      ticket("t3", 300, [item("f", "hot", "cancelled")]),
      ticket("t4", 50, [item("g", "hot", "queued")], 1, "cancelled"),
    ];
    const columns = stationColumns(tickets);
    expect(columns.map((c) => [c.name, c.cards.map((card) => [card.cid, card.stage, card.lineIds])])).toEqual([
      ["HOT", [["t1", "cooking", ["c", "d"]], ["t2", "queued", ["a"]]]],
      ["Kitchen", [["t1", "queued", ["e"]]]],
    ]);
    expect(stationColumns(tickets, "cold")).toEqual([]);
    expect(stationColumns(tickets, "hot").map((c) => c.cards.length)).toEqual([2]);
  });

  it("applies feeds, resets on another epoch and keeps the newer ticket", () => {
    const state = new KitchenTickets();
    expect(state.apply({ epoch: "e1", seq: 2, reset: false, tickets: [ticket("t1", 1, [], 1), ticket("t2", 1, [], 2)] })).toEqual(["t1", "t2"]);
    state.update(ticket("t1", 1, [item("x", null, "ready")], 3));
    state.update(ticket("t1", 1, [], 1)); // older than what is held
    expect(state.tickets.get("t1")?.items).toHaveLength(1);
    state.apply({ epoch: "e2", seq: 1, reset: true, tickets: [ticket("t9", 1, [], 1)] });
    expect([...state.tickets.keys()]).toEqual(["t9"]);
    expect([state.epoch, state.seq]).toEqual(["e2", 1]);
  });

  it("writes the time since firing", () => {
    expect(sinceFired(1000, 1000)).toBe("0:00");
    expect(sinceFired(0, 45_999)).toBe("0:45");
    expect(sinceFired(0, 723_000)).toBe("12:03");
    expect(sinceFired(0, 3_900_000)).toBe("1:05:00");
    expect(sinceFired(5000, 0)).toBe("0:00");
  });

  it("words the hub panel's rows", () => {
    expect(hubRows(null, 0)).toEqual([{ label: "Kitchen hub", value: "Not running on this till." }]);
    const rows = hubRows(
      {
        running: true,
        port: 47321,
        addresses: ["10.0.0.5"],
        hub_id: "till-1",
        branch_hash: "x",
        started_at: 1,
        epoch: "e",
        seq: 3,
        tickets: 2,
        mdns: true,
        requests: 9,
        refused: 0,
        clients: [{ device: "kds1", last_seen: 55_000 }],
        error: "Could not save: disk full",
        peers: 4,
        rpc_waiting: 1,
        pages_port: 47322,
      },
      60_000,
    );
    expect(Object.fromEntries(rows.map((r) => [r.label, r.value]))).toEqual({
      "Kitchen hub": "Running",
      Addresses: "10.0.0.5",
      Port: "47321",
      "Kitchen screen page": "http://10.0.0.5:47322/kitchen/",
      "Screens and devices": "kds1 (seen 0:05 ago)",
      "Paired devices": "4",
      "Waiting calls": "1",
      "Open tickets": "2",
      Problem: "Could not save: disk full",
    });
  });
});
