// Run inside a network namespace of its own (tests/netns/run-in-netns, see
// kitchen-lan.test.ts): the till's hub on the namespace's private addresses
// at the real port 47321, registered with a fake server, and the kitchen
// screen opened from http://10.77.0.1, a LAN address where the page has no
// crypto.subtle and the pure-script cryptography carries the protocol.
// Prints one line "kitchen-lan ok {...}" and exits 0, or exits 1.
import { HubClient } from "../../src/hub/device/client";
import { branchKeyName } from "../../src/hub/till/hub-host";
import { hostTransport } from "../../src/hub/device/transport";
import { artifactPath } from "../artifacts";
import { startChromium } from "../chromium";
import { startFakeServer } from "../fake-server";
import { BRANCH, SHOP } from "../hub-fixture";
import { openKitchen } from "../kitchen-pages";
import { openTill } from "../till-fixture";
import { pageJs, signInAsOwner } from "../pos-staff";
import { reportNetnsScript } from "./netns-script";

async function main(): Promise<Record<string, unknown>> {
  const server = await startFakeServer();
  const chromium = await startChromium({ host: "10.77.0.1" });
  const till = openTill({ serverUrl: server.url, port: 47321, pagesPort: 47322, addresses: undefined });
  try {
    till.context.online = true;
    const status = await till.hub.start();
    await till.hub.register();
    till.context.online = false;
    if (server.received.length !== 1) throw new Error(`expected one registration, got ${server.received.length}`);
    const addresses = server.received[0].body.addresses as string[];
    const key = (await till.store.get("meta", branchKeyName(SHOP, BRANCH)))!.value as string;
    const config = { key, addresses, port: status!.port, branch_hash: status!.branch_hash, hub_device_id: "till-1", tag: "T1" };

    // The host's own HTTP client reaches the hub at its port.
    const viaHost = new HubClient({ config, deviceId: "till-2", transport: hostTransport(till.host) });
    const base = await viaHost.connect();
    const fed = await viaHost.feed({ since: 0 });

    const kitchen = await openKitchen(chromium, config);
    const subtle = await kitchen.evaluate(() => typeof crypto.subtle);
    await kitchen.waitForSelector('[data-link="connected"]', { timeout: 20_000 });
    await till.hub.fire({
      type: "fire",
      cid: "lan-1",
      ticket_no: "55",
      order_type: "dine_in",
      table: "9",
      items: [{ id: "l1", station_id: "hot", station_name: "Hot", name: "Ramen", qty: "1" }],
    });
    const card = kitchen.locator('.kds-card[data-cid="lan-1"]');
    await card.waitFor({ timeout: 20_000 });
    await card.locator(".kds-do-ready").click();
    await kitchen.locator('.kds-card[data-cid="lan-1"].kds-ready').waitFor({ timeout: 20_000 });
    await kitchen.screenshot({ path: artifactPath("web-hub", "kitchen-lan.png"), fullPage: true });
    const deadline = Date.now() + 20_000;
    let journal: Record<string, unknown>[] = [];
    while (Date.now() < deadline && journal.length === 0) {
      await new Promise((r) => setTimeout(r, 200));
      journal = await till.store.query("journal", { index: "ticket_cid", eq: "lan-1" });
    }
    // The main window's hub panel on the same host: it joins the running hub
    // (same key, shop, branch, id and port), shows it, and stops it.
    const main = await chromium.open("/#settings", till.raw);
    await main.evaluate((settings) => localStorage.setItem("vokar_till", settings), JSON.stringify({ shopId: SHOP, branchId: BRANCH, role: "master", deviceId: "till-1" }));
    await main.reload();
    await signInAsOwner(pageJs(main));
    await main.locator('[data-screen="settings"]').click();
    const panel = main.locator("#hub-panel");
    await panel.locator("td", { hasText: "Running" }).waitFor({ timeout: 20_000 });
    await panel.locator("td", { hasText: "kds1" }).waitFor({ timeout: 20_000 });
    const panelText = await panel.innerText();
    await main.screenshot({ path: artifactPath("web-hub", "hub-panel.png"), fullPage: true });
    await panel.getByRole("button", { name: "Stop kitchen hub" }).click();
    await panel.locator("td", { hasText: "Stopped" }).waitFor({ timeout: 20_000 });
    const stopped = !(await till.host.invoke("lan_hub_status")).running;

    return {
      panel: panelText,
      stoppedFromPanel: stopped,
      addresses,
      port: status!.port,
      pageOrigin: await kitchen.evaluate(() => location.origin),
      subtle,
      secureContext: await kitchen.evaluate(() => window.isSecureContext),
      hostTransportBase: base,
      hostTransportEpoch: fed.epoch,
      journal: journal.map((e) => ({ type: e.type, lines: e.lines })),
    };
  } finally {
    await chromium.close();
    await till.close();
    await server.close();
  }
}

reportNetnsScript("kitchen-lan", main);
