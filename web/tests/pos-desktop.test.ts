// The point-of-sale screens as shipped, in the real desktop shell on the
// two-monitor test display (tests/platform/shell/with_display.sh dual):
// a catalogue imported, three items sold with a discount, the app restarted
// mid-sale and the cart found again, cash paid, the receipt and the drawer
// pulse at the fake printer, the thank-you on the customer display, the
// order and its queue entry in the database; then a restaurant ticket fired
// to a kitchen screen in chromium through the till's hub and its bump back
// at the till, the ticket moved to another table (and so on the kitchen
// screen), paid by card and its receipt printed again; a sale paid in part
// kept through a restart; a shift's X and Z reports at the fake printer and
// the unsent data exported to a file. The till opens on its PIN pad: the
// owner is created at the first start and signs in at every start.
// Screenshots of every screen go to <build>/test-artifacts/web-pos.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath } from "./artifacts";
import { type Chromium, startChromium } from "./chromium";
import { DesktopApp } from "./desktop-shell";
import { interpret } from "./escpos-interpreter";
import { FakePrinter } from "./fake-printer";
import { HubClient } from "../src/hub/device/client";
import { relayedCall } from "../src/hub/device/relayed-call";
import { fetchTransport } from "../src/hub/device/transport";
import { BRANCH, SHOP } from "./hub-fixture";
import { openKitchen } from "./kitchen-pages";
import { signInAsOwner } from "./pos-staff";

const monitors = Number(process.env.VOKAR_TEST_MONITORS ?? "0");
const CSV = "name,price,category,barcode,tax,unit,station\nTea,2.50,Drinks,111,20,,Bar\nCake,3.99,Food,222,10,slice,\nWater,1.00,Drinks,333,,,\nBurger,9.50,Food,444,10,,Grill\n";
const pair = (l: string, r: string) => l + " ".repeat(48 - l.length - r.length) + r;

describe.skipIf(monitors !== 2)("the point-of-sale screens in the desktop shell", () => {
  let dataDir: string;
  let printer: FakePrinter;
  let app: DesktopApp | null = null;
  let chromium: Chromium | null = null;

  const shot = (name: string) => app!.screenshot(artifactPath("web-pos", `${name}.png`));
  const js = <T = unknown>(code: string, window = "main") => app!.js<T>(code, window);
  const sql = <T = Record<string, unknown>>(query: string, params: unknown[] = []) =>
    js<T[]>(`return await window.__VOKAR__.invoke("local_store_query", ${JSON.stringify({ sql: query, params })});`);
  const click = (selector: string) => js(`document.querySelector(${JSON.stringify(selector)}).click(); return null;`);
  // The button with this text on the screen shown (another screen may have one of the same name).
  const clickText = (text: string) => js(`[...document.querySelectorAll("button")].find((b) => b.textContent === ${JSON.stringify(text)} && b.getClientRects().length > 0).click(); return null;`);
  const key = (target: string, key: string) =>
    js(`${target}.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(key)}, bubbles: true, cancelable: true })); return null;`);
  const scan = (code: string) => js(`const s = document.getElementById("sell-search"); s.value = ${JSON.stringify(code)}; s.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return null;`);

  // Controls of the shown screen without an accessible name.
  const unnamed = () =>
    js<string[]>(`return [...document.querySelectorAll("button, input, select")]
      .filter((c) => c.getClientRects().length > 0)
      .filter((c) => !((c.getAttribute("aria-label") || "").trim() || (c.tagName === "BUTTON" && c.textContent.trim()) || [...(c.labels || [])].some((l) => l.textContent.trim())))
      .map((c) => c.outerHTML.slice(0, 80));`);

  async function startApp(): Promise<void> {
    app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir } });
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    await signInAsOwner(js);
  }

  async function openDisplay(): Promise<void> {
    await click("#open-display");
    await app!.waitLoaded("customer-display");
    await app!.waitFor("document.body.dataset.ready === 'true'", "customer-display");
  }

  beforeAll(async () => {
    dataDir = mkdtempSync(join(tmpdir(), "vokar-pos-desktop-"));
    printer = await FakePrinter.start();
  });

  afterAll(async () => {
    await chromium?.close();
    const code = await app?.close();
    await printer?.close();
    rmSync(dataDir, { recursive: true, force: true });
    expect(code).toBe(0);
  });

  it("sells three items with a discount, survives a restart, and pays cash with receipt, drawer and thank-you", async () => {
    await startApp();
    const settings = {
      vokar_shop: { name: "Corner Cafe", taxInclusive: true, tillTag: "T1" },
      vokar_printers: [{ id: "r1", role: "receipt", station: null, config: { route: "desktop-tcp", host: "127.0.0.1", port: printer.port, paper: "80mm", copies: 1, openDrawer: true } }],
      vokar_till: { shopId: SHOP, branchId: BRANCH, role: "master", deviceId: "till-1", hubPort: 0 },
    };
    await js(`for (const [k, v] of Object.entries(${JSON.stringify(settings)})) localStorage.setItem(k, JSON.stringify(v)); setTimeout(() => location.reload(), 50); return null;`);
    await app!.waitLoaded("main");
    await app!.waitFor("document.body.dataset.ready === 'true'");
    await signInAsOwner(js);

    // The catalogue, imported on the settings screen.
    await clickText("Settings F5");
    await js(`const input = document.getElementById("catalogue-file");
      const files = new DataTransfer();
      files.items.add(new File([${JSON.stringify(CSV)}], "catalogue.csv", { type: "text/csv" }));
      input.files = files.files;
      input.dispatchEvent(new Event("change"));
      return null;`);
    // Its first rows are shown; it imports once confirmed.
    await app!.waitFor(`!!document.querySelector(".import-confirm")`);
    await click(".import-confirm");
    await app!.waitFor(`document.querySelector(".import-result").textContent.includes("imported")`);
    expect(await js("return document.querySelector('.import-result').textContent;")).toBe("4 products, 2 categories and 2 tax rates were imported.");
    await openDisplay();

    // Three items, two by barcode and one found by search, 10% off the cake.
    await clickText("Sell F1");
    for (const code of ["111", "222", "111"]) await scan(code);
    // The grid narrows and widens with the search and the category; its
    // buttons are reused, so each must name the product it now stands for.
    const search = (text: string) => js(`const s = document.getElementById("sell-search"); s.value = ${JSON.stringify(text)}; s.dispatchEvent(new Event("input")); return null;`);
    const grid = () =>
      js<string[]>(`return [...document.querySelector(".product-grid").children].map((e) => {
        if (!e.matches("button.product")) return e.textContent;
        const name = e.querySelector(".product-name").textContent;
        const label = name + ", " + e.querySelector(".product-price").textContent;
        return e.getAttribute("aria-label") === label ? name : "mislabelled: " + e.getAttribute("aria-label");
      });`);
    const category = (name: string) => js(`[...document.querySelectorAll(".categories button")].find((b) => b.textContent === ${JSON.stringify(name)}).click(); return null;`);
    expect(await grid()).toEqual(["Burger", "Cake", "Tea", "Water"]);
    for (const [text, shown] of [
      ["a", ["Cake", "Tea", "Water"]],
      ["zzz", ["No product matches."]],
      ["e", ["Burger", "Cake", "Tea", "Water"]],
      ["wat", ["Water"]],
    ] as const) {
      await search(text);
      expect(await grid()).toEqual(shown);
    }
    await click(".product-grid button.product");
    await search("");
    await category("Food");
    expect(await grid()).toEqual(["Burger", "Cake"]);
    await category("All");
    expect(await grid()).toEqual(["Burger", "Cake", "Tea", "Water"]);
    await js(`const i = document.querySelector('[aria-label="Discount on Cake"]'); i.value = "10%"; i.dispatchEvent(new Event("change", { bubbles: true })); return null;`);
    await app!.waitFor(`document.querySelector('[data-total="total"]').textContent === "9.59"`);
    await app!.waitFor(`document.querySelector('.cfd-total-row.grand .cfd-amount')?.textContent === "9.59"`, "customer-display");
    expect(await js("return [...document.querySelectorAll('.cfd-line-name')].map((e) => e.textContent);", "customer-display")).toEqual(["Tea", "Cake", "Water"]);
    expect(await js("return document.querySelector('.cfd-total-row.grand .cfd-amount').textContent;", "customer-display")).toBe("9.59");
    await shot("sell");
    // Every change is in the store as it happens.
    const cartKey = `sale:${SHOP}:T1`;
    const storedCart = async () => {
      const rows = await sql<{ doc: string }>(`SELECT doc FROM "carts" WHERE k = ?`, [cartKey]);
      return rows.length === 0 ? null : (JSON.parse(rows[0].doc) as { lines: { name: string; quantity: string; discount: unknown }[] });
    };
    for (let i = 0; i < 50 && !(await storedCart())?.lines.some((l) => l.discount); i++) await new Promise((r) => setTimeout(r, 100));
    expect((await storedCart())!.lines.map((l) => [l.name, l.quantity, l.discount])).toEqual([
      ["Tea", "2", null],
      ["Cake", "1", { kind: "percent", value: "10" }],
      ["Water", "1", null],
    ]);

    // The app restarts in the middle of the sale: the cart is still there.
    expect(await app!.close()).toBe(0);
    await startApp();
    expect(await js("return [...document.querySelectorAll('.cart-line .line-name')].map((e) => e.textContent);")).toEqual(["Tea", "Cake", "Water"]);
    expect(await js(`return document.querySelector('[aria-label="Discount on Cake"]').value;`)).toBe("10%");
    expect(await js(`return document.querySelector('[data-total="total"]').textContent;`)).toBe("9.59");
    await openDisplay();
    await app!.waitFor("document.body.dataset.phase === 'items'", "customer-display");

    // Sales are paid only in a shift: the sell screen opens one in one click.
    await key("document", "F9");
    expect(await js("return document.querySelector('.pay-dialog').hidden;")).toBe(true);
    expect(await js(`return document.getElementById("notice").textContent;`)).toBe("Open a shift before the first sale, so that its takings reach the shift's report.");
    expect(await js(`return document.querySelector(".shift-banner").hidden;`)).toBe(false);
    await click(".open-shift");
    await app!.waitFor(`document.querySelector(".shift-banner").hidden`);

    // Pay 20.00 cash.
    await key("document", "F9");
    await app!.waitFor("!document.querySelector('.pay-dialog').hidden");
    await app!.waitFor("document.body.dataset.phase === 'payment'", "customer-display");
    await shot("pay");
    await js(`const a = document.querySelector(".pay-amount"); a.value = "20"; return null;`);
    await key(`document.querySelector(".pay-amount")`, "Enter");
    await app!.waitFor("!document.querySelector('.pay-done').hidden");
    expect(await js("return document.querySelector('.pay-change-amount').textContent;")).toBe("10.41");
    await app!.waitFor("document.body.dataset.phase === 'thanks'", "customer-display");
    expect(await js("return document.querySelector('.cfd-change-amount').textContent;", "customer-display")).toBe("10.41");
    await printer.waitFor(1, 1);
    await app!.waitFor(`document.querySelector(".pay-print").textContent === "The receipt was printed."`);
    await shot("paid-thank-you");

    // The receipt as the printer got it, and the drawer pulse after it.
    const printout = interpret(printer.received());
    expect(printout.errors).toEqual([]);
    const lines = printout.text.filter((t) => t.trim() !== "");
    expect(lines.slice(0, 2)).toEqual(["Corner Cafe", "Receipt T1-000001"]);
    expect(lines.slice(3)).toEqual([
      "-".repeat(48),
      pair("2 x Tea", "5.00"),
      "   @ 2.50",
      pair("1 slice x Cake", "3.99"),
      pair("   Discount", "-0.40"),
      pair("1 x Water", "1.00"),
      "-".repeat(48),
      pair("Subtotal", "9.99"),
      pair("Discounts", "-0.40"),
      pair("Incl. tax 10%", "0.33"),
      pair("Incl. tax 20%", "0.83"),
      pair("TOTAL", "9.59"),
      pair("Cash", "20.00"),
      pair("Change", "10.41"),
      "Thank you for your visit!",
    ]);
    const kinds = printout.items.map((p) => p.kind);
    expect(kinds.lastIndexOf("pulse")).toBeGreaterThan(kinds.lastIndexOf("cut"));

    // The order and its queue entry after the shift's, and an empty cart.
    const orders = (await sql<{ doc: string }>(`SELECT doc FROM "orders"`)).map((r) => JSON.parse(r.doc) as Record<string, unknown>);
    expect(orders).toHaveLength(1);
    expect(orders[0]).toMatchObject({ offlineRef: "T1-000001", total: "9.59", paidTotal: "9.59", change: "10.41", status: "completed" });
    const queue = (await sql<{ doc: string }>(`SELECT doc FROM "syncQueue"`)).map((r) => JSON.parse(r.doc) as Record<string, unknown>);
    expect(queue).toEqual([
      expect.objectContaining({ status: "pending", kind: "session.put", seq: 1 }),
      expect.objectContaining({ status: "pending", kind: "order.create", ref: orders[0].clientUuid, seq: 2 }),
    ]);
    expect((queue[0].doc as Record<string, unknown>).status).toBe("open");
    expect((await storedCart())!.lines).toEqual([]);
    await click(".pay-next");
  });

  it("fires a restaurant ticket to a kitchen screen in chromium through the hub, and the bump comes back", async () => {
    const status = async () => js<{ running: boolean; port: number; branch_hash: string }>(`return await window.__VOKAR__.invoke("lan_hub_status");`);
    for (let i = 0; i < 100 && !(await status()).running; i++) await new Promise((r) => setTimeout(r, 100));
    const hub = await status();
    expect(hub.running).toBe(true);
    const keyRow = await sql<{ doc: string }>(`SELECT doc FROM "meta" WHERE k = ?`, [`lan.hub.key.${SHOP}.${BRANCH}`]);
    const branchKey = (JSON.parse(keyRow[0].doc) as { value: string }).value;

    // A waiter's device relays a call while no server answers (none is
    // configured): the till serves it, whatever network link the PC has.
    await js(`await window.__VOKAR__.invoke("lan_hub_set_peers", { peers: [{ device: "w5", user: 5, perms: ["restaurant.order_manage"], tag: "W5", name: "Ann" }], floor: null }); return null;`);
    const waiter = new HubClient({
      config: { key: branchKey, addresses: ["127.0.0.1"], port: hub.port, branch_hash: hub.branch_hash, hub_device_id: "till-1", tag: "T1" },
      deviceId: "w5",
      transport: fetchTransport(),
    });
    const floor = (await relayedCall(waiter, { fn: "getFloor", actor: 5 })) as { tables: { id: string }[] };
    expect(floor.tables.map((t) => t.id)).toContain("t2");

    // The page again with this till's role changed: "till" cannot run the hub.
    const reloadAs = async (role: string) => {
      await js(`const till = JSON.parse(localStorage.getItem("vokar_till")); localStorage.setItem("vokar_till", JSON.stringify({ ...till, role: ${JSON.stringify(role)} }));
        document.body.dataset.ready = "false"; setTimeout(() => location.reload(), 50); return null;`);
      await app!.waitLoaded("main");
      await app!.waitFor("document.body.dataset.ready === 'true'");
    };
    const hubRuns = async (running: boolean) => {
      for (let i = 0; i < 100 && (await status()).running !== running; i++) await new Promise((r) => setTimeout(r, 100));
      expect((await status()).running).toBe(running);
    };
    await reloadAs("till");
    await hubRuns(false);

    // Fired while no hub runs: the items stay "not sent", with a warning.
    await clickText("Restaurant F2");
    await app!.waitFor(`document.querySelector('button[data-table="t2"]')`);
    await click('button[data-table="t2"]');
    await app!.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Open ticket")`);
    await clickText("Open ticket");
    await app!.waitFor(`document.querySelector(".ticket-search")`);
    await js(`const s = document.querySelector(".ticket-search"); s.value = "burger"; s.dispatchEvent(new Event("input")); return null;`);
    await app!.waitFor(`document.querySelector('[data-product="Burger"]')`);
    await click('[data-product="Burger"]');
    await app!.waitFor(`document.querySelector(".ticket-item")`);
    await clickText("Send to kitchen");
    await app!.waitFor(`document.querySelector(".ticket-item .item-state").textContent === "Not sent to the kitchen yet"`);
    expect(await js(`return document.querySelector(".kitchen-unsent")?.textContent;`)).toBe(
      "Not sent to the kitchen yet: the kitchen hub did not take these items. The till sends them by itself as soon as the hub runs again.",
    );
    await shot("restaurant-not-sent");

    // The till runs the hub again (after a restart of the page): the items
    // go to the kitchen by themselves.
    await reloadAs("master");
    await hubRuns(true);
    const running = await status();
    chromium = await startChromium();
    const kitchen = await openKitchen(chromium, { key: branchKey, addresses: ["127.0.0.1"], port: running.port, branch_hash: running.branch_hash, hub_device_id: "till-1", tag: "T1" });
    await kitchen.waitForSelector('[data-link="connected"]', { timeout: 20_000 });
    await clickText("Restaurant F2");
    await app!.waitFor(`document.querySelector('button[data-table="t2"]')`);
    await click('button[data-table="t2"]');
    await app!.waitFor(`document.querySelector(".ticket-item .item-state")?.textContent.startsWith("sent")`, "main", 20_000);
    expect(await js(`return !!document.querySelector(".kitchen-unsent");`)).toBe(false);

    const card = kitchen.locator(".kds-card", { hasText: "Burger" });
    await card.waitFor({ timeout: 20_000 });
    expect(await card.textContent()).toContain("Table 2");
    await kitchen.screenshot({ path: artifactPath("web-pos", "kitchen-screen.png"), fullPage: true });
    await card.locator(".kds-do-ready").click();
    await kitchen.locator(".kds-card.kds-ready", { hasText: "Burger" }).waitFor({ timeout: 20_000 });

    // The bump is carried back into the till's journal and shown on the ticket.
    await app!.waitFor(`document.querySelector('.ticket-item[data-kitchen="ready"]')`, "main", 30_000);
    const journal = (await sql<{ doc: string }>(`SELECT doc FROM "journal" WHERE x_type = ?`, ["kitchen_status"])).map((r) => JSON.parse(r.doc) as { lines: { status: string }[] });
    expect(journal.flatMap((j) => j.lines.map((l) => l.status))).toEqual(["ready"]);
    await shot("restaurant");
    expect(await unnamed()).toEqual([]);

    // The ticket moves to another table, is paid by card and its receipt
    // printed again from the tickets paid lately.
    // Chosen and clicked in one go: a refresh of the pane in between (the
    // kitchen's progress arriving) would draw the choice anew.
    await js(`document.querySelector(".move-table").value = "t3"; document.querySelector('[aria-label="Move ticket to the chosen table"]').click(); return null;`);
    await app!.waitFor(`document.querySelector('button[data-table="t3"]').dataset.open === "true" && document.querySelector('button[data-table="t2"]').dataset.open === "false"`);
    await app!.waitFor(`document.querySelector(".ticket-pane h3").textContent === "Ticket 1, Table 3"`);
    expect(await js(`return document.querySelector(".restaurant-status").textContent;`)).toBe("Ticket 1 moved to Table 3.");
    // The kitchen screen shows the ticket at its new table.
    await kitchen.locator(".kds-card", { hasText: "Table 3" }).waitFor({ timeout: 20_000 });
    await clickText("Settle card");
    await app!.waitFor(`document.querySelector('[aria-label^="Reprint the receipt of ticket"]')`);
    await click('[aria-label^="Reprint the receipt of ticket"]');
    await app!.waitFor(`document.querySelector(".restaurant-status").textContent === "The receipt was printed again."`);
    const types = (await sql<{ doc: string }>(`SELECT doc FROM "journal" WHERE x_type IN (?, ?)`, ["ticket_transfer", "ticket_settle"])).map((r) => (JSON.parse(r.doc) as { type: string }).type);
    expect(types.sort()).toEqual(["ticket_settle", "ticket_transfer"]);

    for (const screen of ["Shift F3", "Sync F4", "Settings F5", "Sell F1"]) {
      await clickText(screen);
      await new Promise((r) => setTimeout(r, 300));
      expect(await unnamed(), screen).toEqual([]);
      if (!screen.startsWith("Sell")) await shot(screen.split(" ")[0].toLowerCase());
    }
  });

  // What the fake printer gets from the next job alone.
  const nextJob = () => {
    const offset = printer.received().length;
    const closed = printer.closedCount;
    return async () => {
      await printer.waitFor(0, closed + 1);
      const printout = interpret(printer.received().slice(offset));
      expect(printout.errors).toEqual([]);
      return printout;
    };
  };
  const nextPrintout = () => {
    const job = nextJob();
    return async () => (await job()).text.filter((t) => t.trim() !== "");
  };

  it("adds from the category grid with notes, confirms a void with its reason, prints the bill with table, time and tax, reopens it, and settles cash with change, drawer and receipt", async () => {
    const restaurantNotice = () => js<string>(`return document.querySelector("#screen-restaurant .notice").textContent;`);
    const restaurantStatus = () => js<string>(`return document.querySelector(".restaurant-status").textContent;`);
    const found = () => js<string[]>(`return [...document.querySelectorAll(".ticket-found button")].map((b) => "Add " + b.dataset.product);`);
    const itemStates = () => js<string[]>(`return [...document.querySelectorAll(".ticket-item")].map((li) => li.querySelector("span").textContent + ": " + li.querySelector(".item-state").textContent);`);
    await clickText("Restaurant F2");
    await app!.waitFor(`document.querySelector('button[data-table="t4"]')`);
    await click('button[data-table="t4"]');
    await app!.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Open ticket")`);
    await clickText("Open ticket");

    // The products by category, as on the sell screen.
    await app!.waitFor(`document.querySelector(".ticket-categories")`);
    expect(await js(`return [...document.querySelectorAll(".ticket-categories button")].map((b) => b.textContent);`)).toEqual(["All", "Drinks", "Food"]);
    expect(await found()).toEqual(["Add Burger", "Add Cake", "Add Tea", "Add Water"]);
    await js(`[...document.querySelectorAll(".ticket-categories button")].find((b) => b.textContent === "Food").click(); return null;`);
    expect(await found()).toEqual(["Add Burger", "Add Cake"]);
    await click('[data-product="Burger"]');
    await app!.waitFor(`document.querySelectorAll(".ticket-item").length === 1`);
    await js(`[...document.querySelectorAll(".ticket-categories button")].find((b) => b.textContent === "All").click(); return null;`);
    await click('[data-product="Tea"]');
    await app!.waitFor(`document.querySelectorAll(".ticket-item").length === 2`);

    // A note for the kitchen, sent with the item.
    await js(`const n = document.querySelector('[aria-label="Note for Burger"]'); n.value = "no onions"; n.dispatchEvent(new Event("change")); return null;`);
    await app!.waitFor(`document.querySelector('[aria-label="Note for Burger"]')?.value === "no onions"`);
    const noted = async () => (await sql<{ doc: string }>(`SELECT doc FROM "journal" WHERE x_type = ?`, ["item_note"])).length;
    for (let i = 0; i < 50 && (await noted()) === 0; i++) await new Promise((r) => setTimeout(r, 100));
    await clickText("Send to kitchen");
    await app!.waitFor(`document.querySelector(".ticket-item .item-state").textContent.startsWith("sent")`);
    const hubTicket = await js<{ items: { name: string; notes: string }[] }>(`return (await window.__VOKAR__.invoke("lan_hub_state", { since: 0 })).tickets.find((t) => t.ticket_no === "2");`);
    expect(hubTicket.items.map((i) => [i.name, i.notes])).toEqual([
      ["Burger", "no onions"],
      ["Tea", ""],
    ]);

    // A void asks first, and wants its reason.
    await click('[aria-label="Void Tea"]');
    await app!.waitFor(`document.querySelector(".void-confirm")`);
    expect(await js(`return document.querySelector(".void-confirm p").textContent;`)).toBe("Void 1 x Tea? This cannot be undone.");
    await click('[aria-label="Confirm: void 1 x Tea"]');
    await app!.waitFor(`document.querySelector("#screen-restaurant .notice").textContent !== ""`);
    expect(await restaurantNotice()).toBe("Choose why the item is voided.");
    expect(await itemStates()).toEqual(["1 x Burger: sent", "1 x Tea: sent"]);
    await js(`const r = document.querySelector(".void-confirm select"); r.value = "Wrong item"; r.dispatchEvent(new Event("change")); return null;`);
    await click('[aria-label="Confirm: void 1 x Tea"]');
    await app!.waitFor(`!document.querySelector(".void-confirm")`);
    expect(await itemStates()).toEqual(["1 x Burger: sent", "1 x Tea: voided: Wrong item"]);

    // The bill: its table, the time and the tax.
    const job = nextPrintout();
    await clickText("Bill");
    const bill = await job();
    expect(bill.slice(0, 3)).toEqual(["Corner Cafe", "Bill, ticket 2", "Table 4"]);
    expect(bill[3]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d$/);
    expect(bill.slice(4)).toEqual(["-".repeat(48), pair("1 x Burger", "9.50"), "-".repeat(48), pair("Incl. tax 10%", "0.86"), pair("TOTAL", "9.50")]);

    // Billed, then the guests order more: reopened, an item is added.
    await app!.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Reopen ticket")`);
    await click('[aria-label="Reopen the ticket to add items"]');
    await app!.waitFor(`!document.querySelector(".ticket-pane h3").textContent.includes("bill asked")`);
    await click('[data-product="Water"]');
    await app!.waitFor(`document.querySelectorAll(".ticket-item").length === 3`);

    // Cash: the amount tendered, the change, the drawer and the receipt.
    await clickText("Settle cash");
    await app!.waitFor(`document.querySelector(".cash-tendered")`);
    expect(await js(`return document.querySelector(".cash-tendered").value;`)).toBe("10.50");
    await js(`const a = document.querySelector(".cash-tendered"); a.value = "20"; a.dispatchEvent(new Event("input")); return null;`);
    const paid = nextJob();
    await clickText("Take cash");
    const receipt = await paid();
    await app!.waitFor(`document.querySelector(".restaurant-status").textContent.endsWith("The receipt was printed.")`);
    expect(await restaurantStatus()).toBe("Ticket 2 is paid. Change 9.50. The receipt was printed.");
    const text = receipt.text.filter((t) => t.trim() !== "");
    expect(text.slice(0, 2)).toEqual(["Corner Cafe", "Receipt T1-000003"]);
    expect(text).not.toContain("COPY");
    expect(text).toEqual(expect.arrayContaining([pair("1 x Burger", "9.50"), pair("1 x Water", "1.00"), pair("TOTAL", "10.50"), pair("Cash", "20.00"), pair("Change", "9.50")]));
    const kinds = receipt.items.map((p) => p.kind);
    expect(kinds.lastIndexOf("pulse")).toBeGreaterThan(kinds.lastIndexOf("cut"));
    await shot("restaurant-paid-cash");
    expect(await unnamed()).toEqual([]);
  });

  it("keeps a part-paid sale through a restart, prints a shift's X and Z reports on the receipt printer and exports the unsent data to a file", async () => {
    const setInput = (label: string, value: string) =>
      js(`const i = document.querySelector('[aria-label=${JSON.stringify(label)}]'); i.value = ${JSON.stringify(value)}; return null;`);
    const notice = () => js<string>(`return document.querySelector("#screen-shift .notice").textContent;`);

    // A sale paid in part when the till stops: its payment is there after
    // the restart, and the sale is finished with the rest.
    await clickText("Sell F1");
    await scan("333");
    await key("document", "F9");
    await app!.waitFor("!document.querySelector('.pay-dialog').hidden");
    await js(`const a = document.querySelector(".pay-amount"); a.value = "0.40"; return null;`);
    await click(".pay-card");
    await app!.waitFor(`document.querySelector(".pay-due-amount").textContent === "0.60"`);
    // The payment is in the store with the cart before the till stops.
    const taken = async () => {
      const rows = await sql<{ doc: string }>(`SELECT doc FROM "carts" WHERE k = ?`, [`sale:${SHOP}:T1`]);
      return rows.length === 1 && (JSON.parse(rows[0].doc) as { payment?: { tenders: unknown[] } }).payment?.tenders.length === 1;
    };
    for (let i = 0; i < 50 && !(await taken()); i++) await new Promise((r) => setTimeout(r, 100));
    expect(await taken()).toBe(true);
    expect(await app!.close()).toBe(0);
    await startApp();
    expect(await js("return !document.querySelector('.pay-dialog').hidden;")).toBe(true);
    expect(await js("return [...document.querySelectorAll('.pay-tenders li span')].map((e) => e.textContent);")).toEqual(["Card 0.40"]);
    expect(await js(`return document.querySelector(".pay-due-amount").textContent;`)).toBe("0.60");
    await js(`const a = document.querySelector(".pay-amount"); a.value = "1"; return null;`);
    await key(`document.querySelector(".pay-amount")`, "Enter");
    await app!.waitFor("!document.querySelector('.pay-done').hidden");
    expect(await js("return document.querySelector('.pay-change-amount').textContent;")).toBe("0.40");
    await app!.waitFor(`document.querySelector(".pay-print").textContent === "The receipt was printed."`);
    await click(".pay-next");

    // The shift the sell screen opened holds the sales so far (the counter's
    // and the restaurant's ticket paid in cash, 10.50): closing it
    // asks first, then shows its Z report, with the tax of each rate and
    // the totals per tender, and prints it.
    await clickText("Shift F3");
    await app!.waitFor(`document.querySelector('[aria-label="Counted cash"]')`);
    let printed = nextPrintout();
    await setInput("Counted cash", "20.69");
    await clickText("Close shift and print Z report");
    await app!.waitFor(`!document.querySelector(".confirm-close").hidden`);
    expect(await js(`return document.querySelector(".confirm-close p").textContent;`)).toBe("Close the shift with 20.69 counted and print its Z report? A closed shift cannot be opened again.");
    expect(await sql(`SELECT k FROM "registerSessions" WHERE doc LIKE '%"closed"%'`)).toEqual([]);
    await clickText("Close the shift");
    const firstZ = await printed();
    await app!.waitFor(`document.querySelector("#screen-shift .z-report")`);
    const zOnScreen = await js<string>(`return document.querySelector("#screen-shift .z-report").textContent;`);
    expect(firstZ.slice(0, 3)).toEqual(["Corner Cafe", "-".repeat(48), pair("Z report 1", "T1")]);
    for (const row of [["Sales", "4"], ["Tax 10% net", "20.54"], ["Tax 10% tax", "2.05"], ["Tax 10% gross", "22.59"], ["Tax 20% net", "4.17"], ["Tax 20% tax", "0.83"], ["Tax 20% gross", "5.00"], ["Tax 0% net", "3.00"], ["Tax 0% gross", "3.00"], ["Cash", "20.69"], ["Card", "9.90"], ["Difference", "0.00"]]) {
      expect(firstZ, row.join(" ")).toContain(pair(row[0], row[1]));
      expect(zOnScreen, row.join(" ")).toContain(`${row[0].padEnd(24)}${row[1].padStart(16)}`);
    }
    await shot("shift-z-report");
    await app!.waitFor(`document.querySelector('[aria-label="Opening float"]')`);
    await setInput("Opening float", "100");
    await clickText("Open shift");
    await app!.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Print X report")`);
    await setInput("Cash amount", "20");
    await setInput("Reason for the cash movement", "change from the bank");
    await clickText("Cash in");
    await app!.waitFor(`document.querySelector("#screen-shift .report").textContent.includes("120.00")`);
    await shot("shift-open");

    printed = nextPrintout();
    await clickText("Print X report");
    const x = await printed();
    await app!.waitFor(`document.querySelector("#screen-shift .notice").textContent !== ""`);
    expect(await notice()).toBe("The X report was printed.");
    expect(x.slice(0, 3)).toEqual(["Corner Cafe", "-".repeat(48), pair("X report", "T1")]);
    expect(x).toEqual(expect.arrayContaining([pair("Sales", "0"), pair("Opening float", "100.00"), pair("Cash in", "20.00"), pair("Expected in drawer", "120.00")]));

    printed = nextPrintout();
    await setInput("Counted cash", "118");
    await clickText("Close shift and print Z report");
    await clickText("Close the shift");
    const z = await printed();
    await app!.waitFor(`document.querySelector("#screen-shift .notice").textContent !== ""`);
    expect(await notice()).toBe("The shift is closed and its Z report was printed.");
    expect(z.slice(0, 3)).toEqual(["Corner Cafe", "-".repeat(48), pair("Z report 2", "T1")]);
    expect(z.slice(-2)).toEqual([pair("Counted", "118.00"), pair("Short", "-2.00")]);
    await app!.waitFor(`document.querySelector('[aria-label="Opening float"]')`);
    // Past Z reports print again as they were.
    await app!.waitFor(`[...document.querySelectorAll(".past-z button")].some((b) => b.textContent === "Print Z report 1 again")`);
    expect(await js(`return [...document.querySelectorAll(".past-z li span")].map((s) => s.textContent.split(",")[0]);`)).toEqual(["Z report 2", "Z report 1"]);
    printed = nextPrintout();
    await clickText("Print Z report 1 again");
    expect(await printed()).toEqual(firstZ);

    // The unsent data, to the file the save dialog is given.
    const exportDir = mkdtempSync(join(tmpdir(), "vokar-pos-export-"));
    try {
      const file = join(exportDir, "unsent.json");
      await clickText("Sync F4");
      await app!.waitFor(`document.querySelector(".sync-summary").textContent !== ""`);
      await clickText("Export unsent data to a file");
      await app!.waitEvent((e) => e.event === "dialog" && e.title === "Export unsent data");
      expect(await app!.request({ op: "dialog", response: "ok", path: file })).toEqual(expect.objectContaining({ ok: null }));
      await app!.waitFor(`document.querySelector(".sync-message").textContent.startsWith("The unsent data was saved")`);
      expect(await js("return document.querySelector('.sync-message').textContent;")).toBe(`The unsent data was saved to ${file}.`);
      const exported = JSON.parse(readFileSync(file, "utf8")) as { queue: { status: string; kind: string; ref: string }[]; orders: { clientUuid: string; offlineRef: string }[] };
      const refs = exported.orders.map((o) => o.offlineRef);
      expect(refs).toContain("T1-000001");
      // Every sale's entry, and the shift's own writes beside them.
      expect(exported.queue.filter((e) => e.kind === "order.create").map((e) => e.ref).sort()).toEqual(exported.orders.map((o) => o.clientUuid).sort());
      expect(new Set(exported.queue.map((e) => e.kind))).toEqual(new Set(["order.create", "session.put"]));
      expect(new Set(exported.queue.map((e) => e.status))).toEqual(new Set(["pending"]));
    } finally {
      rmSync(exportDir, { recursive: true, force: true });
    }
  });
});
