// The till's side of stock with the real back office (vokarstand-server on a
// real PostgreSQL) and headless hosts: a delivery received at till 1 while
// the back office is away, sales on two tills, a count entered on a
// tablet; after sync the levels, the ledger and the sales report agree
// with SQL over the raw tables. Then till 2's own page in chromium, after
// its next pull, shows the product sold to zero as "0 left" and asks
// before selling one more (screenshots, axe-core).
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { officeStatus } from "../src/pos/sync/office-sync";
import { OWNED_REFUSAL } from "../src/pos/catalogue/catalogue-owner";
import { enterCount, purchaseOrders, receiveDelivery, tillStock } from "../src/pos/stock/till-stock-store";
import { SqliteLocalStore } from "../src/store";
import { startChromium } from "./chromium";
import { checkOfficePage } from "./office-check";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";
import { type TillProduct, officeTill, sellByCard } from "./office-till";
import { pageJs, signInAsOwner } from "./pos-staff";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
const till = (name: string) => officeTill(name, cleanups, 5_000);
const sell = (store: SqliteLocalStore, shopId: string, tag: string, products: TillProduct[]) => sellByCard(store, shopId, tag, products, tag);
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

const BEANS = { id: "p-beans", name: "Grains 1 kg", price: "18.00", taxRate: "5.5" };
const MILK = { id: "p-milk", name: "Lait", price: "1.50", taxRate: "5.5" };
const CAFE = { id: "p-cafe", name: "Café crème", price: "3.20", taxRate: "10" };

const times = <T,>(n: number, item: T): T[] => Array.from({ length: n }, () => item);

describe.skipIf(!env)("the till's stock with the back office", () => {
  it("books a delivery received offline, two tills' sales and a tablet's count, and shows 0 left on till 2 after its next pull", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const shop = await setUpShop(server, 3);
    const { owner, branchId, shopId } = shop;
    await owner.put("/api/v1/catalogue", {
      products: [
        { id: BEANS.id, name: BEANS.name, trackStock: true, unit: "pcs" },
        { id: MILK.id, name: MILK.name, trackStock: true, unit: "pcs" },
        { id: CAFE.id, name: CAFE.name },
      ],
    });
    await owner.put(`/api/v1/shops/${shopId}/prices`, { prices: [BEANS, MILK, CAFE].map((p) => ({ productId: p.id, price: p.price })) });
    const supplier = await owner.post<{ id: string }>("/api/v1/suppliers", { name: "Brûlerie du Port" });
    const order = await owner.post<{ id: string }>("/api/v1/purchase-orders", {
      supplierId: supplier.id,
      branchId,
      lines: [
        { productId: BEANS.id, quantity: "12", cost: "8.00" },
        { productId: MILK.id, quantity: "6", cost: "1.00" },
      ],
    });

    const t1 = till("till-1");
    const t2 = till("till-2");
    const tablet = till("tablet");
    await t1.client.enrol(server.origin, shop.codes[0], "Counter", new Date().toISOString());
    await t2.client.enrol(server.origin, shop.codes[1], "Terrace", new Date().toISOString());
    await tablet.client.enrol(server.origin, shop.codes[2], "Tablet", new Date().toISOString());
    expect(await t1.sender.round()).toMatchObject({ kind: "done" });
    expect(Object.fromEntries(await tillStock(t1.store))).toEqual({ [BEANS.id]: "0", [MILK.id]: "0" });

    // The back office goes away; till 1 receives the delivery of the order
    // it last pulled, and sells.
    await server.kill();
    const [po] = await purchaseOrders(t1.store);
    expect(po).toMatchObject({ id: order.id, number: 1, supplierName: "Brûlerie du Port" });
    await receiveDelivery(t1.store, shopId, { purchaseOrderId: po.id, lines: po.lines.map((l) => ({ productId: l.productId, quantity: l.open })), by: "T1" }, new Date().toISOString());
    await sell(t1.store, shopId, "T1", [BEANS, BEANS, BEANS, CAFE]);
    expect(Object.fromEntries(await tillStock(t1.store))).toEqual({ [BEANS.id]: "9", [MILK.id]: "6" });
    expect(await t1.sender.round()).toMatchObject({ kind: "unreachable", sent: 0 });

    // It comes back: everything arrives once, even sent twice.
    await server.start();
    expect(await t1.sender.round()).toMatchObject({ kind: "done", sent: 5, failed: 0 });
    await t1.store.transact(async (tx) => {
      for (const e of await tx.query("syncQueue", { index: "seq", range: { gte: 0 } })) tx.patch("syncQueue", String(e.id), { status: "pending" });
    });
    expect(await t1.sender.round()).toMatchObject({ kind: "done", sent: 5, failed: 0 });
    await sell(t2.store, shopId, "T2", [BEANS, BEANS, MILK, CAFE]);
    expect(await t2.sender.round()).toMatchObject({ kind: "done", sent: 4 });
    // The tablet counts the milk: 4 where 5 were expected.
    expect(await tablet.sender.round()).toMatchObject({ kind: "done" });
    await enterCount(tablet.store, shopId, { lines: [{ productId: MILK.id, counted: "4" }], by: "Olga" }, new Date().toISOString());
    expect(await tablet.sender.round()).toMatchObject({ kind: "done", sent: 1, failed: 0 });

    // The levels, the ledger and the sales, by the API and by SQL.
    const stock = `/api/v1/branches/${branchId}/stock`;
    const levels = await owner.get<{ stock: { productId: string; level: string }[] }>(stock);
    expect(levels.stock.map((s) => [s.productId, s.level])).toEqual([
      [BEANS.id, "7"],
      [MILK.id, "4"],
    ]);
    const bySql = (product: string) =>
      db.value(
        `SELECT trim_scale(coalesce((SELECT sum(quantity) FROM stock_movements WHERE branch_id = '${branchId}' AND product_id = '${product}'), 0) - (SELECT coalesce(sum(l.quantity), 0) FROM order_lines l JOIN orders o ON o.id = l.order_id WHERE o.branch_id = '${branchId}' AND l.product_id = '${product}'))`,
      );
    expect([bySql(BEANS.id), bySql(MILK.id)]).toEqual(["7", "4"]);
    const ledger = await owner.get<{ movements: { kind: string; quantity: string; balance: string; counted: string | null; expected: string | null; note: string }[] }>(`${stock}/ledger?product=${MILK.id}`);
    expect(ledger.movements.map((m) => `${m.kind} ${m.quantity} ${m.balance}`)).toEqual(["receipt 6 6", "sale -1 5", "count -1 4"]);
    expect(ledger.movements[2]).toMatchObject({ counted: "4", expected: "5", note: "Counted at the till by Olga" });
    expect(db.value("SELECT string_agg(kind || ':' || product_id || ':' || trim_scale(quantity), ',' ORDER BY kind, product_id) FROM stock_movements")).toBe(
      "count:p-milk:-1,receipt:p-beans:12,receipt:p-milk:6",
    );
    expect(db.value(`SELECT string_agg(trim_scale(quantity)::text, ',' ORDER BY product_id) FROM purchase_order_lines WHERE order_id = '${order.id}'`)).toBe("12,6");
    expect((await owner.get<{ status: string }>(`/api/v1/purchase-orders/${order.id}`)).status).toBe("received");
    const today = new Intl.DateTimeFormat("en-CA", { timeZone: "Europe/Paris" }).format(new Date());
    const report = await owner.get<{ period: { rows: { key: string; orders: number; quantity: string; sales: string }[] } }>(`/api/v1/reports/sales?by=product&from=${today}&to=${today}&compare=0`);
    const sqlRows = db
      .value("SELECT string_agg(product_id || ' ' || n || ' ' || q || ' ' || s, ',' ORDER BY product_id) FROM (SELECT l.product_id, count(DISTINCT o.id) AS n, trim_scale(sum(l.quantity)) AS q, sum(l.amount - l.discount) AS s FROM order_lines l JOIN orders o ON o.id = l.order_id GROUP BY l.product_id) x")
      .split(",");
    expect(report.period.rows.map((r) => `${r.key} ${r.orders} ${r.quantity} ${r.sales}`).sort()).toEqual(sqlRows);
    expect(sqlRows).toEqual(["p-beans 5 5 90.00", "p-cafe 2 2 6.40", "p-milk 1 1 1.50"]);

    // Till 1 sells the beans to zero.
    await sell(t1.store, shopId, "T1", times(7, BEANS));
    expect(await t1.sender.round()).toMatchObject({ kind: "done", sent: 7 });
    expect(bySql(BEANS.id)).toBe("0");
    // More beans are ordered, to be received at till 2.
    const second = await owner.post<{ id: string }>("/api/v1/purchase-orders", { supplierId: supplier.id, branchId, lines: [{ productId: BEANS.id, quantity: "5", cost: "9.00" }] });

    // Till 2's own page pulls at its start: the beans show 0 left, the milk
    // 4, the café crème (no stock kept) nothing.
    const chromium = await startChromium();
    cleanups.push(() => chromium.close());
    const page: Page = await chromium.open("/", t2.host);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => document.body.dataset.ready === "true");
    await signInAsOwner(pageJs(page));
    const button = (name: string) => page.locator(".product-grid button.product", { hasText: name });
    await expect.poll(() => button(BEANS.name).locator(".product-left").textContent(), { timeout: 20_000 }).toBe("0 left");
    expect(await button(MILK.name).locator(".product-left").textContent()).toBe("4 left");
    expect(await button(CAFE.name).locator(".product-left").isHidden()).toBe(true);
    expect(await button(BEANS.name).getAttribute("aria-label")).toBe("Grains 1 kg, 18.00, 0 left");
    await checkOfficePage(page, "till-stock-left");

    // One more beans asks first; declined, nothing is sold; the milk sells
    // on without a question while more than one is left.
    const asked: string[] = [];
    page.once("dialog", (d) => {
      asked.push(d.message());
      void d.dismiss();
    });
    await button(BEANS.name).click();
    await expect.poll(() => asked).toEqual(["There is no Grains 1 kg left in stock by this till's count. Sell one anyway?"]);
    expect(await page.locator(".cart-line").count()).toBe(0);
    await button(MILK.name).click();
    await expect.poll(() => page.locator(".cart-line").count()).toBe(1);
    page.once("dialog", (d) => {
      asked.push(d.message());
      void d.accept();
    });
    for (let i = 0; i < 3; i++) await button(MILK.name).click();
    await expect.poll(() => asked.length).toBe(2);
    expect(asked[1]).toBe("This is the last Lait in stock. Sell it?");
    await expect.poll(() => page.locator(".cart-line .qty").inputValue()).toBe("4");
    await page.getByRole("button", { name: "Clear sale" }).click().catch(() => undefined);

    // Settings: the catalogue is the back office's, and local edits are refused.
    page.on("dialog", (d) => void d.accept());
    await page.getByRole("button", { name: /^Settings/ }).click();
    await expect.poll(() => page.locator("#catalogue-owner").textContent()).toMatch(/^catalogue from the back office, updated \d\d:\d\d( [AP]M)?$/);
    await page.locator("#product-name").fill("Thé vert");
    await page.locator("#product-price").fill("2.50");
    await page.getByRole("button", { name: "Save product" }).click();
    await expect.poll(() => page.locator("#product-editor .settings-status").textContent()).toBe(OWNED_REFUSAL);
    expect(await button("Thé vert").count()).toBe(0);

    // The second delivery received and a count entered on till 2's page,
    // sent by its own sender.
    await page.locator('select[name="purchase-order"]').selectOption(second.id);
    await page.getByLabel("Received Grains 1 kg (5 to come)").fill("5");
    await page.getByLabel("Counted Lait").fill("beaucoup");
    await page.getByRole("button", { name: "Book count" }).click();
    await expect.poll(() => page.locator(".stock-status").textContent()).toBe('Lait: "beaucoup" is not a quantity: write a number like 12 or 2.5.');
    await page.getByLabel("Counted Lait").fill("3");
    await page.getByRole("button", { name: "Book count" }).click();
    await expect.poll(() => page.locator(".stock-status").textContent()).toBe("The count of 1 product is recorded on this till; it goes to the back office with the sales.");
    await page.getByRole("button", { name: "Receive delivery" }).click();
    await expect.poll(() => page.locator(".stock-status").textContent()).toBe("The delivery is recorded on this till; it goes to the back office with the sales.");
    await checkOfficePage(page, "till-stock-settings");
    await expect.poll(() => db.value("SELECT count(*) FROM till_stock_writes"), { timeout: 20_000 }).toBe("4");
    expect((await owner.get<{ status: string }>(`/api/v1/purchase-orders/${second.id}`)).status).toBe("received");
    const milk = await owner.get<{ level: string; movements: { kind: string; counted: string | null; note: string }[] }>(`${stock}/ledger?product=${MILK.id}`);
    expect(milk.level).toBe("3");
    expect(milk.movements.at(-1)).toMatchObject({ kind: "count", counted: "3", note: "Counted at the till by Olga" });
    expect([bySql(BEANS.id), bySql(MILK.id)]).toEqual(["5", "3"]);
    await page.getByRole("button", { name: /^Sell/ }).click();
    await expect.poll(() => button(BEANS.name).locator(".product-left").textContent()).toBe("5 left");
    expect(await button(MILK.name).locator(".product-left").textContent()).toBe("3 left");
  }, 180_000);

  it("keeps its own rounds going after a nudge, and sends what was queued while a round ran", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const shop = await setUpShop(server, 1);
    const t = till("till-1");
    await t.client.enrol(server.origin, shop.codes[0], "Counter", new Date().toISOString());
    t.sender.start(3_000);
    cleanups.push(() => t.sender.stop());
    // Its first round is over: it waits for its next one.
    await expect.poll(async () => (await officeStatus(t.store))?.lastContactAt ?? null, { timeout: 20_000 }).not.toBeNull();
    // A sale, nudged: it goes at once.
    await sell(t.store, shop.shopId, "T1", [CAFE]);
    t.sender.nudge();
    await expect.poll(() => db.value("SELECT count(*) FROM orders"), { timeout: 20_000 }).toBe("1");
    // Sales nudged one after the other, some while a round runs.
    for (let i = 0; i < 5; i++) {
      await sell(t.store, shop.shopId, "T1", [CAFE]);
      t.sender.nudge();
    }
    await expect.poll(() => db.value("SELECT count(*) FROM orders"), { timeout: 20_000 }).toBe("6");
    // Then a sale never nudged: the sender's own rounds, going on after
    // the nudges, take it.
    await sell(t.store, shop.shopId, "T1", [CAFE]);
    await expect.poll(() => db.value("SELECT count(*) FROM orders"), { timeout: 20_000 }).toBe("7");
  }, 60_000);
});
