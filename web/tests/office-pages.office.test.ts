// The back office pages in chromium, served by the real vokarstand-server:
// a manager signs in, makes a till's one-time enrolment code, the till
// (headless host) enrols with it and sells, and the orders list shows that
// sale; every page passes axe-core's WCAG 2.2 A/AA rules and keeps its
// controls at least 44 x 44 px. Screenshots go to <build>/test-artifacts/office.
import { type Browser, type Page, chromium } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { addProduct, emptyCart } from "../src/pos/shared/cart";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeSender } from "../src/pos/sync/office-sync";
import { completeSale } from "../src/pos/shared/order";
import { addTender, newPayment } from "../src/pos/shared/payment";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { MemoryStorage } from "./browser/store-cases";
import { CHROMIUM } from "./chromium";
import { checkOfficePage } from "./office-check";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";

const env = officeEnvironment();

describe.skipIf(!env)("the back office pages", () => {
  let db: OfficeDatabase;
  let server: OfficeServer;
  let browser: Browser;
  let page: Page;
  let host: NodeHost;
  let shop: Awaited<ReturnType<typeof setUpShop>>;

  beforeAll(async () => {
    db = new OfficeDatabase(env!.pgDir);
    server = new OfficeServer(env!.server, db, await freePort());
    await server.start();
    shop = await setUpShop(server, 1);
    host = new NodeHost();
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    page = await (await browser.newContext({ locale: "fr-FR", timezoneId: "Europe/Paris" })).newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.close();
    await server?.kill();
    db?.drop();
  });

  const check = (name: string) => checkOfficePage(page, name);

  it("signs in, hands out an enrolment code, and lists the sale of the till that used it", async () => {
    await page.goto(`${server.origin}/`);
    await page.waitForSelector("form.office-form");
    expect(page.url()).toBe(`${server.origin}/office/`);
    await check("sign-in");

    // A wrong password is refused with the server's sentence.
    await page.getByLabel("Email").fill(shop.email);
    await page.getByLabel("Password").fill("wrong password");
    await page.getByRole("button", { name: "Sign in" }).click();
    await expect.poll(() => page.locator("#office-notice").textContent()).toBe("The email or password is wrong.");
    await page.getByLabel("Password").fill(shop.password);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "New enrolment code for Till 1" }).waitFor();
    await check("shops");

    await page.getByRole("button", { name: "New enrolment code for Till 1" }).click();
    const code = (await page.locator(".office-code").textContent())!;
    expect(code).toMatch(/^[A-Z2-9]{8}$/);

    // The till enrols with the code from the page and sells.
    const bridge = hostOver(host);
    const store = new SqliteLocalStore(hostDriver(bridge), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
    const client = new OfficeClient(bridge);
    const link = await client.enrol(server.origin, code, "Counter", new Date().toISOString());
    const now = new Date().toISOString();
    const cart = addProduct(emptyCart(`sale:${shop.shopId}:T1`, shop.shopId, now), { id: "p-cafe", name: "Café crème", price: "3.20", taxRate: "10" }, "l1", now);
    const paid = addTender(newPayment("3.20"), "cash", "5.00");
    if (!paid.ok) throw new Error(paid.sentence);
    await completeSale(store, cart, paid.payment, { shopId: shop.shopId, branchId: null, tag: link.enrolment.tag, sessionKey: null, cashier: null }, { inclusive: true }, now);
    const sender = new OfficeSender({ store, client, now: () => new Date().toISOString(), nowMs: () => Date.now(), random: Math.random, owner: "test" });
    expect(await sender.round()).toMatchObject({ kind: "done", sent: 1 });

    await page.getByRole("button", { name: "Orders" }).click();
    const row = page.locator(".office-table tbody tr").first();
    await expect.poll(() => row.textContent()).toContain("3,20\u00a0€");
    await check("orders");
    await row.getByRole("button").click();
    await expect.poll(() => page.locator(".office-order").textContent()).toContain("Café crème");
    await check("order");

    await page.getByRole("button", { name: "Devices" }).click();
    await page.getByRole("button", { name: "Revoke Counter" }).waitFor();
    await check("devices");

    await page.getByRole("button", { name: "Day's sales" }).click();
    await expect.poll(() => page.locator(".office-table tbody").textContent()).toContain("Café Léa");
    await check("sales");

    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in" }).waitFor();
  });

  it("keeps the page chosen while the one before it still loads", async () => {
    await page.getByLabel("Email").fill(shop.email);
    await page.getByLabel("Password").fill(shop.password);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Devices" }).waitFor();
    // The shops page waits for the journal check; Devices is chosen meanwhile.
    await page.route(/\/api\/v1\/journal\/check/, async (route) => {
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    const asked = page.waitForRequest((r) => r.url().includes("/api/v1/journal/check"));
    const checked = page.waitForResponse((r) => r.url().includes("/api/v1/journal/check"));
    await page.getByRole("button", { name: "Shops and tills" }).click();
    await asked;
    await page.getByRole("button", { name: "Devices" }).click();
    await checked;
    await page.waitForTimeout(300);
    await page.unroute(/\/api\/v1\/journal\/check/);
    await expect.poll(async () => [await page.locator('select[name="deviceKind"]').count(), await page.locator(".office-journal").count()]).toEqual([1, 0]);
    expect(await page.locator("#office-title").textContent()).toBe("Devices");
  });
});
