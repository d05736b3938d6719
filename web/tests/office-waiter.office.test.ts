// A waiter's device paired through the back office (vokarstand-server on a
// real PostgreSQL, loopback only): a manager adds it in the office pages
// and gets a one-time code; the device's browser (chromium) types it on the
// back office's pairing page and is sent on to the hub's own waiter page
// with a key of its own (never the branch key). The enrolled till (the real
// headless host) learns of the device at its hub registration and holds
// it: the hub refuses it until a manager at the till assigns it to one of
// the till's staff. Then an order goes through the relay in that member's
// name with the permissions of their role on the till; once the device is
// removed in the office pages, the till's next registration drops it and
// the hub refuses it.
import { type Browser, chromium } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { HubClient } from "../src/hub/device/client";
import type { HubConfig } from "../src/hub/device/config";
import { relayedCall } from "../src/hub/device/relayed-call";
import { type Transport, fetchTransport, hostTransport } from "../src/hub/device/transport";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeHubRegistration } from "../src/pos/sync/office-hub";
import { OfficeWaiters } from "../src/pos/sync/office-waiters";
import { Staff } from "../src/pos/staff/staff";
import { CHROMIUM } from "./chromium";
import { BRANCH, SHOP } from "./hub-fixture";
import { officeEnvironment, setUpShop, startKeyedServer, callOutcome } from "./office-server";
import { openTill } from "./till-fixture";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

describe.skipIf(!env)("a waiter's device through the back office", () => {
  it("is held until the till assigns it to its staff, then orders in that member's name, and is refused once removed", async () => {
    const { db, server } = await startKeyedServer(env!, cleanups);
    const { owner, email, password, branchId, codes } = await setUpShop(server, 1);
    const browser: Browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    cleanups.push(() => browser.close());

    // The manager adds the waiter's device in the office pages.
    const office = await (await browser.newContext()).newPage();
    office.on("dialog", (dialog) => void dialog.accept());
    await office.goto(`${server.origin}/office/`);
    await office.getByLabel("Email").fill(email);
    await office.getByLabel("Password").fill(password);
    await office.keyboard.press("Enter");
    await office.getByRole("button", { name: "Devices" }).click();
    await office.locator('select[name="deviceKind"]').selectOption("waiter");
    await office.locator('input[name="deviceName"]').fill("Ann's phone");
    await office.getByRole("button", { name: "Add device" }).click();
    const shownCode = office.locator(".office-code-line .office-code");
    await shownCode.waitFor({ timeout: 20_000 });
    const code = (await shownCode.textContent())!;
    const listed = await owner.get<{ devices: { id: string; kind: string }[] }>(`/api/v1/branches/${branchId}/devices`);
    expect(listed.devices.map((d) => d.kind)).toEqual(["waiter"]);
    const deviceId = listed.devices[0].id;

    // The till, enrolled, with its own staff: Olga (owner) and Ann (cashier).
    let client: OfficeClient | null = null;
    let send: Transport = fetchTransport();
    let waiters: OfficeWaiters | null = null;
    const registration = new OfficeHubRegistration(
      { link: async () => (client ? client.link() : null) },
      (url, request) => send(url, request),
      { url: null, transport: fetchTransport() },
      undefined,
      { keep: (s, b, l) => waiters!.keep(s, b, l) },
    );
    const till = openTill({ addresses: () => Promise.resolve(["127.0.0.1"]), server: registration, morePeers: (s, b) => waiters!.peers(s, b) });
    cleanups.push(() => till.close());
    waiters = new OfficeWaiters(till.store);
    const staff = new Staff(till.store, { iterations: 1 });
    const olga = await staff.add("Olga", "1111", "owner", null);
    const ann = await staff.add("Ann", "2222", "cashier", olga);
    const orders: unknown[] = [];
    till.hub.registry.register("createTicket", (args, caller) => {
      orders.push({ args, user: caller.user, device: caller.device, name: caller.name, perms: caller.perms });
      return { cid: `t-${String(args[0])}` };
    });
    till.hub.registry.register("voidTicket", (args) => {
      orders.push({ voided: args });
      return null;
    });
    client = new OfficeClient(till.host, 10_000);
    send = hostTransport(till.host);
    await client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    await registration.refresh();
    till.context.link = true;
    await till.hub.start();
    await till.hub.register(true);
    expect(till.errors).toEqual([]);
    const status = till.hub.status!;

    // The device pairs on the back office's page and lands on the hub's waiter page.
    const phone = await (await browser.newContext()).newPage();
    const pageErrors: string[] = [];
    phone.on("pageerror", (e) => pageErrors.push(e.message));
    await phone.goto(`${server.origin}/devices/pair/`);
    await phone.locator('input[name="code"]').fill(code);
    await phone.getByRole("button", { name: "Pair" }).click();
    await phone.waitForURL(new RegExp(`^http://127\\.0\\.0\\.1:${status.pages_port}/floor/\\?`), { timeout: 60_000 });
    expect(new URL(phone.url()).hash).toBe("");
    await phone.waitForSelector('[data-link="connected"]', { timeout: 30_000 });
    const kept = await phone.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith("vokar_lan_hub:"));
      return key ? localStorage.getItem(key) : null;
    });
    const config = JSON.parse(kept!) as HubConfig;
    expect(config).toMatchObject({ device_id: deviceId, addresses: ["127.0.0.1"], port: status.port, hub_device_id: status.hub_id });
    expect(config.key).toBeUndefined();
    expect(config.board_key).toBeUndefined();
    expect(typeof config.device_key).toBe("string");
    const actor = config.device_user!;
    expect(Number.isSafeInteger(actor)).toBe(true);

    // The till learnt of the device at its registration and holds it: refused.
    await till.hub.register(true);
    expect((await waiters.list(SHOP, BRANCH)).map((w) => [w.device, w.name, w.staff])).toEqual([[deviceId, "Ann's phone", null]]);
    const device = new HubClient({ config, deviceId: config.device_id!, transport: fetchTransport() });
    expect(await callOutcome(relayedCall(device, { fn: "createTicket", args: ["1"], actor, retryDelayMs: 50 }))).toBe("auth");

    // Only a manager assigns it; assigned to Ann, it orders in her name
    // with what a cashier may do on this till.
    await expect(waiters.assign(SHOP, BRANCH, deviceId, ann.id, ann)).rejects.toThrow("Only a manager assigns a waiter's device.");
    await waiters.assign(SHOP, BRANCH, deviceId, ann.id, olga);
    await till.hub.peersChanged();
    expect(await relayedCall(device, { fn: "createTicket", args: ["4"], actor })).toEqual({ cid: "t-4" });
    expect(orders).toEqual([{ args: ["4"], user: actor, device: deviceId, name: "Ann", perms: ["restaurant.order_manage"] }]);
    // A cashier may not void from the device: the till's own rule.
    expect(await callOutcome(relayedCall(device, { fn: "voidTicket", args: ["t-4"], actor }))).toBe("forbidden");

    // Removed in the office pages: the till's next registration drops it, the hub refuses it.
    await office.getByRole("button", { name: "Devices" }).click();
    await office.getByRole("button", { name: "Remove Ann's phone" }).click();
    await expect.poll(() => db.value(`SELECT revoked_at IS NOT NULL FROM branch_devices WHERE id = '${deviceId}'`)).toBe("t");
    await till.hub.register(true);
    expect(await waiters.list(SHOP, BRANCH)).toEqual([]);
    expect(await callOutcome(relayedCall(device, { fn: "createTicket", args: ["5"], actor, retryDelayMs: 50 }))).toBe("auth");
    expect(orders).toHaveLength(1);
    expect(till.errors).toEqual([]);
    expect(pageErrors).toEqual([]);
  }, 180_000);
});
