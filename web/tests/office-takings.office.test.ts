// A till's shift end to end with the real back office: the till (headless
// host with its sender) opens a shift, sells in cash and by card, one sale
// with a line discount, voids its last sale, takes cash out and closes the
// shift with a count short of what it expected. After sync the page of
// shifts, refunds and discounts shows the Z report with its difference,
// the void and the discount by cashier, each table as the API's figures,
// passes axe-core, and its CSV holds the same shift. The till's fiscal
// journal went with it: the dashboard finds it intact, and names the entry
// once one is changed on the server.
import { type Browser, chromium } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { addProduct, emptyCart, updateLine } from "../src/pos/shared/cart";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeSender } from "../src/pos/sync/office-sync";
import { type TillIdentity, completeSale } from "../src/pos/shared/order";
import { addTender, newPayment } from "../src/pos/shared/payment";
import { voidLastSale } from "../src/pos/sales/refund";
import { Shift } from "../src/pos/shift/shift";
import { money } from "../src/office/format";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { MemoryStorage } from "./browser/store-cases";
import { CHROMIUM } from "./chromium";
import { checkOfficePage } from "./office-check";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

const BEANS = { id: "p-beans", name: "Grains 1 kg", price: "18.00", taxRate: "5.5" };
const CAFE = { id: "p-cafe", name: "Café crème", price: "3.20", taxRate: "10" };
const eur = (v: string) => money(v, "EUR", "fr-FR");

describe.skipIf(!env)("shifts, refunds and discounts in the back office", () => {
  it("shows a till's closed shift with its difference, its void and its discount, as synced", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const shop = await setUpShop(server, 1);

    const host = new NodeHost();
    cleanups.push(() => host.close());
    const bridge = hostOver(host);
    const store = new SqliteLocalStore(hostDriver(bridge), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
    const client = new OfficeClient(bridge, 10_000);
    const sender = new OfficeSender({ store, client, now: () => new Date().toISOString(), nowMs: () => Date.now(), random: () => 0.5, owner: "till-1" });
    const link = await client.enrol(server.origin, shop.codes[0], "Counter", new Date().toISOString());
    const tag = link.enrolment.tag;

    const shift = new Shift(store, () => shop.shopId);
    const session = await shift.open("100.00", tag);
    const till: TillIdentity = { shopId: shop.shopId, branchId: null, tag, sessionKey: session.key, cashier: "Léa" };
    const sell = async (p: typeof CAFE, method: "cash" | "card", discount: string | null) => {
      const now = new Date().toISOString();
      let cart = addProduct(emptyCart(`sale:${shop.shopId}:${tag}`, shop.shopId, now), p, "l1", now);
      if (discount) cart = updateLine(cart, "l1", { discount: { kind: "amount", value: discount } }, now);
      const due = discount ? (Number(p.price) - Number(discount)).toFixed(2) : p.price;
      const paid = addTender(newPayment(due), method, method === "cash" ? "5.00" : due);
      if (!paid.ok) throw new Error(paid.sentence);
      await completeSale(store, cart, paid.payment, till, { inclusive: true }, now);
    };
    await sell(CAFE, "cash", null);
    await sell(BEANS, "card", "0.50");
    await sell(CAFE, "card", null);
    await voidLastSale(store, till, "Wrong coffee", null, new Date().toISOString());
    await shift.move("out", "5.00", "Bank");
    const closed = await shift.close("98.00");
    expect(closed.session).toMatchObject({ expected: "98.20", difference: "-0.20", zNo: 1 });
    for (let round = 0; round < 5; round++) {
      const r = await sender.round();
      if (r.kind !== "done" || r.sent === 0) break;
    }
    expect(db.value("SELECT status || ':' || z_no || ':' || difference FROM register_sessions")).toBe("closed:1:-0.20");
    // shift.open, three sales, the void, the cash taken out, the Z report.
    expect(db.value("SELECT count(*) || ':' || max(seq) FROM fiscal_entries")).toBe("7:7");

    const browser: Browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    cleanups.push(() => browser.close());
    const page = await (await browser.newContext({ locale: "fr-FR", timezoneId: "Europe/Paris" })).newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${server.origin}/office/`);
    await page.getByLabel("Email").fill(shop.email);
    await page.getByLabel("Password").fill(shop.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    const journal = page.locator(".office-journal");
    await expect.poll(() => journal.textContent()).toBe("Tills' journalsThe journals of 1 till are intact: 7 entries checked.");
    await page.getByRole("button", { name: "Shifts and refunds" }).click();
    await page.locator(".office-summary").first().waitFor();

    const cells = async (name: string) => page.getByRole("table", { name }).locator("tbody tr").evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((c) => c.textContent)));
    const [shiftRow] = await cells("Shifts with their X or Z report");
    expect([shiftRow[0], shiftRow[1], ...shiftRow.slice(4)]).toEqual([
      "Café Léa · Till 1",
      "Z 1",
      "3",
      eur("23.90"),
      eur("3.20"),
      eur("0"),
      eur("5.00"),
      eur("98.20"),
      eur("98.00"),
      eur("-0.20"),
    ]);
    const refunds = await cells("Refunds and voids per day");
    expect(refunds).toHaveLength(1);
    expect(refunds[0].slice(1)).toEqual(["1", eur("-3.20"), "1", eur("-3.20")]);
    expect(await cells("Discounts by cashier")).toEqual([["Léa", "1", "1", eur("18.00"), eur("0.50"), eur("0.00"), eur("0.50"), eur("0")]]);
    await checkOfficePage(page, "takings");

    const href = await page.getByRole("link", { name: "Shifts as CSV" }).getAttribute("href");
    const csv = await page.evaluate(async (h) => (await fetch(h!)).text(), href);
    const lines = csv.split("\r\n");
    expect(lines[0]).toBe("key,shop,register,report,zNo,openedAt,closedAt,openingFloat,receipts,sales,cash,cashIn,cashOut,expected,counted,difference,previous_difference");
    expect(lines[1]).toMatch(/,Café Léa,Till 1,Z,1,.*,100\.00,3,23\.90,3\.20,0,5\.00,98\.20,98\.00,-0\.20,$/);
    expect(lines[2]).toMatch(/^total,/);

    // An entry changed on the server after it came: the dashboard says which.
    db.value(`UPDATE fiscal_entries SET body = replace(body, '"3.20"', '"0.20"') WHERE seq = 2`);
    await page.getByRole("button", { name: "Shops and tills" }).click();
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Tills' journalsCafé Léa · Till 1 (T1): the journal is broken at entry 2, which was changed after it was written.");
    await checkOfficePage(page, "journal-broken");
  }, 120_000);
});
