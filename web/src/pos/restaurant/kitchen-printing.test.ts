// The kitchen printers: a restaurant's fire through the real store and the
// real print path (headless host, the project's fake printer over TCP),
// one kitchen ticket per station with a printer, VOID slips, a printer that
// is off reported and printed again, and nothing printed twice.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostOver } from "../../host/bridge";
import { interpret } from "../../../tests/escpos-interpreter";
import { FakePrinter } from "../../../tests/fake-printer";
import { MemoryStorage } from "../../../tests/browser/store-cases";
import { NodeHost } from "../../../tests/node-host";
import { SqliteLocalStore, hostDriver } from "../../store";
import { printJob } from "../../print/print-service";
import type { PrinterConfig } from "../../print/routes";
import type { FireEvent, FireItem } from "../../host/records";
import { ANY_STATION, KitchenPrinting, fireSlips, voidSlips } from "./kitchen-printing";
import { kitchenSlipJob, receiptTime } from "../shared/receipt";
import { withCharacterSet } from "../settings/shop-settings";
import type { KitchenPublisher } from "./restaurant";

const firing = (round: number, items: FireItem[], cid = "t-1"): FireEvent => ({ type: "fire", cid, ticket_no: "12", table: "4", items, round });
const steak = { id: "l1", station_id: "grill", station_name: "Grill", name: "Steak frites", qty: "2", modifiers: ["saignant"], notes: "sans sel" };
const salad = { id: "l2", station_id: "cold", station_name: "Froid", name: "Salade niçoise", qty: "1" };
const wine = { id: "l3", station_id: "bar", station_name: "Bar", name: "Côtes du Rhône", qty: "1" };

describe("kitchen tickets, pure", () => {
  it("makes one slip per station that has a printer, and VOID slips from what they carried", () => {
    const at = "2027-01-02T11:02:00.000Z";
    const slips = fireSlips(firing(1, [steak, salad, wine]), new Set(["grill", "cold"]), at);
    expect(slips.map((s) => [s.id, s.stationName, s.lines.map((l) => l.name)])).toEqual([
      ["t-1:1:grill", "Grill", ["Steak frites"]],
      ["t-1:1:cold", "Froid", ["Salade niçoise"]],
    ]);
    // A printer of no station of its own takes every station's lines.
    expect(fireSlips(firing(1, [steak, { ...wine, station_id: null, station_name: null }]), new Set([ANY_STATION]), at).map((s) => s.stationName)).toEqual(["Grill", "Kitchen"]);
    const printed = slips.map((s) => ({ ...s, printed: true }));
    expect(voidSlips(printed, "t-1", new Map([["l1", "1"]]), "Wrong item", at).map((s) => [s.kind, s.stationId, s.lines.map((l) => `${l.qty} ${l.name}`), s.reason])).toEqual([["void", "grill", ["1 Steak frites"], "Wrong item"]]);
    expect(voidSlips(printed, "t-1", null, "Guests left", at).map((s) => s.stationId)).toEqual(["grill", "cold"]);
    expect(voidSlips(printed, "t-2", null, null, at)).toEqual([]);
  });
});

describe("kitchen tickets on a printer", () => {
  let printer: FakePrinter;
  let raw: NodeHost;
  beforeAll(async () => {
    [printer, raw] = [await FakePrinter.start(), new NodeHost()];
  });
  afterAll(async () => {
    await printer.close();
    await raw.close();
  });

  let till = 0;
  function kitchen(route: () => PrinterConfig, hub: KitchenPublisher | null = null) {
    const host = hostOver(raw);
    const s = new SqliteLocalStore(hostDriver(host), { localStorage: new MemoryStorage(), deviceId: `till-${++till}`, oldDatabase: null });
    const printing = new KitchenPrinting({
      store: s,
      hub: () => hub,
      stations: () => ["grill", "cold"],
      print: async (slip) => {
        const event = await printJob(kitchenSlipJob(slip, "fr-FR", "80mm"), { host, resolve: route, notify: () => {}, emit: () => {}, dialog: () => Promise.resolve() });
        return event.outcome === "printed" ? null : (event.error ?? "not printed");
      },
      now: () => new Date("2027-01-02T11:02:00.000Z"),
    });
    return { s, printing };
  }

  it("prints the grill's and the cold station's tickets in large text, a void's VOID slip, and never a round twice", async () => {
    // In the shop's character set, as the main window sets it.
    const { printing } = kitchen(() => withCharacterSet({ route: "desktop-tcp", host: "127.0.0.1", port: printer.port }, "fr-FR"));
    const before = printer.received().length;
    const closed = printer.closedCount;
    // No hub: the round reached the kitchen once its slips printed.
    expect(await printing.fire(firing(1, [steak, salad, wine]))).toBe(true);
    // The same round again (resent while the hub was away) prints nothing.
    expect(await printing.fire(firing(1, [steak, salad, wine]))).toBe(true);
    await printing.voidLines("t-1", [{ lineId: "l1", qty: "1" }], "Wrong item");
    // Three slips: the grill's and the cold station's, and the void.
    await printer.waitFor(0, closed + 3);
    const printout = interpret(printer.received().subarray(before), { columns: 48 });
    expect(printout.errors).toEqual([]);
    const text = printout.text.map((t) => t.trim()).filter((t) => t !== "");
    expect(text.filter((t) => t.startsWith("Ticket 12"))).toHaveLength(3);
    expect(text).toEqual(expect.arrayContaining(["Table 4", "2 x Steak frites", "+ saignant", "! sans sel", `Grill, ${receiptTime("2027-01-02T11:02:00.000Z", "fr-FR")}`, "1 x Salade niçoise", "VOID", "1 x Steak frites", "Wrong item"]));
    expect(text.some((t) => t.includes("Côtes du Rhône"))).toBe(false);
    expect(await printing.waitingFor("t-1")).toBeNull();
  });

  it("reports a kitchen printer that is off on the ticket, and prints to it once it is back", async () => {
    const off = await FakePrinter.start();
    const port = off.port;
    await off.close();
    let route: PrinterConfig = { route: "desktop-tcp", host: "127.0.0.1", port };
    const { printing } = kitchen(() => route);
    expect(await printing.fire(firing(1, [steak], "t-off"))).toBe(false);
    expect(await printing.waitingFor("t-off")).toMatch(/^Not printed in the kitchen yet \(Grill\): .+\. It prints by itself once the printer works\.$/);
    // The printer is back (here: another one in its place).
    route = { route: "desktop-tcp", host: "127.0.0.1", port: printer.port };
    const before = printer.received().length;
    const closed = printer.closedCount;
    await printing.printWaiting();
    expect(await printing.waitingFor("t-off")).toBeNull();
    await printer.waitFor(0, closed + 1);
    const text = interpret(printer.received().subarray(before), { columns: 48 }).text.map((t) => t.trim());
    expect(text).toContain("2 x Steak frites");
  });

  it("goes on to the hub as the kitchen publisher, whose answer decides whether the round was sent", async () => {
    const fired: FireEvent[] = [];
    const hub: KitchenPublisher = { fire: (f) => (fired.push(f), Promise.resolve(false)), voidLines: () => Promise.resolve(true), cancel: () => Promise.resolve(true), recordsChanged: () => {} };
    const { printing } = kitchen(() => ({ route: "desktop-tcp", host: "127.0.0.1", port: printer.port }), hub);
    expect(await printing.fire(firing(1, [salad], "t-hub"))).toBe(false);
    expect(fired).toHaveLength(1);
    expect(await printing.waitingFor("t-hub")).toBeNull();
  });
});
