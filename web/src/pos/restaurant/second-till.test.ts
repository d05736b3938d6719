import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BRANCH, SHOP } from "../../../tests/hub-fixture";
import { memoryStorage } from "../../../tests/memory-storage";
import { type Till, openTill } from "../../../tests/till-fixture";
import { hubConfigKey } from "../../hub/device/config";
import { peersKeyName } from "../../hub/till/hub-host";
import { FloorFailure } from "../../hub/till/floor-failure";
import { fetchTransport } from "../../hub/device/transport";
import { EVERY, saveCatalogue } from "../catalogue/catalogue";
import { Restaurant } from "./restaurant";
import { registerFloorFunctions } from "./floor-functions";
import { PAIR_AS_TILL_FAILURES, SECOND_TILL_KEY, forgetSecondTill, hubPlace, pairAsSecondTill, readSecondTill, tillFloor, unreachableSentence } from "./second-till";

describe("the first till's address as typed", () => {
  it.each([
    ["192.168.1.20", "192.168.1.20", null],
    [" 10.0.0.5:47400 ", "10.0.0.5", "47400"],
    ["http://till-1.local:47321/", "till-1.local", "47321"],
    ["[fd00::5]:47321", "[fd00::5]", "47321"],
  ])("reads %j", (typed, hostname, port) => {
    const place = hubPlace(typed)!;
    expect(place.hostname).toBe(hostname);
    expect(place.params.get("hub")).toBe(port);
  });
  it.each(["", "10.0.0.5:0", "10.0.0.5:70000", "a b", "10.0.0.5/kitchen/", "ftp://10.0.0.5"])("refuses %j", (typed) => {
    expect(hubPlace(typed)).toBeNull();
  });
});

describe("a second till working the first till's floor", () => {
  const catalogue = {
    products: [{ id: "p-soup", name: "Soup", price: "6.00", categoryId: null, barcode: null, taxRateId: "vat10", unit: "piece", stationId: "hot", stationName: "Hot", sku: null }],
    categories: [],
    taxRates: [{ id: "vat10", name: "VAT", rate: "10" }],
  };
  const restaurantOn = (till: Till, tag: string) =>
    new Restaurant({
      store: till.store,
      kitchen: () => null,
      till: () => ({ shopId: SHOP, branchId: BRANCH, tag, sessionKey: null, cashier: null }),
      mode: () => ({ inclusive: true }),
    });
  let first: Till;
  let second: Till;

  beforeAll(async () => {
    first = openTill();
    second = openTill();
    await saveCatalogue(first.store, catalogue);
    await saveCatalogue(second.store, catalogue);
    await first.store.transact((tx) =>
      tx.put("meta", {
        key: peersKeyName(SHOP, BRANCH),
        value: [],
        floor: { pass_key: Buffer.alloc(32, 3).toString("base64"), members: [{ user: 7, name: "Ann", perms: ["restaurant.order_manage", "restaurant.settle"] }], at: 0, revoked: [] },
      }),
    );
    registerFloorFunctions(restaurantOn(first, "T1"), first.hub.registry);
    await first.hub.start();
  }, 30_000);
  afterAll(async () => {
    await second?.close();
    await first?.close();
  });

  it("pairs by code, orders, fires and settles through the relay, and says when the first till is out of reach", async () => {
    const status = first.hub.status!;
    const storage = memoryStorage();
    const address = `127.0.0.1:${status.port}`;
    // A code shown for another kind of device pairs nothing here.
    const kitchen = await first.hub.pairDevice({ kind: "kitchen", name: "Hot screen", station: "hot" });
    await expect(pairAsSecondTill(storage, fetchTransport(), address, kitchen.code)).rejects.toThrow(PAIR_AS_TILL_FAILURES.kind);
    expect(storage.getItem(hubConfigKey(SHOP, BRANCH))).toBeNull();
    // A second till needs a staff member the first till knows.
    await expect(first.hub.pairDevice({ kind: "till", name: "Bar till", user: 99 })).rejects.toThrow(/staff member/);

    const shown = await first.hub.pairDevice({ kind: "till", name: "Bar till", user: 7 });
    const pairing = await pairAsSecondTill(storage, fetchTransport(), address, shown.code.toLowerCase());
    expect(pairing).toMatchObject({ shop: SHOP, branch: BRANCH, device: shown.device, user: 7, name: "Bar till" });
    expect(readSecondTill(storage)).toEqual(pairing);
    const config = JSON.parse(storage.getItem(hubConfigKey(SHOP, BRANCH))!) as Record<string, unknown>;
    expect(config).toMatchObject({ device_id: shown.device, port: status.port });
    expect(typeof config.device_key).toBe("string");
    expect(config.key).toBeUndefined();
    expect(config.manualAddress).toBe(address);
    // Outside a network namespace of its own, the hub's addresses are this
    // machine's: the test reaches it on the loopback address only.
    storage.setItem(hubConfigKey(SHOP, BRANCH), JSON.stringify({ ...config, addresses: [] }));
    expect((await first.hub.pairedDevices()).map((d) => [d.kind, d.name, d.user])).toEqual([
      ["kitchen", "Hot screen", null],
      ["till", "Bar till", 7],
    ]);

    // The second till's restaurant screen works the first till's records.
    const local = restaurantOn(second, "T2");
    const floor = tillFloor(local, storage, fetchTransport());
    const ticket = await floor.createTicket({ table: "t3", covers: 2 });
    await floor.addItems(ticket.cid, [{ productId: "p-soup", qty: "2", unitPrice: "0.01" }]);
    // The first till online (its server answers, nothing left to send)
    // still answers its second till, which has no other way to the floor.
    const journal = await first.store.query("journal", EVERY);
    await first.store.transact((tx) => journal.forEach((row) => tx.put("journal", { ...row, status: "sent" })));
    first.context.online = true;
    const fired = await floor.fireAll(ticket.cid);
    first.context.online = false;
    expect(fired.items.map((i) => [i.name, i.qty, i.unitPrice, i.state])).toEqual([["Soup", "2", "6.00", "fired"]]);
    expect(floor.quoteTicket(fired).total).toBe("12.00");
    expect((await floor.getFloor()).tables.find((t) => t.id === "t3")?.ticket?.cid).toBe(ticket.cid);
    const kept = await restaurantOn(first, "T1").getTicket(ticket.cid);
    expect(kept).toMatchObject({ table: "t3", server: "Ann", status: "open" });
    expect(await local.getTicket(ticket.cid)).toBeNull();
    // What only the first till does is refused with a sentence.
    await expect(floor.reopenTicket(ticket.cid)).rejects.toBeInstanceOf(FloorFailure);
    const settled = await floor.settleTicket(ticket.cid, { method: "cash", amount: "12.00" });
    expect(settled.order.offlineRef).toMatch(/^T1-/);

    // The first till's hub stops: the floor says so; the till's own store is untouched.
    await first.hub.stop();
    const failure = await floor.getFloor().then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(FloorFailure);
    expect((failure as FloorFailure).message).toBe(unreachableSentence(""));
    expect((await local.getFloor()).tables.some((t) => t.ticket)).toBe(false);

    // Unpaired, the screen works this till's own floor again.
    forgetSecondTill(storage);
    expect(storage.getItem(SECOND_TILL_KEY)).toBeNull();
    expect(storage.getItem(hubConfigKey(SHOP, BRANCH))).toBeNull();
    expect((await floor.getFloor()).tables.length).toBe(12);
  }, 60_000);
});
