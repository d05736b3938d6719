// Kitchen hub figures of the web interface, side by side:
//   1. fire at the till (TillHub.fire → lan_hub_publish) to the kitchen
//      screen's first paint of the new ticket in chromium, over 50 fires
//      (goal: p99 under 150 ms on loopback); then the same over 200 fires
//      on a busy branch: 39 more paired screens polling the hub and a second
//      till relaying orders through it (goal: p99 under 20 ms);
//   2. one sealed "/v1/feed" round trip (wait 0) made by the kitchen page in
//      chromium, against the same request from Node; each with WebCrypto
//      and with the pure-script (@noble) back end.
// Loopback only; bounded counts. Run by bench/web_hub_bench.
import type { Page } from "playwright-core";
import { HubClient } from "../src/hub/device/client";
import type { HubConfig } from "../src/hub/device/config";
import { nobleCrypto, webCrypto } from "../src/hub/device/crypto";
import { branchKeyName } from "../src/hub/till/hub-host";
import { fetchTransport } from "../src/hub/device/transport";
import { saveCatalogue } from "../src/pos/catalogue/catalogue";
import { Restaurant } from "../src/pos/restaurant/restaurant";
import { registerFloorFunctions } from "../src/pos/restaurant/floor-functions";
import { startChromium } from "../tests/chromium";
import { BRANCH, SHOP } from "../tests/hub-fixture";
import { openKitchen } from "../tests/kitchen-pages";
import { type Till, openTill } from "../tests/till-fixture";
import { startFloorLoad } from "./floor-load";

const FIRES = 50;
const BUSY_FIRES = 200;
const MORE_SCREENS = 39;
const ROUND_TRIPS = 200;

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(samples: number[]): string {
  const sorted = [...samples].sort((a, b) => a - b);
  const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
  return `p50 ${percentile(sorted, 50).toFixed(2)} ms  p99 ${percentile(sorted, 99).toFixed(2)} ms  mean ${mean.toFixed(2)} ms  (n=${samples.length})`;
}

async function firesToPaint(
  page: Page,
  fires: number,
  cidOf: (i: number) => string,
  fire: (i: number) => Promise<void>,
  serve: (i: number) => Promise<void>,
): Promise<{ paint: number[]; published: number[] }> {
  await page.evaluate(() => {
    const w = window as unknown as { __paints?: { cids: string[]; at: number }[] };
    if (w.__paints) return;
    w.__paints = [];
    window.addEventListener("vokar:kitchen-painted", (e) => w.__paints!.push((e as CustomEvent<{ cids: string[]; at: number }>).detail));
  });
  const samples: number[] = [];
  const published: number[] = [];
  for (let i = 0; i < fires; i++) {
    const cid = cidOf(i);
    const sent = Date.now();
    await fire(i);
    published.push(Date.now() - sent);
    const painted = await page.waitForFunction(
      (id) => (window as unknown as { __paints: { cids: string[]; at: number }[] }).__paints.find((p) => p.cids.includes(id))?.at ?? null,
      cid,
      { polling: 5, timeout: 10_000 },
    );
    samples.push((await painted.jsonValue())! - sent);
    await serve(i); // keeps the screen at its usual size
    await new Promise((r) => setTimeout(r, 60));
  }
  return { paint: samples, published };
}

// The fires again on a busy branch: 39 more paired screens keep their feed
// polls open, and a second till relays orders to the till's own floor.
async function busyBranch(till: Till, config: HubConfig, measure: () => Promise<{ paint: number[]; published: number[] }>): Promise<void> {
  await saveCatalogue(till.store, {
    products: [{ id: "p-soup", name: "Soup", price: "6.00", categoryId: null, barcode: null, taxRateId: "vat10", unit: "piece", stationId: "hot", stationName: "Hot", sku: null }],
    categories: [],
    taxRates: [{ id: "vat10", name: "VAT", rate: "10" }],
  });
  const unregister = registerFloorFunctions(new Restaurant({
    store: till.store,
    kitchen: () => till.hub,
    till: () => ({ shopId: SHOP, branchId: BRANCH, tag: "T1", sessionKey: null, cashier: null }),
    mode: () => ({ inclusive: true }),
  }), till.hub.registry);
  await till.host.invoke("lan_hub_set_peers", {
    peers: [{ device: "till-2", user: 7, perms: ["restaurant.order_manage", "restaurant.settle"], tag: "T2", name: "Bar till" }],
    floor: null,
  });
  const load = await startFloorLoad({ config, screens: MORE_SCREENS, till: { device: "till-2", user: 7 }, order: { table: "t5", productId: "p-soup" } });
  let figures;
  let busy;
  let seconds;
  try {
    const t = performance.now();
    busy = await measure();
    seconds = (performance.now() - t) / 1000;
  } finally {
    figures = await load.stop();
    unregister();
  }
  console.log(`  busy: +${MORE_SCREENS} screens polling, a second till relaying two orders a second`);
  console.log(`fire at the till -> kitchen first paint   ${summary(busy.paint)}   goal p99 < 20 ms`);
  console.log(`  of which the till's publish (answered)  ${summary(busy.published)}`);
  console.log(`  after the publish answered              ${summary(busy.paint.map((p, i) => p - busy.published[i]))}`);
  const calls = figures.calls;
  console.log(`  relayed calls of the second till        ${calls.length > 0 ? summary(calls) : "none"}   (${(calls.length / seconds).toFixed(1)}/s, ${figures.failures} failed)`);
  console.log(`  feed answers to the other screens       ${figures.polls} in ${seconds.toFixed(1)} s`);
}

async function main(): Promise<void> {
  const chromium = await startChromium();
  const till = openTill();
  try {
    const status = (await till.hub.start())!;
    const key = (await till.store.get("meta", branchKeyName(SHOP, BRANCH)))!.value as string;
    const config = { key, addresses: ["127.0.0.1"], port: status.port, branch_hash: status.branch_hash, hub_device_id: "till-1", tag: "T1" };
    const page = await openKitchen(chromium, config);
    await page.waitForSelector('[data-link="connected"]');

    const fires = (prefix: string, count: number) =>
      firesToPaint(
        page,
        count,
        (i) => `${prefix}-${i}`,
        async (i) => {
          await till.hub.fire({
            type: "fire",
            cid: `${prefix}-${i}`,
            ticket_no: String(100 + i),
            order_type: "dine_in",
            table: String(i % 12),
            items: [
              { id: `${prefix}${i}-1`, station_id: "hot", station_name: "Hot", name: "Curry", qty: "1" },
              { id: `${prefix}${i}-2`, station_id: "cold", station_name: "Cold", name: "Salad", qty: "2" },
            ],
          });
        },
        async (i) => {
          await till.host.invoke("lan_hub_bump", { ticket: `${prefix}-${i}`, items: [], action: "served" });
        },
      );
    const paints = await fires("bench", FIRES);
    console.log(`fire at the till -> kitchen first paint   ${summary(paints.paint)}   goal p99 < 150 ms`);
    console.log(`  of which the till's publish (answered)  ${summary(paints.published)}`);
    console.log(`  after the publish answered              ${summary(paints.paint.map((p, i) => p - paints.published[i]))}`);
    await busyBranch(till, config, () => fires("busy", BUSY_FIRES));

    // The same sealed feed from the page and from Node.
    // Text, not a function: vite-node would rewrite a dynamic import inside
    // a function before it reaches the page. The page loads its own modules
    // as the Vite server serves them.
    const inPage = async (backend: "webcrypto" | "noble") =>
      page.evaluate<number[]>(`(async () => {
        const config = ${JSON.stringify(config)};
        const client = await import("/src/hub/device/client.ts");
        const cryptoModule = await import("/src/hub/device/crypto.ts");
        const transport = (await import("/src/hub/device/transport.ts")).fetchTransport();
        const c = ${JSON.stringify(backend)} === "noble" ? cryptoModule.nobleCrypto() : cryptoModule.webCrypto(crypto.subtle);
        const hub = new client.HubClient({ config, deviceId: "bench-page", transport, crypto: c });
        await hub.connect();
        const first = await hub.feed({ since: 0 });
        const times = [];
        for (let i = 0; i < ${ROUND_TRIPS}; i++) {
          const t = performance.now();
          await hub.feed({ since: first.seq, epoch: first.epoch });
          times.push(performance.now() - t);
        }
        return times;
      })()`);
    const inNode = async (backend: "webcrypto" | "noble") => {
      const c = backend === "noble" ? nobleCrypto() : webCrypto(globalThis.crypto.subtle);
      const hub = new HubClient({ config, deviceId: "bench-node", transport: fetchTransport(), crypto: c });
      await hub.connect();
      const first = await hub.feed({ since: 0 });
      const times: number[] = [];
      for (let i = 0; i < ROUND_TRIPS; i++) {
        const t = performance.now();
        await hub.feed({ since: first.seq, epoch: first.epoch });
        times.push(performance.now() - t);
      }
      return times;
    };
    for (const backend of ["webcrypto", "noble"] as const) {
      const pageTimes = await inPage(backend);
      const nodeTimes = await inNode(backend);
      const median = (t: number[]) => percentile([...t].sort((a, b) => a - b), 50);
      console.log(`sealed feed round trip, page (chromium), ${backend.padEnd(9)}  ${summary(pageTimes)}`);
      console.log(`sealed feed round trip, Node,            ${backend.padEnd(9)}  ${summary(nodeTimes)}`);
      console.log(`  page / Node (p50)                       ${(median(pageTimes) / median(nodeTimes)).toFixed(2)}x`);
    }
  } finally {
    await chromium.close();
    await till.close();
  }
}

main().then(
  () => process.exit(0),
  (error: unknown) => {
    console.error(error);
    process.exit(1);
  },
);
