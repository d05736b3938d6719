// End to end on the loopback interface: a till (the real headless host
// running the hub, the document store, the floor relay) and a kitchen
// screen and an order board in chromium. A fire at the till appears on the
// kitchen screen; a bump there shows on the board and comes back into the
// till's journal; a floor device's relayed call is answered by the till.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { HubClient } from "../src/hub/device/client";
import { branchKeyName } from "../src/hub/till/hub-host";
import { KITCHEN_STATUS } from "../src/hub/till/kitchen-progress";
import { relayedCall } from "../src/hub/device/relayed-call";
import { fetchTransport } from "../src/hub/device/transport";
import { artifactPath } from "./artifacts";
import { type Chromium, startChromium } from "./chromium";
import { type FakeServer, startFakeServer } from "./fake-server";
import { BRANCH, SHOP, boardRootKeyB64 } from "./hub-fixture";
import { openBoard, openKitchen } from "./kitchen-pages";
import { type Till, openTill } from "./till-fixture";

const SUITE = "web-hub";

describe("kitchen screen, order board and floor device against a till", () => {
  let till: Till;
  let server: FakeServer;
  let chromium: Chromium;
  let kitchen: Page;
  let board: Page;
  let key: string;
  let base: { addresses: string[]; port: number; branch_hash: string; hub_device_id: string; tag: string };

  beforeAll(async () => {
    [server, chromium] = await Promise.all([startFakeServer(), startChromium()]);
    till = openTill({ serverUrl: server.url, addresses: () => Promise.resolve(["127.0.0.1"]) });
    till.hub.registry.register("getFloor", async () => (await till.store.get("meta", "floor.plan"))?.value ?? null);
    await till.store.transact((tx) => tx.put("meta", { key: "floor.plan", value: { tables: ["1", "2"] } }));
    server.answers.push({ body: { peers: [{ device: "w5", user: 5, perms: ["restaurant.order_manage"], tag: "W5", name: "Ann" }] } });
    till.context.online = true;
    const status = await till.hub.start();
    await till.hub.register();
    till.context.online = false; // the internet goes down: floor devices use the relay
    key = (await till.store.get("meta", branchKeyName(SHOP, BRANCH)))!.value as string;
    // What the product's server hands to the branch's devices.
    base = { addresses: server.received[0].body.addresses as string[], port: status!.port, branch_hash: status!.branch_hash, hub_device_id: "till-1", tag: "T1" };
  });
  afterAll(async () => {
    await chromium?.close();
    await till?.close();
    await server?.close();
  });

  it("shows a fire on the kitchen screen, a bump on the board and in the till's journal", async () => {
    kitchen = await openKitchen(chromium, { ...base, key });
    await kitchen.waitForSelector('[data-link="connected"]');
    expect(await kitchen.evaluate(() => typeof crypto.subtle)).toBe("object");

    await till.hub.fire({
      type: "fire",
      cid: "o-1",
      ticket_no: "101",
      order_type: "dine_in",
      table: "4",
      allergen_alert: true,
      allergen_note: "peanuts",
      items: [
        { id: "o1-a", station_id: "hot", station_name: "Hot", name: "Pad thai", qty: "1", modifiers: ["no egg"] },
        { id: "o1-b", station_id: "hot", station_name: "Hot", name: "Spring rolls", qty: "2" },
      ],
    });
    await till.hub.fire({
      type: "fire",
      cid: "o-2",
      ticket_no: "102",
      order_type: "takeaway",
      items: [
        { id: "o2-a", station_id: "hot", station_name: "Hot", name: "Curry", qty: "1" },
        { id: "o2-b", station_id: "cold", station_name: "Cold", name: "Salad", qty: "0.5", notes: "dressing aside" },
      ],
    });
    const card = kitchen.locator('.kds-card[data-cid="o-1"]');
    await card.waitFor();
    await kitchen.locator('.kds-card[data-cid="o-2"]').nth(1).waitFor(); // one card per station
    expect(await card.locator(".kds-allergen").textContent()).toBe("ALLERGEN peanuts");
    expect(await kitchen.locator(".kds-station-name").allTextContents()).toEqual(["Cold", "Hot"]);
    await kitchen.screenshot({ path: artifactPath(SUITE, "kitchen-fired.png"), fullPage: true });

    board = await openBoard(chromium, { ...base, board_key: boardRootKeyB64(key) });
    await board.locator('.board-cooking .board-row[data-id="o-1"]').waitFor();

    // The cook marks the whole ticket ready from the keyboard.
    await card.focus();
    await kitchen.keyboard.press("r");
    await kitchen.locator('.kds-card[data-cid="o-1"].kds-ready').waitFor();
    await board.locator('.board-prepared .board-row[data-id="o-1"]').waitFor({ timeout: 10_000 });
    expect(await board.locator('.board-cooking .board-row[data-id="o-2"] .board-number').textContent()).toBe("102");
    await board.screenshot({ path: artifactPath(SUITE, "board.png"), fullPage: true });

    // Start by touch on the cold station's card of the other ticket.
    await kitchen.locator('.kds-station[aria-label="Cold"] .kds-card[data-cid="o-2"] .kds-do-start').click();
    await kitchen.locator('.kds-station[aria-label="Cold"] .kds-card[data-cid="o-2"].kds-cooking').waitFor();
    await kitchen.screenshot({ path: artifactPath(SUITE, "kitchen-bumped.png"), fullPage: true });

    const journal = () => till.store.query("journal", { index: "ticket_cid", eq: "o-1" });
    await expect.poll(journal, { timeout: 10_000 }).toHaveLength(1);
    const [op] = await journal();
    expect(op).toMatchObject({
      type: KITCHEN_STATUS,
      status: "pending",
      label: "101",
      lines: [
        { line_cid: "o1-a", status: "ready" },
        { line_cid: "o1-b", status: "ready" },
      ],
    });
    const state = await till.host.invoke("lan_hub_state", { since: 0 });
    expect(state.tickets.find((t) => t.cid === "o-1")?.items.map((i) => i.by)).toEqual(["kds1", "kds1"]);
  });

  it("shows the reconnect state when the hub goes away and comes back", async () => {
    await till.host.invoke("lan_hub_stop");
    await kitchen.waitForSelector('[data-link="lost"]', { timeout: 30_000 });
    expect(await kitchen.locator(".kds-link").textContent()).toBe("Lost the kitchen hub. Trying again…");
    await kitchen.screenshot({ path: artifactPath(SUITE, "kitchen-lost.png") });
    till.hub["options"].port = base.port; // the same address as before
    await till.hub.start();
    // Back within a few seconds: the first feed after reconnecting does not
    // wait out a long poll on an unchanged hub.
    await kitchen.waitForSelector('[data-link="connected"]', { timeout: 8_000 });
    await kitchen.locator('.kds-card[data-cid="o-2"]').first().waitFor();
  });

  it("answers a floor device's relayed call from the till's records", async () => {
    const floor = new HubClient({ config: { ...base, key }, deviceId: "w5", transport: fetchTransport() });
    expect(await relayedCall(floor, { fn: "getFloor", actor: 5 })).toEqual({ tables: ["1", "2"] });
  });
});
