import { afterEach, describe, expect, it } from "vitest";
import type { HubStatus } from "../../host/records";
import { type FakeServer, startFakeServer } from "../../../tests/fake-server";
import { BRANCH, SHOP } from "../../../tests/hub-fixture";
import { type Till, openTill } from "../../../tests/till-fixture";
import { HubClient } from "../device/client";
import type { HubConfig } from "../device/config";
import { ServerContact } from "../../pos/sync/server-contact";
import { REGISTRATION_MARK, STATUS_EVENT, branchKeyName, peersKeyName, secretKeyName } from "./hub-host";
import { FloorCallError, floorSentence, relayedCall } from "../device/relayed-call";
import { fetchTransport } from "../device/transport";
import { nobleCrypto } from "../device/crypto";
import { codeCredential, pairWithHub, readCode } from "../device/pairing";

let till: Till | null = null;
let server: FakeServer | null = null;
afterEach(async () => {
  await till?.close();
  await server?.close();
  till = server = null;
});

describe("the till's hub", () => {
  it("starts only on an eligible till, once for requests that overlap, with one branch key", async () => {
    till = openTill();
    const { hub, host, context, store } = till;
    const announced: (HubStatus | null)[] = [];
    (hub["options"].events as EventTarget).addEventListener(STATUS_EVENT, (e) => announced.push((e as CustomEvent<HubStatus | null>).detail));

    context.role = "till";
    expect(await hub.start()).toBeNull();
    expect((await host.invoke("lan_hub_status")).running).toBe(false);

    context.role = "master";
    const [a, b] = await Promise.all([hub.start(), hub.start()]);
    expect(a).toBe(b);
    expect(a).toMatchObject({ running: true, hub_id: "till-1" });
    const key = (await store.get("meta", branchKeyName(SHOP, BRANCH)))?.value;
    expect(typeof key).toBe("string");
    expect(Buffer.from(key as string, "base64")).toHaveLength(32);
    expect(hub.relayRunning).toBe(true);
    // Starting again keeps the key and the running hub.
    const again = await hub.start();
    expect(again?.started_at).toBe(a?.started_at);
    expect((await store.get("meta", branchKeyName(SHOP, BRANCH)))?.value).toBe(key);

    // A till that loses the hub role stops the hub and the relay at its next start.
    context.role = "till";
    expect(await hub.start()).toBeNull();
    expect(hub.relayRunning).toBe(false);
    expect((await host.invoke("lan_hub_status")).running).toBe(false);
    expect(announced.map((s) => s?.running ?? null)).toEqual([null, true, true, null]);
  });

  it("keeps the last status with the error when a start fails", async () => {
    till = openTill();
    const blocker = openTill();
    try {
      const first = await blocker.hub.start();
      till.hub["options"].port = first!.port; // the port is taken by the other host's hub
      const failed = await till.hub.start();
      expect(failed).toMatchObject({ running: false, error: expect.stringContaining(`Could not listen on port ${first!.port}`) as string });
      expect(till.hub.relayRunning).toBe(false);
    } finally {
      await blocker.close();
    }
  });

  it("registers with the product's server, hands the peers to the hub and registers again when the addresses change", async () => {
    server = await startFakeServer();
    let addresses = ["10.0.0.5"];
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(addresses) });
    const { hub, host, context, store, storage } = till;
    const peers = [{ device: "w5", user: 5, perms: ["restaurant.order_manage"], tag: "W5", name: "Ann" }];
    server.answers.push({ body: { device_secret: "s3cret", peers, floor: null } });

    context.online = false;
    await hub.start();
    await hub.register();
    expect(server.received).toHaveLength(0); // offline: nothing sent

    context.online = true;
    await hub.register();
    expect(server.received).toHaveLength(1);
    const [first] = server.received;
    expect(first.method).toBe("POST");
    expect(first.headers["x-shop-id"]).toBe(SHOP);
    expect(first.body).toEqual({
      key: (await store.get("meta", branchKeyName(SHOP, BRANCH)))?.value,
      addresses: ["10.0.0.5"],
      port: hub.status!.port,
      want_secret: true,
    });
    expect((await host.invoke("lan_hub_status")).peers).toBe(1);
    expect((await store.get("meta", peersKeyName(SHOP, BRANCH)))?.value).toEqual(peers);
    expect((await store.get("meta", secretKeyName(SHOP)))?.value).toBe("s3cret");
    expect(JSON.parse(storage.getItem(REGISTRATION_MARK)!)).toMatchObject({ shop: SHOP, branch: BRANCH, addresses: ["10.0.0.5"] });

    // Within 10 minutes the same addresses are not sent again ...
    await hub.register();
    expect(server.received).toHaveLength(1);
    // ... but changed ones are, at once; a device with a secret asks for none.
    addresses = ["10.0.0.5", "10.0.0.6"];
    await hub.register();
    expect(server.received).toHaveLength(2);
    expect(server.received[1].body).not.toHaveProperty("want_secret");
    expect(server.received[1].body.addresses).toEqual(["10.0.0.5", "10.0.0.6"]);
    // Forced: sent whatever the mark says. No address: nothing sent.
    await hub.register(true);
    expect(server.received).toHaveLength(3);
    addresses = [];
    await hub.register(true);
    expect(server.received).toHaveLength(3);

    // The cached peers reach a hub started anew.
    await host.invoke("lan_hub_stop");
    await hub.start();
    expect((await host.invoke("lan_hub_status")).peers).toBe(1);
  });

  it("caches only a peer list the host accepts, and a refused list never stops the hub's start", async () => {
    server = await startFakeServer();
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(["10.0.0.5"]) });
    const { hub, host, context, store } = till;
    context.online = true;
    const good = [{ device: "w5", user: 5, perms: ["restaurant.order_manage"], tag: "W5", name: "Ann" }];
    const refused = [{ device: "w6", user: "6", tag: null }];
    const cached = async () => (await store.get("meta", peersKeyName(SHOP, BRANCH)))?.value;
    const fires = async (cid: string) => hub.fire({ type: "fire", cid, ticket_no: cid, items: [{ id: `${cid}-a`, name: "Soup", qty: "1" }] });
    server.answers.push({ body: { peers: good } });
    await hub.start();
    await hub.register();
    expect(await cached()).toEqual(good);

    // The server's next list is one the host refuses: the hub keeps the
    // last list it accepted, and so does the cache.
    server.answers.push({ body: { peers: refused } });
    await expect(hub.register(true)).rejects.toThrow("The kitchen hub refused the list of devices from the server");
    expect(await cached()).toEqual(good);
    expect((await host.invoke("lan_hub_status")).peers).toBe(1);
    // It is asked for again at the next check, the registration mark notwithstanding.
    await hub.register();
    expect(server.received).toHaveLength(3);
    // A restart hands over the last accepted list; the hub runs and takes fires.
    await host.invoke("lan_hub_stop");
    expect(await hub.start()).toMatchObject({ running: true, error: null });
    expect((await host.invoke("lan_hub_status")).peers).toBe(1);
    expect(await fires("o-1")).toBe(true);

    // A refused list already in the cache (kept by an older till) does not
    // stop the start either: the hub runs without peers, asks the server at
    // once, and caches the corrected list it gets.
    await store.transact((tx) => tx.put("meta", { key: peersKeyName(SHOP, BRANCH), value: refused, floor: null }));
    await host.invoke("lan_hub_stop");
    const sent = server.received.length;
    server.answers.push({ body: { peers: [...good, { device: "w7", user: 7, tag: "W7", name: "Cy" }] } });
    expect(await hub.start()).toMatchObject({ running: true, error: null });
    expect(hub.status?.running).toBe(true);
    expect(await fires("o-2")).toBe(true);
    await expect.poll(async () => (await host.invoke("lan_hub_status")).peers, { timeout: 5000 }).toBe(2);
    expect(server.received).toHaveLength(sent + 1);
    // The list is cached once the hub took it.
    await expect.poll(async () => { const value = await cached(); return Array.isArray(value) ? value.length : 0; }, { timeout: 5000 }).toBe(2);
  });

  it("tries the server on a network link, and counts its answers as the till's server contact", async () => {
    server = await startFakeServer();
    const contact = new ServerContact(() => true);
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(["10.0.0.5"]) });
    till.hub["options"].server.answered = (at) => contact.answered(at);
    const { hub, context } = till;
    await hub.start();
    await hub.register();
    expect(server.received).toHaveLength(0);
    context.link = true; // a network link, the server not heard from yet
    server.answers.push({ status: 503, body: {} });
    await expect(hub.register()).rejects.toThrow("HTTP 503");
    expect(contact.online()).toBe(false);
    await hub.register();
    expect(server.received).toHaveLength(2);
    expect(contact.online()).toBe(true);
  });

  it("rotates the branch key when the server asks, restarts the hub with it, and pauses after a failed rotation", async () => {
    server = await startFakeServer();
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(["10.0.0.5"]) });
    const { hub, host, context, store } = till;
    context.online = true;
    const keyOf = async () => (await store.get("meta", branchKeyName(SHOP, BRANCH)))?.value as string;
    server.answers.push({ body: { peers: [{ device: "w5", user: 5 }] } });
    const started = await hub.start();
    await hub.register();
    const oldKey = await keyOf();

    server.answers.push({ body: { rotate_key: true } }, { body: {} });
    await hub.register(true);
    const newKey = await keyOf();
    expect(newKey).not.toBe(oldKey);
    expect(server.received.map((r) => r.body.key)).toEqual([oldKey, oldKey, newKey]);
    const status = await host.invoke("lan_hub_status");
    expect(status.started_at).not.toBe(started!.started_at); // restarted with the new key
    expect(status.pages_port).toBe(started!.pages_port); // its device pages where they were
    expect(status.peers).toBe(1);

    // The server refuses the new key: the old one stays, and no rotation for an hour.
    server.answers.push({ body: { rotate_key: true } }, { status: 500, body: {} });
    await expect(hub.register(true)).rejects.toThrow("HTTP 500");
    expect(await keyOf()).toBe(newKey);
    server.answers.push({ body: { rotate_key: true } });
    await hub.register(true);
    expect(server.received).toHaveLength(6);
    expect(await keyOf()).toBe(newKey);
  });

  it("pairs a floor device with a key of its own that the branch key cannot stand in for, and ends the overlap for older devices when the server says", async () => {
    server = await startFakeServer();
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(["10.0.0.5"]) });
    const { hub, host, context, store } = till;
    hub.registry.register("voidTicket", (args, caller) => ({ voided: args[0], by: caller.name }));
    const peers = [
      { device: "mgr-tab", user: 7, perms: ["*"], tag: "M", name: "Mia" },
      { device: "w-old", user: 8, perms: ["*"], tag: "O", name: "Ole" },
    ];
    server.answers.push({ body: { peers, floor: null } });
    context.online = true;
    await hub.start();
    await hub.register(true);
    context.online = false; // the floor relay answers while the till is offline

    const paired = await hub.pairFloorDevice("mgr-tab");
    expect(paired.device_id).toBe("mgr-tab");
    expect(Buffer.from(paired.device_key, "base64")).toHaveLength(32);
    const branchKey = (await store.get("meta", branchKeyName(SHOP, BRANCH)))?.value as string;
    // The hub's port as it runs now (a hub started anew binds another).
    const base = (): HubConfig => ({ addresses: ["127.0.0.1"], port: hub.status!.port, branch_hash: hub.status!.branch_hash, hub_device_id: "till-1", tag: "T1" });
    const tablet = () => new HubClient({ config: { ...base(), ...paired }, deviceId: "ignored", transport: fetchTransport() });
    const holder = (deviceId: string) => new HubClient({ config: { ...base(), key: branchKey }, deviceId, transport: fetchTransport() });
    const failure = async (call: Promise<unknown>) => {
      const error = await call.then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(FloorCallError);
      return [(error as FloorCallError).code, (error as FloorCallError).message];
    };

    // The tablet acts under its own key; a kitchen screen's branch key cannot act as the tablet.
    expect(await relayedCall(tablet(), { fn: "voidTicket", args: ["t-1"], actor: 7 })).toEqual({ voided: "t-1", by: "Mia" });
    expect(await failure(relayedCall(holder("mgr-tab"), { fn: "voidTicket", args: ["t-2"], actor: 7 }))).toEqual([
      "auth",
      floorSentence("no_answer", "T1"),
    ]);
    // A device paired before keys of its own still works under the derived key.
    expect(await relayedCall(holder("w-old"), { fn: "voidTicket", args: ["t-3"], actor: 8 })).toEqual({ voided: "t-3", by: "Ole" });

    // The server's next peer list keeps the key made here and ends the overlap.
    server.answers.push({ body: { peers, floor: null, derived_floor_keys: false } });
    context.online = true;
    await hub.register(true);
    context.online = false;
    expect(server.received.every((r) => !JSON.stringify(r.body).includes(paired.device_key))).toBe(true);
    expect(await failure(relayedCall(holder("w-old"), { fn: "voidTicket", args: ["t-4"], actor: 8 }))).toEqual([
      "not_paired",
      floorSentence("not_paired", "T1"),
    ]);
    expect(await relayedCall(tablet(), { fn: "voidTicket", args: ["t-5"], actor: 7 })).toEqual({ voided: "t-5", by: "Mia" });

    // A hub started anew gets the key and the setting again.
    await host.invoke("lan_hub_stop");
    await hub.start();
    expect(await relayedCall(tablet(), { fn: "voidTicket", args: ["t-6"], actor: 7 })).toEqual({ voided: "t-6", by: "Mia" });
    expect((await failure(relayedCall(holder("w-old"), { fn: "voidTicket", args: ["t-7"], actor: 8 })))[0]).toBe("not_paired");

    // Forgotten, the tablet's key no longer opens anything.
    await hub.forgetFloorDevice("mgr-tab");
    expect((await failure(relayedCall(tablet(), { fn: "voidTicket", args: ["t-8"], actor: 7, retryDelayMs: 10 })))[0]).toBe("auth");
  });

  it("pairs a waiter's device for a staff member it knows, keeps it through the server's next list, and unpairs it", async () => {
    server = await startFakeServer();
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(["127.0.0.1"]) });
    const { hub, context } = till;
    hub.registry.register("createTicket", (args, caller) => ({ table: args[0], by: caller.name, user: caller.user }));
    const floor = { pass_key: Buffer.alloc(32, 3).toString("base64"), members: [{ user: 7, name: "Mia", perms: ["restaurant.order_manage"] }], at: 0, revoked: [] };
    server.answers.push({ body: { peers: [], floor } });
    context.online = true;
    await hub.start();
    await hub.register(true);
    context.online = false;

    await expect(hub.pairDevice({ kind: "floor", name: "Someone's phone", user: 99 })).rejects.toThrow("Choose a staff member this till knows");
    const shown = await hub.pairDevice({ kind: "floor", name: "Mia's phone", user: 7 });
    expect(shown.code).toMatch(/^[0-9A-Z]{4}(-[0-9A-Z]{4}){3}$/);
    expect(shown.device).toMatch(/^w-[0-9a-f]{8}$/);
    const c = nobleCrypto();
    // Typed in: the code as the panel shows it.
    const typed = await codeCredential(c, readCode(shown.code)!, hub.status!.branch_hash, hub.status!.hub_id);
    const answer = await pairWithHub(c, fetchTransport(), `http://127.0.0.1:${hub.status!.port}`, typed, Date.now());
    expect(answer.device).toBe(shown.device);
    expect(answer.config.key).toBeUndefined();
    // Loopback only: the hub's own address list names this machine's interfaces.
    const phone = () => new HubClient({ config: { ...answer.config, addresses: ["127.0.0.1"] }, deviceId: answer.config.device_id!, transport: fetchTransport() });
    expect(await relayedCall(phone(), { fn: "createTicket", args: ["3"], actor: 7 })).toEqual({ table: "3", by: "Mia", user: 7 });

    // The server's next list does not name the phone; the till keeps it paired.
    server.answers.push({ body: { peers: [], floor } });
    context.online = true;
    await hub.register(true);
    context.online = false;
    expect((await hub.pairedDevices()).map((d) => [d.device, d.kind, d.name, d.user])).toEqual([[shown.device, "floor", "Mia's phone", 7]]);
    expect(await relayedCall(phone(), { fn: "createTicket", args: ["4"], actor: 7 })).toEqual({ table: "4", by: "Mia", user: 7 });

    await hub.unpairDevice(shown.device!);
    expect(await hub.pairedDevices()).toEqual([]);
    const refused = await relayedCall(phone(), { fn: "createTicket", args: ["5"], actor: 7, retryDelayMs: 10 }).then(
      () => null,
      (e: unknown) => (e as FloorCallError).code,
    );
    expect(refused).toBe("auth");
  });

  it("publishes fires by station, voids and cancels, starting the hub first", async () => {
    till = openTill();
    const { hub, host } = till;
    expect(hub.status).toBeNull();
    const fired = await hub.fire({
      type: "fire",
      cid: "o-1",
      ticket_no: "12",
      order_type: "dine_in",
      table: "4",
      covers: 2,
      allergen_alert: true,
      allergen_note: "nuts",
      round: 1,
      fired_at: new Date(Date.UTC(2025, 0, 2, 12, 0, 0)).toISOString(),
      items: [
        { id: "a", station_id: "grill", station_name: "Grill", name: "Steak", qty: "1", modifiers: ["rare"] },
        { id: "b", name: "Bread", qty: "2" },
        { id: "c", station_id: "cold", station_name: "Cold", name: "Salad", qty: "0.5" },
        { id: "d", station_id: "grill", station_name: "Grill", name: "Ribs", qty: "1", seat_no: 2 },
        { id: null as unknown as string, name: "Water", qty: "1" },
      ],
    });
    expect(fired).toBe(true);
    expect(hub.status?.running).toBe(true);
    let state = await host.invoke("lan_hub_state", { since: 0 });
    const ticket = state.tickets[0];
    expect(ticket).toMatchObject({ cid: "o-1", ticket_no: "12", table: "4", covers: 2, allergen_alert: true, allergen_note: "nuts" });
    expect(ticket.items.map((i) => [i.id, i.station_id, i.qty, i.round, i.fired_at])).toEqual([
      ["a", "grill", "1", 1, "2025-01-02T12:00:00.000Z"],
      ["d", "grill", "1", 1, "2025-01-02T12:00:00.000Z"],
      ["c", "cold", "0.5", 1, "2025-01-02T12:00:00.000Z"],
      ["b", null, "2", 1, "2025-01-02T12:00:00.000Z"],
    ]);
    expect(ticket.items[0].modifiers).toEqual(["rare"]);

    expect(await hub.voidLines("o-1", [{ lineId: "b", qty: "1" }], "dropped")).toBe(true);
    state = await host.invoke("lan_hub_state", { since: 0 });
    expect(state.tickets[0].items.find((i) => i.id === "b")?.qty).toBe("1");
    expect(await hub.cancel("o-1", "guest left")).toBe(true);
    state = await host.invoke("lan_hub_state", { since: 0 });
    expect(state.tickets[0]).toMatchObject({ status: "cancelled", cancel_reason: "guest left" });

    // A till without the hub role publishes nothing; a bad quantity is swallowed.
    expect(await hub.fire({ type: "fire", cid: "o-2", ticket_no: "13", items: [{ id: "x", name: "Tea", qty: 1 as unknown as string }] })).toBe(false);
    till.context.role = "till";
    expect(await hub.fire({ type: "fire", cid: "o-3", ticket_no: "14", items: [{ id: "x", name: "Tea", qty: "1" }] })).toBe(false);
  });
});
