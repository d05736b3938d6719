// Sales, refunds, staff and the journal as shipped, in the real desktop
// shell on the two-monitor test display: a sale found on the Sales screen
// by its amount and reprinted (a "COPY" at the fake printer), one line
// refunded in cash with a manager's PIN (the refund receipt and the drawer
// pulse), the refund in the X report by tender and tax rate, a second
// refund of that line refused; a cashier's PIN neither opens the drawer
// without a sale nor closes the Z report, a manager's PIN once lets each
// through and the journal names both; the journal verified, then an order
// changed with SQL through the host and the check naming it.
// Screenshots go to <build>/test-artifacts/web-pos-sales.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath } from "./artifacts";
import { DesktopApp } from "./desktop-shell";
import { interpret } from "./escpos-interpreter";
import { FakePrinter } from "./fake-printer";
import { BRANCH, SHOP } from "./hub-fixture";
import { answerManagerPin, signIn, signInAsOwner } from "./pos-staff";

const monitors = Number(process.env.VOKAR_TEST_MONITORS ?? "0");
const CSV = "name,price,category,barcode,tax\nTea,2.50,Drinks,111,20\nCake,3.99,Food,222,10\n";
const pair = (l: string, r: string) => l + " ".repeat(48 - l.length - r.length) + r;

describe.skipIf(monitors !== 2)("sales, refunds, staff and the journal in the desktop shell", () => {
  let dataDir: string;
  let printer: FakePrinter;
  let app: DesktopApp | null = null;

  const shot = (name: string) => app!.screenshot(artifactPath("web-pos-sales", `${name}.png`));
  const js = <T = unknown>(code: string, window = "main") => app!.js<T>(code, window);
  const sql = <T = Record<string, unknown>>(query: string, params: unknown[] = []) =>
    js<T[]>(`return await window.__VOKAR__.invoke("local_store_query", ${JSON.stringify({ sql: query, params })});`);
  const clickText = (text: string, within = "document") =>
    js(`[...${within}.querySelectorAll("button")].find((b) => b.textContent === ${JSON.stringify(text)} && b.getClientRects().length > 0).click(); return null;`);
  const setInput = (selector: string, value: string) =>
    js(`const i = document.querySelector(${JSON.stringify(selector)}); i.value = ${JSON.stringify(value)}; i.dispatchEvent(new Event("input")); i.dispatchEvent(new Event("change")); return null;`);
  const text = (selector: string) => js<string>(`return document.querySelector(${JSON.stringify(selector)}).textContent;`);
  const scan = (code: string) => js(`const s = document.getElementById("sell-search"); s.value = ${JSON.stringify(code)}; s.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return null;`);
  const key = (target: string, k: string) => js(`${target}.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(k)}, bubbles: true, cancelable: true })); return null;`);
  // What the fake printer gets from the next job alone.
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
  const journal = async () => (await sql<{ doc: string }>(`SELECT doc FROM "fiscalLog" ORDER BY x_seq`)).map((r) => JSON.parse(r.doc) as { type: string; cashier: string | null; authorisedBy: string | null; seq: number });

  beforeAll(async () => {
    dataDir = mkdtempSync(join(tmpdir(), "vokar-pos-sales-"));
    printer = await FakePrinter.start();
  });

  afterAll(async () => {
    const code = await app?.close();
    await printer?.close();
    rmSync(dataDir, { recursive: true, force: true });
    expect(code).toBe(0);
  });

  it("sells, finds the sale by amount, reprints a copy, refunds a line in cash with a manager's PIN and refuses a second refund of it", async () => {
    app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir } });
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    const settings = {
      vokar_shop: { name: "Corner Cafe", taxInclusive: true, tillTag: "T1" },
      vokar_printers: [{ id: "r1", role: "receipt", station: null, config: { route: "desktop-tcp", host: "127.0.0.1", port: printer.port, paper: "80mm", copies: 1, openDrawer: true } }],
      vokar_till: { shopId: SHOP, branchId: BRANCH, role: "master", deviceId: "till-1", hubPort: 0 },
      vokar_lock_minutes: 0,
    };
    await js(`for (const [k, v] of Object.entries(${JSON.stringify(settings)})) localStorage.setItem(k, JSON.stringify(v)); setTimeout(() => location.reload(), 50); return null;`);
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    // The first start: the owner's form.
    await app.waitFor(`document.querySelector(".lock-screen .owner-name")`);
    await shot("first-start");
    await signInAsOwner(js);

    // The catalogue and the staff, in Settings.
    await clickText("Settings F5");
    await js(`const input = document.getElementById("catalogue-file");
      const files = new DataTransfer();
      files.items.add(new File([${JSON.stringify(CSV)}], "catalogue.csv", { type: "text/csv" }));
      input.files = files.files;
      input.dispatchEvent(new Event("change"));
      return null;`);
    // Its first rows are shown; it imports once confirmed.
    await app.waitFor(`!!document.querySelector(".import-confirm")`);
    await js(`document.querySelector(".import-confirm").click(); return null;`);
    await app.waitFor(`document.querySelector(".import-result").textContent.includes("imported")`);
    for (const [name, pin, role] of [["Ben", "1234", "cashier"], ["Mia", "9753", "manager"]]) {
      await setInput(`[aria-label="New member's name"]`, name);
      await setInput(`[aria-label="New member's PIN"]`, pin);
      await setInput(`[aria-label="New member's role"]`, role);
      await clickText("Add to the staff");
      await app.waitFor(`document.querySelector("#settings-staff .notice").textContent === ${JSON.stringify(`${name} was added as ${role}.`)}`);
    }
    expect(await js(`return [...document.querySelectorAll(".staff-list li")].map((l) => l.textContent);`)).toEqual(["Ben — cashier", "Mia — manager", "Olga — owner"]);

    // Two taps to switch user: Switch user, then a name (and the PIN).
    await clickText("Switch user");
    await signIn(js, "Ben", "1234");
    await clickText("Shift F3");
    await app.waitFor(`document.querySelector('[aria-label="Opening float"]')`);
    await setInput(`[aria-label="Opening float"]`, "50");
    await clickText("Open shift");
    await app.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Print X report")`);

    // Two teas and a cake, paid 20.00 cash.
    await clickText("Sell F1");
    for (const code of ["111", "111", "222"]) await scan(code);
    await app.waitFor(`document.querySelector('[data-total="total"]').textContent === "8.99"`);
    let printed = nextPrintout();
    await key("document", "F9");
    await app.waitFor("!document.querySelector('.pay-dialog').hidden");
    await js(`document.querySelector(".pay-amount").value = "20"; return null;`);
    await key(`document.querySelector(".pay-amount")`, "Enter");
    await app.waitFor("!document.querySelector('.pay-done').hidden");
    expect((await printed()).lines[1]).toBe("Receipt T1-000001");
    await js(`document.querySelector(".pay-next").click(); return null;`);

    // Found by its amount, opened, reprinted as a copy.
    await clickText("Sales F6");
    await setInput("#sales-search", "8.99");
    await app.waitFor(`[...document.querySelectorAll(".sale-row")].map((b) => b.dataset.ref).join() === "T1-000001"`);
    await js(`document.querySelector(".sale-row").click(); return null;`);
    await app.waitFor(`document.querySelector(".sale-detail h3")?.textContent === "Receipt T1-000001"`);
    expect(await text(".sale-meta")).toContain("cashier Ben");
    expect(await js(`return [...document.querySelectorAll(".sale-payments li")].map((l) => l.textContent);`)).toEqual(["Cash 8.99"]);
    await shot("sale");
    printed = nextPrintout();
    await clickText("Reprint");
    const copy = await printed();
    expect(copy.lines.slice(1, 3)).toEqual(["Receipt T1-000001", "COPY"]);
    expect(copy.kinds).not.toContain("pulse");
    await app.waitFor(`document.querySelector(".sales-message").textContent === "A copy of the receipt was printed."`);

    // One tea back in cash: Ben is a cashier, so Mia's PIN lets it through.
    const refundTea = async () => {
      await clickText("Refund");
      await app!.waitFor(`document.querySelector(".refund-form")`);
      await setInput(`[aria-label="Refund quantity of Tea"]`, "1");
      await setInput(".refund-tender", "cash");
      await setInput(".refund-reason", "Spilt");
      await clickText("Refund now");
    };
    printed = nextPrintout();
    await refundTea();
    await answerManagerPin(js, "9753");
    await app.waitFor(`document.querySelector(".sales-message").textContent.startsWith("Refund")`);
    expect(await text(".sales-message")).toBe("Refund T1-000002 recorded: 2.50 in cash back.");
    const refundReceipt = await printed();
    expect(refundReceipt.lines.slice(1, 3)).toEqual(["Receipt T1-000002", "REFUND of T1-000001"]);
    expect(refundReceipt.lines).toEqual(expect.arrayContaining([pair("-1 x Tea", "-2.50"), pair("TOTAL", "-2.50"), pair("Cash", "-2.50")]));
    expect(refundReceipt.kinds.at(-1)).toBe("pulse");
    await shot("refunded");
    // The sale stays open; the second tea goes back the same way; a third
    // is refused, unasked.
    expect(await text(".sale-detail h3")).toBe("Receipt T1-000001");
    await refundTea();
    await answerManagerPin(js, "9753");
    await app.waitFor(`document.querySelector(".sales-message").textContent === "Refund T1-000003 recorded: 2.50 in cash back."`);
    await refundTea();
    await app.waitFor(`document.querySelector(".sales-message").textContent === "Tea was already refunded in full: it cannot be refunded again."`);
    expect(await js(`return document.querySelector(".pin-prompt").hidden;`)).toBe(true);
    const refunds = (await sql<{ doc: string }>(`SELECT doc FROM "syncQueue"`)).map((r) => JSON.parse(r.doc) as { kind: string; doc?: { reason: string; lines: unknown[] } }).filter((q) => q.kind === "refund.create");
    expect(refunds.map((r) => r.doc)).toEqual([expect.objectContaining({ reason: "Spilt", total: "-2.50" }), expect.objectContaining({ reason: "Spilt", total: "-2.50" })]);

    // The refunds in the X report, by tender and by tax rate.
    await clickText("Shift F3");
    await app.waitFor(`document.querySelector("#screen-shift .report")?.textContent.includes("Refund")`);
    printed = nextPrintout();
    await clickText("Print X report");
    const x = (await printed()).lines;
    expect(x).toEqual(
      expect.arrayContaining([pair("Refunds", "2"), pair("Refund total", "-5.00"), pair("Refund Cash", "-5.00"), pair("Refund at 20% tax", "-5.00"), pair("Cashier Ben", "3.99"), pair("Expected in drawer", "53.99")]),
    );
    await shot("x-report");
  });

  it("keeps the drawer and the Z report from a cashier's PIN, lets a manager's PIN through once and names both", async () => {
    const message = () => text("#screen-sales .sales-message");
    // The drawer without a sale: refused without a manager, and with Ben's own PIN.
    await clickText("Sales F6");
    await clickText("Open drawer");
    await answerManagerPin(js, null);
    await app!.waitFor(`document.querySelector(".sales-message").textContent.startsWith("Ben may not")`);
    expect(await message()).toBe("Ben may not do opening the drawer without a sale; no manager's PIN was given.");
    await clickText("Open drawer");
    await answerManagerPin(js, "1234");
    await app!.waitFor(`document.querySelector(".sales-message").textContent.startsWith("That is not")`);
    expect(await message()).toBe("That is not the PIN of a manager who may do opening the drawer without a sale.");
    expect((await journal()).filter((e) => e.type === "drawer")).toEqual([]);
    const printed = nextPrintout();
    await clickText("Open drawer");
    await answerManagerPin(js, "9753");
    expect((await printed()).kinds).toContain("pulse");
    await app!.waitFor(`document.querySelector(".sales-message").textContent === "The drawer was opened for Ben, allowed by Mia."`);
    expect((await journal()).filter((e) => e.type === "drawer")).toEqual([expect.objectContaining({ cashier: "Ben", authorisedBy: "Mia" })]);

    // The Z report: refused to Ben alone, closed with Mia's PIN.
    await clickText("Shift F3");
    await app!.waitFor(`document.querySelector('[aria-label="Counted cash"]')`);
    await setInput(`[aria-label="Counted cash"]`, "53.99");
    await clickText("Close shift and print Z report");
    // Closing asks first.
    await app!.waitFor(`[...document.querySelectorAll("#screen-shift .confirm-close")].some((c) => !c.hidden)`);
    await clickText("Close the shift");
    await answerManagerPin(js, null);
    await app!.waitFor(`document.querySelector("#screen-shift .notice").textContent.startsWith("Ben may not")`);
    expect(await text("#screen-shift .notice")).toBe("Ben may not do closing the Z report; no manager's PIN was given.");
    expect(await js(`return Boolean(document.querySelector('[aria-label="Counted cash"]'));`)).toBe(true);
    await setInput(`[aria-label="Counted cash"]`, "53.99");
    const z = nextPrintout();
    await clickText("Close shift and print Z report");
    // Closing asks first.
    await app!.waitFor(`[...document.querySelectorAll("#screen-shift .confirm-close")].some((c) => !c.hidden)`);
    await clickText("Close the shift");
    await answerManagerPin(js, "9753");
    const lines = (await z()).lines;
    expect(lines).toEqual(expect.arrayContaining([pair("Z report 1", "T1"), pair("Grand total", "3.99"), pair("Refund Cash", "-5.00")]));
    await app!.waitFor(`document.querySelector("#screen-shift .notice").textContent === "The shift is closed and its Z report was printed."`);
    const entries = await journal();
    expect(entries.map((e) => e.type)).toEqual(["shift.open", "sale", "refund", "refund", "report.x", "drawer", "report.z"]);
    expect(entries.at(-1)).toMatchObject({ cashier: "Ben", authorisedBy: "Mia" });
    expect(entries[0]).toMatchObject({ cashier: "Ben", authorisedBy: null });
  });

  it("verifies the journal, and names an order changed with SQL through the host", async () => {
    // Settings open to a cashier only with a manager's PIN.
    await clickText("Settings F5");
    await answerManagerPin(js, null);
    await app!.waitFor(`document.getElementById("notice").textContent === "Ben may not do changing the settings; no manager's PIN was given."`);
    expect(await js(`return document.body.dataset.screen;`)).not.toBe("settings");
    await clickText("Settings F5");
    await answerManagerPin(js, "9753");
    await app!.waitFor(`document.body.dataset.screen === "settings"`);
    await clickText("Verify journal");
    await app!.waitFor(`document.querySelector(".journal-result").textContent.startsWith("The journal is intact")`);
    expect(await text(".journal-result")).toBe("The journal is intact: 7 entries checked.");
    const [row] = await sql<{ k: string; doc: string }>(`SELECT k, doc FROM "orders" WHERE x_offlineRef = ?`, ["T1-000001"]);
    const changed = row.doc.replace('"total":"8.99"', '"total":"0.99"');
    expect(changed).not.toBe(row.doc);
    await js(`return await window.__VOKAR__.invoke("local_store_batch", ${JSON.stringify({ statements: [{ sql: `UPDATE "orders" SET doc = ? WHERE k = ?`, params: [changed, row.k] }] })});`);
    await clickText("Verify journal");
    await app!.waitFor(`document.querySelector(".journal-result").textContent.startsWith("The journal is broken")`);
    expect(await text(".journal-result")).toBe("The journal is broken: Receipt T1-000001 was changed after it was recorded (journal entry 2).");
    await shot("journal-broken");
    // At the next start the check runs by itself and says so.
    expect(await app!.close()).toBe(0);
    app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir } });
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    await app.waitFor(`document.getElementById("notice").textContent.startsWith("The journal is broken")`);
    await signIn(js, "Mia", "9753");
  });
});
