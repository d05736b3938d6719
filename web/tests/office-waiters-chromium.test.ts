// The back office's waiters' devices in the till's Settings, in chromium
// over a real headless host: a device the till learnt of is held (no peer
// of the hub) until the signed-in manager chooses a member of the till's
// staff for it; then the hub holds it as a peer, and choosing nobody holds
// it again.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { officeWaitersKeyName, OfficeWaiters } from "../src/pos/sync/office-waiters";
import { Staff } from "../src/pos/staff/staff";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { type Chromium, startChromium } from "./chromium";
import { OWNER, pageJs, signInAsOwner } from "./pos-staff";

const SHOP_ID = "cafe-lea";
const BRANCH_ID = "centre";

describe("waiters' devices from the back office in Settings", () => {
  let host: NodeHost;
  let chromium: Chromium;

  beforeAll(async () => {
    host = new NodeHost();
    chromium = await startChromium();
  }, 120_000);
  afterAll(async () => {
    await chromium?.close();
    await host?.close();
  });

  it("holds a device until the manager assigns it to one of the till's staff, then the hub holds it as a peer", async () => {
    const page = await chromium.open("/#settings", host);
    await page.evaluate(
      (settings) => localStorage.setItem("vokar_till", settings),
      JSON.stringify({ hubPort: 0, shopId: SHOP_ID, branchId: BRANCH_ID, role: "master", deviceId: "till-1" }),
    );
    await page.reload();
    await signInAsOwner(pageJs(page));

    // The till's staff, and a device its last hub registration listed.
    const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: null, oldDatabase: null, deviceId: "till-test" });
    const staff = new Staff(store, { iterations: 1 });
    const owner = (await staff.list()).find((m) => m.name === OWNER.name)!;
    const ann = await staff.add("Ann", "2222", "cashier", owner);
    await store.transact((tx) =>
      tx.put("meta", { key: officeWaitersKeyName(SHOP_ID, BRANCH_ID), value: [{ device: "dev-1", name: "Ann's phone", user: 41, key: "A".repeat(43) + "=", staff: null }] }),
    );
    const peers = async () => ((await host.invoke("lan_hub_status")) as { peers: number }).peers;

    await page.locator('[data-screen="settings"]').click();
    await page.locator("#hub-panel").getByRole("cell", { name: "Running", exact: true }).waitFor({ timeout: 20_000 });
    const choice = page.getByLabel("Ann's phone acts for");
    await choice.waitFor({ timeout: 30_000 });
    expect(await peers()).toBe(0);

    await choice.selectOption({ label: "Ann" });
    await page.getByRole("status").filter({ hasText: "Ann's phone acts for Ann." }).waitFor({ timeout: 20_000 });
    expect((await new OfficeWaiters(store).list(SHOP_ID, BRANCH_ID))[0].staff).toBe(ann.id);
    expect(await peers()).toBe(1);

    await choice.selectOption({ label: "Nobody (held)" });
    await page.getByRole("status").filter({ hasText: "Ann's phone is held." }).waitFor({ timeout: 20_000 });
    expect(await peers()).toBe(0);
  }, 120_000);
});
