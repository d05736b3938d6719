// Stock end to end with the real back office: a delivery received, sales on two
// tills (headless hosts with their senders), a count; after sync the
// levels, the ledger and the day's sales are right, by the API and by SQL
// over the raw tables. Then the stock pages in chromium: the list, a
// product's ledger, an adjustment, a count sheet and the rest of the
// delivery received from its purchase order, each passing axe-core.
import { type Browser, chromium } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { SqliteLocalStore } from "../src/store";
import { CHROMIUM } from "./chromium";
import { checkOfficePage } from "./office-check";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";
import { type TillProduct, officeTill, sellByCard } from "./office-till";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
const till = (name: string) => officeTill(name, cleanups);
const sell = (store: SqliteLocalStore, shopId: string, tag: string, products: TillProduct[]) => sellByCard(store, shopId, tag, products, tag === "T1" ? "Léa" : "Marc");
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

const BEANS = { id: "p-beans", name: "Grains 1 kg", price: "18.00", taxRate: "5.5" };
const CAFE = { id: "p-cafe", name: "Café crème", price: "3.20", taxRate: "10" };

describe.skipIf(!env)("stock with the back office", () => {
  it("counts the sales of two tills and a count into the levels, the ledger and the day's sales, and shows them", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const shop = await setUpShop(server, 2);
    const { owner, branchId } = shop;
    await owner.put("/api/v1/catalogue", {
      products: [
        { id: BEANS.id, name: BEANS.name, trackStock: true, unit: "pcs" },
        { id: "p-milk", name: "Lait", trackStock: true, unit: "pcs" },
        { id: CAFE.id, name: CAFE.name },
      ],
    });
    const stock = `/api/v1/branches/${branchId}/stock`;
    // A delivery of 20 of the 30 bags ordered.
    const supplier = await owner.post<{ id: string }>("/api/v1/suppliers", { name: "Brûlerie du Port" });
    const order = await owner.post<{ id: string }>("/api/v1/purchase-orders", { supplierId: supplier.id, branchId, lines: [{ productId: BEANS.id, quantity: "30", cost: "8.00" }] });
    const received = await owner.post<{ status: string }>(`/api/v1/purchase-orders/${order.id}/receipts`, { lines: [{ productId: BEANS.id, quantity: "20" }] });
    expect(received.status).toBe("partial");
    await owner.put(`${stock}/low-levels`, { levels: [{ productId: BEANS.id, level: "15" }, { productId: "p-milk", level: "2" }] });

    // Two tills, each enrolled, selling offline, then sending.
    const t1 = till("till-1");
    const t2 = till("till-2");
    await t1.client.enrol(server.origin, shop.codes[0], "Counter", new Date().toISOString());
    await t2.client.enrol(server.origin, shop.codes[1], "Terrace", new Date().toISOString());
    await sell(t1.store, shop.shopId, "T1", [BEANS, BEANS, BEANS, CAFE]);
    await sell(t2.store, shop.shopId, "T2", [BEANS, BEANS, CAFE, CAFE]);
    expect(await t1.sender.round()).toMatchObject({ kind: "done", sent: 4 });
    expect(await t2.sender.round()).toMatchObject({ kind: "done", sent: 4 });

    // 20 in, 5 sold; café crème keeps no stock.
    const levels = await owner.get<{ stock: { productId: string; level: string; below: boolean }[] }>(stock);
    expect(levels.stock.map((s) => [s.productId, s.level, s.below])).toEqual([
      [BEANS.id, "15", false],
      ["p-milk", "0", true],
    ]);
    // The count finds 14: one movement of -1, by the owner.
    const counted = await owner.post<{ lines: { difference: string; expected: string }[] }>(`${stock}/counts`, { lines: [{ productId: BEANS.id, counted: "14" }] });
    expect(counted.lines).toEqual([{ productId: BEANS.id, counted: "14", expected: "15", difference: "-1" }]);

    const ledger = await owner.get<{ level: string; movements: { kind: string; quantity: string; balance: string; cashier: string | null; by: string | null }[] }>(`${stock}/ledger?product=${BEANS.id}`);
    expect(ledger.level).toBe("14");
    expect(ledger.movements.map((m) => `${m.kind} ${m.quantity} ${m.balance}`)).toEqual(["receipt 20 20", "sale -1 19", "sale -1 18", "sale -1 17", "sale -1 16", "sale -1 15", "count -1 14"]);
    expect(ledger.movements.filter((m) => m.kind === "sale").map((m) => m.cashier).sort()).toEqual(["Léa", "Léa", "Léa", "Marc", "Marc"]);
    expect(ledger.movements.at(-1)!.by).toBe(shop.email);
    // The same level straight from the tables the tills and the office wrote.
    expect(
      db.value(
        `SELECT trim_scale((SELECT sum(quantity) FROM stock_movements WHERE product_id = 'p-beans') - (SELECT sum(l.quantity) FROM order_lines l JOIN orders o ON o.id = l.order_id WHERE o.branch_id = '${branchId}' AND l.product_id = 'p-beans'))`,
      ),
    ).toBe("14");
    expect(db.value("SELECT count(DISTINCT register_id) || ' ' || count(*) || ' ' || sum(total) FROM orders")).toBe("2 8 99.60");
    // The shop's day (Europe/Paris) holds the eight sales.
    const parisDay = new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Paris" }).format(new Date());
    const day = await owner.get<{ shops: { orders: number; total: string }[] }>(`/api/v1/sales/day?date=${parisDay}`);
    expect(day.shops[0]).toMatchObject({ orders: 8, total: "99.60" });

    // The pages.
    const browser: Browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    cleanups.push(() => browser.close());
    const page = await (await browser.newContext({ locale: "fr-FR", timezoneId: "Europe/Paris" })).newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${server.origin}/office/`);
    await page.getByLabel("Email").fill(shop.email);
    await page.getByLabel("Password").fill(shop.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Stock" }).click();
    const rows = page.locator(".office-table").first().locator("tbody tr");
    await expect.poll(() => rows.allTextContents()).toEqual(["Grains 1 kg14 pcs15Below its level", "Lait0 pcs2Below its level"]);
    await checkOfficePage(page, "stock");

    await page.getByRole("button", { name: "Ledger of Grains 1 kg" }).click();
    await expect.poll(() => page.locator(".office-ledger h2").textContent()).toBe("Ledger of Grains 1 kg: 14 in stock");
    expect(await page.locator(".office-ledger tbody tr").count()).toBe(7);
    expect(await page.locator(".office-ledger tbody tr").last().textContent()).toContain("Stock count-114");
    await checkOfficePage(page, "stock-ledger");

    // Two broken bags, booked from the page.
    await page.locator('select[name="product"]').selectOption(BEANS.id);
    await page.getByLabel("Quantity (+ in, − out)").fill("-2");
    await page.locator('select[name="reason"]').selectOption("breakage");
    await page.getByRole("button", { name: "Book adjustment" }).click();
    await expect.poll(() => page.locator("#office-notice").textContent()).toBe("The adjustment is booked.");
    await expect.poll(() => rows.first().textContent()).toBe("Grains 1 kg12 pcs15Below its level");

    // The count sheet: a wrong entry is named, then milk is counted.
    await page.getByLabel("Counted Lait").fill("beaucoup");
    await page.getByRole("button", { name: "Book count" }).click();
    await expect.poll(() => page.locator("#office-notice").textContent()).toBe('Lait: "beaucoup" is not a quantity: write a number like 12 or 2.5.');
    await page.getByLabel("Counted Lait").fill("6");
    await page.getByRole("button", { name: "Book count" }).click();
    await expect.poll(() => page.locator("#office-notice").textContent()).toBe("The count of 1 product is booked.");
    await expect.poll(() => rows.allTextContents()).toEqual(["Grains 1 kg12 pcs15Below its level", "Lait6 pcs2"]);
    await checkOfficePage(page, "stock-count");

    // The rest of the delivery, received from the purchase order's page.
    await page.getByRole("button", { name: "Purchases" }).click();
    await page.getByRole("button", { name: "Open purchase order 1" }).click();
    await expect.poll(() => page.locator(".office-purchase caption").textContent()).toBe("Purchase order 1 to Brûlerie du Port, for Centre: partly received");
    expect(await page.locator(".office-purchase tbody tr").first().textContent()).toBe("Grains 1 kg308,00\u00a0€20010");
    await checkOfficePage(page, "purchase-order");
    await page.getByLabel("Received Grains 1 kg").fill("10");
    await page.getByRole("button", { name: "Book delivery" }).click();
    await expect.poll(() => page.locator("#office-notice").textContent()).toBe("The delivery is booked: purchase order 1 is received.");
    await expect.poll(() => page.locator(".office-purchase tbody tr").first().textContent()).toBe("Grains 1 kg308,00\u00a0€3000");
    expect(await page.getByRole("link", { name: "Download as CSV" }).getAttribute("href")).toBe(`/api/v1/purchase-orders/${order.id}/csv`);
    await checkOfficePage(page, "purchase-received");
    expect(db.value("SELECT string_agg(kind || ':' || reason || ':' || trim_scale(quantity), ',' ORDER BY created_at) FROM stock_movements")).toBe("receipt::20,count::-1,adjustment:breakage:-2,count::6,receipt::10");
    expect((await owner.get<{ level: string }>(`${stock}/ledger?product=${BEANS.id}`)).level).toBe("22");
  }, 120_000);

  it("draws the reports of the tills' sales as charts and tables, each with its CSV", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const shop = await setUpShop(server, 2);
    await shop.owner.put("/api/v1/catalogue", {
      categories: [{ id: "c-drinks", name: "Boissons" }, { id: "c-beans", name: "Grains" }],
      products: [{ id: BEANS.id, name: BEANS.name, categoryId: "c-beans", trackStock: true }, { id: CAFE.id, name: CAFE.name, categoryId: "c-drinks" }],
    });
    const t1 = till("till-1");
    const t2 = till("till-2");
    await t1.client.enrol(server.origin, shop.codes[0], "Counter", new Date().toISOString());
    await t2.client.enrol(server.origin, shop.codes[1], "Terrace", new Date().toISOString());
    await sell(t1.store, shop.shopId, "T1", [BEANS, CAFE, CAFE]);
    await sell(t2.store, shop.shopId, "T2", [CAFE]);
    await t1.sender.round();
    await t2.sender.round();

    const browser: Browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    cleanups.push(() => browser.close());
    const page = await (await browser.newContext({ locale: "fr-FR", timezoneId: "Europe/Paris" })).newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${server.origin}/office/`);
    await page.getByLabel("Email").fill(shop.email);
    await page.getByLabel("Password").fill(shop.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Reports" }).click();
    await page.locator(".office-summary").waitFor();
    expect(await page.locator(".office-summary").textContent()).toMatch(/^Sales 27,60\u00a0€ in 4 orders/);
    // Three charts, each drawn (not a blank canvas).
    const drawn = await page.evaluate(() =>
      [...document.querySelectorAll("canvas")].map((c) => {
        const blank = document.createElement("canvas");
        blank.width = c.width;
        blank.height = c.height;
        return c.toDataURL() !== blank.toDataURL();
      }),
    );
    expect(drawn).toEqual([true, true, true]);
    const categories = page.getByRole("table", { name: "Sales by category, with the cost of what was sold" });
    expect(await categories.locator("tbody tr").allTextContents()).toEqual(["Grains1118,00\u00a0€17,06\u00a0€0,00\u00a0€17,06\u00a0€0,00\u00a0€", "Boissons339,60\u00a0€8,73\u00a0€0,00\u00a0€8,73\u00a0€0,00\u00a0€"]);
    await checkOfficePage(page, "reports");
    // The CSV of a report, fetched as the link does.
    const href = await page.getByRole("link", { name: "Sales by category as CSV" }).getAttribute("href");
    const csv = await page.evaluate(async (h) => (await fetch(h!)).text(), href);
    expect(csv.split("\r\n")[0]).toBe("key,label,orders,quantity,sales,net,cost,margin,previous_sales");
    expect(csv).toContain("\r\nc-beans,Grains,1,1,18.00,17.06,0.00,17.06,\r\n");
  }, 120_000);
});
