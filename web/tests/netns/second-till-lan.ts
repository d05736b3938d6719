// Run inside a network namespace of its own (see second-till-lan.e2e.test.ts):
// the first till's hub on the namespace's private addresses at port 47321,
// and a second till, a second headless host with the web interface in
// chromium, which pairs as the first till's second till from its Settings,
// opens table 3 on its restaurant screen, adds an item and sends it to the
// kitchen through the first till's relay. The order is in the first till's
// store. Then the first till stops: the second till's restaurant screen says
// so, and a counter sale completes on the second till with its own receipt
// number. Prints one line "second-till-lan ok {...}" and exits 0, or exits 1.
import { hostOver } from "../../src/host/bridge";
import { NodeHost } from "../node-host";
import { peersKeyName } from "../../src/hub/till/hub-host";
import { EVERY, saveCatalogue } from "../../src/pos/catalogue/catalogue";
import { Restaurant } from "../../src/pos/restaurant/restaurant";
import { registerFloorFunctions } from "../../src/pos/restaurant/floor-functions";
import { unreachableSentence } from "../../src/pos/restaurant/second-till";
import { SqliteLocalStore, hostDriver } from "../../src/store";
import { artifactPath } from "../artifacts";
import { startChromium } from "../chromium";
import { BRANCH, SHOP } from "../hub-fixture";
import { pageJs, signInAsOwner } from "../pos-staff";
import { openTill } from "../till-fixture";
import { reportNetnsScript } from "./netns-script";

const CATALOGUE = {
  products: [{ id: "p-soup", name: "Soup", price: "6.00", categoryId: null, barcode: null, taxRateId: "vat10", unit: "piece", stationId: "hot", stationName: "Hot", sku: null }],
  categories: [],
  taxRates: [{ id: "vat10", name: "VAT", rate: "10" }],
};

async function main(): Promise<Record<string, unknown>> {
  const first = openTill({ port: 47321, pagesPort: 47322, addresses: undefined });
  first.context.tag = "T1";
  const secondHost = new NodeHost();
  const secondStore = new SqliteLocalStore(hostDriver(hostOver(secondHost)), { localStorage: null, oldDatabase: null, deviceId: "till-2" });
  // The till's own window is a secure context, as the desktop host's origin
  // is: served on the loopback address; its host reaches the first till on
  // the namespace's network.
  const windows = await startChromium();
  let firstOpen = true;
  try {
    // Both tills sell from the branch's catalogue; the first knows Ann, who may take orders.
    await saveCatalogue(first.store, CATALOGUE);
    await saveCatalogue(secondStore, CATALOGUE);
    await first.store.transact((tx) =>
      tx.put("meta", {
        key: peersKeyName(SHOP, BRANCH),
        value: [],
        floor: { pass_key: Buffer.alloc(32, 5).toString("base64"), members: [{ user: 7, name: "Ann", perms: ["restaurant.order_manage"] }], at: 0, revoked: [] },
      }),
    );
    const floor = new Restaurant({
      store: first.store,
      kitchen: () => first.hub,
      till: () => ({ shopId: SHOP, branchId: BRANCH, tag: "T1", sessionKey: null, cashier: null }),
      mode: () => ({ inclusive: true }),
    });
    registerFloorFunctions(floor, first.hub.registry);
    const status = (await first.hub.start())!;
    const shown = await first.hub.pairDevice({ kind: "till", name: "Bar till", user: 7 });

    // The second till: its own shop settings (tag T2), signed in, Settings.
    const page = await windows.open("/#settings", secondHost);
    const pageErrors: string[] = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    await page.evaluate(
      ([till, shop]) => {
        localStorage.setItem("vokar_till", till);
        localStorage.setItem("vokar_shop", shop);
      },
      [JSON.stringify({ shopId: SHOP, branchId: BRANCH, role: "till", deviceId: "till-2" }), JSON.stringify({ name: "Corner Cafe", tillTag: "T2" })],
    );
    await page.reload();
    await signInAsOwner(pageJs(page));
    await page.locator('[data-screen="settings"]').click();
    const section = page.locator("#second-till");
    await section.locator('input[name="first-till"]').fill(status.addresses[0]);
    await section.locator('input[name="till-code"]').fill(shown.code);
    await section.getByRole("button", { name: "Pair as second till" }).click();
    await section.locator(".second-till-status", { hasText: "This till is the second till" }).waitFor({ timeout: 60_000 });
    const pairedText = await section.locator(".second-till-status").innerText();
    const kept = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("vokar_lan_hub:") || k === "vokar_second_till"));

    // Table 3 on the restaurant screen, through the first till.
    await page.locator('[data-screen="restaurant"]').click();
    const restaurant = page.locator("#screen-restaurant");
    await restaurant.locator('button[data-table="t3"]').click();
    await restaurant.getByRole("button", { name: "Open ticket" }).click();
    await restaurant.locator("button.ticket-product", { hasText: "Soup" }).click();
    await restaurant.locator(".ticket-pane", { hasText: "Soup" }).waitFor({ timeout: 30_000 });
    await restaurant.getByRole("button", { name: "Send to kitchen" }).click();
    await restaurant.locator('button[data-table="t3"][data-open="true"]').waitFor({ timeout: 30_000 });
    await page.screenshot({ path: artifactPath("web-hub", "second-till-table.png"), fullPage: true });
    // The table shows as open before the fire has gone through the relay:
    // wait (a bounded while) for the first till to have fired it.
    const fired = async () => {
      const open = await floor.getOpenTicketForTable("t3");
      const ticket = open ? await floor.getTicket(open.cid) : null;
      const onHub = (await first.host.invoke("lan_hub_state", { since: 0 })).tickets.map((t) => t.cid);
      return { ticket, onHub, done: !!ticket && ticket.items.every((i) => i.state !== "new") && onHub.length > 0 };
    };
    let seen = await fired();
    for (const until = Date.now() + 30_000; !seen.done && Date.now() < until; seen = await fired()) await new Promise((r) => setTimeout(r, 100));
    const order = seen.ticket;
    const kitchen = seen.onHub;
    const ownTickets = await secondStore.count("carts", { index: "kind", eq: "ticket" });

    // The first till stops: the restaurant screen says so.
    await first.close();
    firstOpen = false;
    await restaurant.locator('button[data-table="t3"]').click();
    const sentence = unreachableSentence("T1");
    await restaurant.locator(".notice", { hasText: sentence }).waitFor({ timeout: 60_000 });
    await page.screenshot({ path: artifactPath("web-hub", "second-till-unreachable.png"), fullPage: true });
    const tablesWhileGone = await restaurant.locator("button[data-table]").count();

    // A counter sale still completes on the second till.
    await page.locator('[data-screen="sell"]').click();
    const sell = page.locator("#screen-sell");
    await sell.locator(".open-shift").click();
    await sell.locator(".shift-banner").waitFor({ state: "hidden", timeout: 20_000 });
    await sell.locator(".product-grid button.product", { hasText: "Soup" }).click();
    await sell.locator(".cart-line", { hasText: "Soup" }).waitFor({ timeout: 20_000 });
    await sell.locator("button.pay").click();
    await page.locator(".pay-dialog:not([hidden]) .pay-amount").fill("10");
    await page.locator(".pay-amount").press("Enter");
    await page.locator(".pay-done:not([hidden])").waitFor({ timeout: 30_000 });
    const orders = (await secondStore.query("orders", EVERY)).map((o) => ({ ref: o.offlineRef, total: o.total, status: o.status }));

    return {
      addresses: status.addresses,
      pairedText,
      kept,
      order: order && {
        table: order.table,
        server: order.server,
        items: order.items.map((i) => [i.name, i.qty, i.unitPrice, i.state]),
      },
      kitchen: kitchen.length,
      ownTickets,
      tablesWhileGone,
      orders,
      pageErrors,
    };
  } finally {
    await windows.close();
    if (firstOpen) await first.close();
    await secondHost.close();
  }
}

reportNetnsScript("second-till-lan", main);
