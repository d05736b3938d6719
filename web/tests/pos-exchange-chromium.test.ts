// An exchange at the till in chromium over a real headless host and the
// fake printer: a tea sold by card comes back for a dearer cake rung up on
// the sell screen (whose Exchange leads to the Sales screen), the cashier's
// exchange let through by a manager's PIN, the difference paid in cash at
// the pay screen (one receipt with both sides, the difference and the
// change, the drawer pulse); the X report shows the refund and the sale by
// tender and tax rate and only the difference in the drawer; a second
// return of the same tea is refused with a sentence, unasked; the Sync
// screen lists what is queued in the cashier's words.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NodeHost } from "./node-host";
import { type Chromium, startChromium } from "./chromium";
import { interpret } from "./escpos-interpreter";
import { FakePrinter } from "./fake-printer";
import { BRANCH, SHOP } from "./hub-fixture";
import { answerManagerPin, pageJs, signIn, signInAsOwner } from "./pos-staff";

const CSV = "name,price,category,barcode,tax\nTea,2.50,Drinks,111,20\nCake,3.99,Food,222,10\n";
const pair = (l: string, r: string) => l + " ".repeat(48 - l.length - r.length) + r;

describe("an exchange at the till", () => {
  let host: NodeHost;
  let chromium: Chromium;
  let printer: FakePrinter;

  beforeAll(async () => {
    host = new NodeHost();
    printer = await FakePrinter.start();
    chromium = await startChromium();
  }, 120_000);
  afterAll(async () => {
    await chromium?.close();
    await printer?.close();
    await host?.close();
  });

  it("returns a tea for a dearer cake, takes the difference in cash, reports both sides and refuses the tea a second time", async () => {
    const page = await chromium.open("/", host);
    const js = pageJs(page);
    const until = (condition: string) => page.waitForFunction(condition, undefined, { timeout: 20_000 });
    const clickText = (text: string) => js(`[...document.querySelectorAll("button")].find((b) => b.textContent === ${JSON.stringify(text)} && b.getClientRects().length > 0).click(); return null;`);
    const setInput = (selector: string, value: string) =>
      js(`const i = document.querySelector(${JSON.stringify(selector)}); i.value = ${JSON.stringify(value)}; i.dispatchEvent(new Event("input")); i.dispatchEvent(new Event("change")); return null;`);
    const text = (selector: string) => js<string>(`return document.querySelector(${JSON.stringify(selector)}).textContent;`);
    const scan = (code: string) => js(`const s = document.getElementById("sell-search"); s.value = ${JSON.stringify(code)}; s.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return null;`);
    const nextPrintout = () => {
      const offset = printer.received().length;
      const closed = printer.closedCount;
      return async () => {
        await printer.waitFor(0, closed + 1);
        const printout = interpret(printer.received().slice(offset));
        expect(printout.errors).toEqual([]);
        return { lines: printout.text.filter((t) => t.trim() !== ""), kinds: printout.items.map((i) => i.kind) };
      };
    };

    const settings = {
      vokar_shop: { name: "Corner Cafe", taxInclusive: true, tillTag: "T1" },
      vokar_printers: [{ id: "r1", role: "receipt", station: null, config: { route: "desktop-tcp", host: "127.0.0.1", port: printer.port, paper: "80mm", copies: 1, openDrawer: true } }],
      vokar_till: { shopId: SHOP, branchId: BRANCH, role: "master", deviceId: "till-1", hubPort: 0 },
      vokar_lock_minutes: 0,
    };
    await js(`for (const [k, v] of Object.entries(${JSON.stringify(settings)})) localStorage.setItem(k, JSON.stringify(v)); return null;`);
    await page.reload();
    await signInAsOwner(js);

    // The catalogue, a cashier and a manager.
    await page.locator('[data-screen="settings"]').click();
    await page.locator("#catalogue-file").setInputFiles({ name: "catalogue.csv", mimeType: "text/csv", buffer: Buffer.from(CSV) });
    await page.locator(".import-confirm").click();
    await until(`document.querySelector(".import-result").textContent.includes("imported")`);
    await until(`document.querySelector(${JSON.stringify(`[aria-label="New member's name"]`)})`);
    for (const [name, pin, role] of [["Ben", "1234", "cashier"], ["Mia", "9753", "manager"]]) {
      await setInput(`[aria-label="New member's name"]`, name);
      await setInput(`[aria-label="New member's PIN"]`, pin);
      await setInput(`[aria-label="New member's role"]`, role);
      await clickText("Add to the staff");
      await until(`document.querySelector("#settings-staff .notice").textContent === ${JSON.stringify(`${name} was added as ${role}.`)}`);
    }
    await clickText("Switch user");
    await signIn(js, "Ben", "1234");

    // A shift with an empty drawer, and a tea paid by card.
    await page.locator('[data-screen="shift"]').click();
    await until(`document.querySelector('[aria-label="Opening float"]')`);
    await setInput(`[aria-label="Opening float"]`, "0");
    await clickText("Open shift");
    await until(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Print X report")`);
    await page.locator('[data-screen="sell"]').click();
    await scan("111");
    await until(`document.querySelector('[data-total="total"]').textContent === "2.50"`);
    let printed = nextPrintout();
    await js(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "F9", bubbles: true })); return null;`);
    await until("!document.querySelector('.pay-dialog').hidden");
    await js(`document.querySelector(".pay-amount").value = "2.50"; document.querySelector(".pay-card").click(); return null;`);
    await until("!document.querySelector('.pay-done').hidden");
    expect((await printed()).lines[1]).toBe("Receipt T1-000001");
    await js(`document.querySelector(".pay-next").click(); return null;`);

    // The customer brings the tea back and takes a cake: rung up first.
    await scan("222");
    await until(`document.querySelector('[data-total="total"]').textContent === "3.99"`);
    await page.locator(".start-exchange").click();
    await until(`document.body.dataset.screen === "sales"`);
    expect(await text("#notice")).toBe("Exchange: open the sale the goods come back from and choose Exchange; what is on the sale now is what the customer takes.");
    await setInput("#sales-search", "T1-000001");
    await until(`[...document.querySelectorAll(".sale-row")].map((b) => b.dataset.ref).join() === "T1-000001"`);
    await js(`document.querySelector(".sale-row").click(); return null;`);
    await until(`document.querySelector(".sale-detail h3")?.textContent === "Receipt T1-000001"`);
    const exchangeTea = async () => {
      await clickText("Exchange");
      await until(`document.querySelector(".exchange-form")`);
      await setInput(`[aria-label="Return quantity of Tea"]`, "1");
      await setInput(".exchange-tender", "cash");
      await setInput(".exchange-reason", "Wanted cake");
    };
    await exchangeTea();
    expect(await text(".exchange-new")).toBe("New items: 1 x Cake");
    expect(await text(".exchange-difference")).toBe("Returned 2.50, new items 3.99: 1.49 to pay, at the pay screen.");
    await clickText("Exchange now");
    await answerManagerPin(js, "9753");
    // The pay screen takes the difference: 5.00 handed over, 3.51 change.
    await until("!document.querySelector('.pay-dialog').hidden");
    expect(await text(".pay-due-amount")).toBe("1.49");
    printed = nextPrintout();
    await js(`document.querySelector(".pay-amount").value = "5"; document.querySelector(".pay-amount").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return null;`);
    await until("!document.querySelector('.pay-done').hidden");
    expect(await text(".pay-done-title")).toBe("Sale T1-000003 is complete.");
    expect(await text(".pay-change-amount")).toBe("3.51");
    const receipt = await printed();
    expect(receipt.lines.slice(1, 3)).toEqual(["Receipt T1-000002 / T1-000003", "EXCHANGE of T1-000001"]);
    expect(receipt.lines).toEqual(expect.arrayContaining([pair("-1 x Tea", "-2.50"), pair("1 x Cake", "3.99"), pair("TO PAY", "1.49"), pair("Cash", "5.00"), pair("Change", "3.51")]));
    expect(receipt.kinds.at(-1)).toBe("pulse");
    await js(`document.querySelector(".pay-next").click(); return null;`);
    // The cake was sold with it: the sell screen starts afresh.
    expect(await text('[data-total="total"]')).toBe("0.00");

    // The X report: the refund and the sale by tender and tax rate, and
    // only the difference in the drawer.
    await page.locator('[data-screen="shift"]').click();
    await until(`document.querySelector("#screen-shift .report")?.textContent.includes("Refund")`);
    printed = nextPrintout();
    await clickText("Print X report");
    const x = (await printed()).lines;
    expect(x).toEqual(
      expect.arrayContaining([
        pair("Refunds", "1"),
        pair("Refund Exchanged goods", "-2.50"),
        pair("Refund at 20% tax", "-2.50"),
        pair("Sales", "2"),
        pair("Sales at 10% tax", "3.99"),
        pair("Sales at 20% tax", "2.50"),
        pair("Card", "2.50"),
        pair("Exchanged goods", "2.50"),
        pair("Cash", "1.49"),
        pair("Expected in drawer", "1.49"),
      ]),
    );

    // Another cake, the same tea again: refused before any PIN is asked.
    await page.locator('[data-screen="sell"]').click();
    await scan("222");
    await until(`document.querySelector('[data-total="total"]').textContent === "3.99"`);
    // Back on the Sales screen the open sale is shown afresh.
    await js(`document.querySelector(".sale-detail h3").dataset.seen = "yes"; return null;`);
    await page.locator('[data-screen="sales"]').click();
    await until(`document.querySelector(".sale-detail h3")?.textContent === "Receipt T1-000001" && !document.querySelector(".sale-detail h3").dataset.seen`);
    await exchangeTea();
    expect(await text(".exchange-difference")).toBe("Tea was already refunded in full: it cannot be refunded again.");
    await clickText("Exchange now");
    await until(`document.querySelector(".sales-message").textContent === "Tea was already refunded in full: it cannot be refunded again."`);
    expect(await js(`return document.querySelector(".pin-prompt").hidden;`)).toBe(true);
    const kinds = (await host.invoke("local_store_query", { sql: `SELECT doc FROM "syncQueue"`, params: [] }) as { doc: string }[]).map((r) => (JSON.parse(r.doc) as { kind: string }).kind);
    // The shift's opening goes to the back office first.
    expect(kinds).toEqual(["session.put", "order.create", "refund.create", "order.create"]);
    // The Sync screen names them in the cashier's words, newest first.
    await page.locator('[data-screen="sync"]').click();
    await until(`document.querySelectorAll(".sync-list .sync-kind").length === 4`);
    expect(await js(`return [...document.querySelectorAll(".sync-list .sync-kind")].map((s) => s.textContent);`)).toEqual(["Sale", "Refund or void", "Sale", "Shift opened, cash moved or shift closed"]);
  });
});
