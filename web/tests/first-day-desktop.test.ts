// A café's first day at the till, in the real desktop shell on the test
// display, with the till in Paris (TZ=Europe/Paris): the shop settings
// page filled in, a test print in the printer's character set (PC858, the
// default of a French shop), the price list imported from a Windows-1252
// CSV with decimal commas (its first rows shown before the import, its
// duplicates named), a Greek coffee added from a UTF-8 file; "Café crème"
// sold by searching "cafe creme", a croissant by scanner and the Greek
// coffee by searching "ΚΑΦΕΣ", cash paid; the receipt read back from the
// fake printer's bytes in PC858 with the shop's header and amounts in
// euros, the Greek line drawn; the shift screen and the X report in local
// time. Screenshots go to <build>/test-artifacts/web-first-day.
import iconv from "iconv-lite";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath } from "./artifacts";
import { CAFE_CSV } from "./cafe-catalogue";
import { DesktopApp } from "./desktop-shell";
import { interpret } from "./escpos-interpreter";
import { FakePrinter } from "./fake-printer";
import { signInAsOwner } from "./pos-staff";

const monitors = Number(process.env.VOKAR_TEST_MONITORS ?? "0");
const ZONE = "Europe/Paris";
// Spaces inside amounts ("3,50 €") as plain spaces.
const spaces = (t: string) => t.replace(/[\u00A0\u202F]/g, " ");
const pair = (l: string, r: string) => l + " ".repeat(48 - l.length - r.length) + r;
const inParis = (iso: string, options: Intl.DateTimeFormatOptions, locale = "fr-FR") => new Intl.DateTimeFormat(locale, { ...options, timeZone: ZONE }).format(new Date(iso));

describe.skipIf(monitors !== 2)("a café's first day at the till", () => {
  let dataDir: string;
  let printer: FakePrinter;
  let app: DesktopApp | null = null;

  const shot = (name: string) => app!.screenshot(artifactPath("web-first-day", `${name}.png`));
  const js = <T = unknown>(code: string) => app!.js<T>(code, "main");
  const text = (selector: string) => js<string>(`return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`);
  const click = (selector: string) => js(`document.querySelector(${JSON.stringify(selector)}).click(); return null;`);
  const clickText = (label: string) => js(`[...document.querySelectorAll("button")].find((b) => b.textContent === ${JSON.stringify(label)} && b.getClientRects().length > 0).click(); return null;`);
  const sql = <T>(query: string) => js<T[]>(`return await window.__VOKAR__.invoke("local_store_query", ${JSON.stringify({ sql: query, params: [] })});`);
  // Chooses a file of these bytes in the catalogue import.
  const chooseFile = (name: string, bytes: Uint8Array) =>
    js(`const input = document.getElementById("catalogue-file");
      const files = new DataTransfer();
      files.items.add(new File([new Uint8Array(${JSON.stringify([...bytes])})], ${JSON.stringify(name)}, { type: "text/csv" }));
      input.files = files.files;
      input.dispatchEvent(new Event("change"));
      return null;`);
  // What the fake printer gets from the next job alone.
  const nextPrintout = () => {
    const offset = printer.received().length;
    const closed = printer.closedCount;
    return async () => {
      await printer.waitFor(0, closed + 1);
      return interpret(printer.received().slice(offset));
    };
  };

  beforeAll(async () => {
    dataDir = mkdtempSync(join(tmpdir(), "vokar-first-day-"));
    printer = await FakePrinter.start();
    app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir, TZ: ZONE } });
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    await signInAsOwner(js);
  });

  afterAll(async () => {
    const code = await app?.close();
    await printer?.close();
    rmSync(dataDir, { recursive: true, force: true });
    expect(code).toBe(0);
  });

  it("imports a Windows-1252 price list after its preview, sells by folded search and scanner, and prints the receipt in PC858 with the shop's header", async () => {
    // The printer names no character set: a French shop's default is used.
    const settings = {
      vokar_printers: [{ id: "r1", role: "receipt", station: null, config: { route: "desktop-tcp", host: "127.0.0.1", port: printer.port, paper: "80mm", copies: 1, openDrawer: true } }],
    };
    await js(`for (const [k, v] of Object.entries(${JSON.stringify(settings)})) localStorage.setItem(k, JSON.stringify(v)); setTimeout(() => location.reload(), 50); return null;`);
    await app!.waitLoaded("main");
    await app!.waitFor("document.body.dataset.ready === 'true'");
    await signInAsOwner(js);

    // The shop settings page.
    await clickText("Settings F5");
    const fill = (id: string, value: string) => js(`const i = document.getElementById(${JSON.stringify(id)}); i.value = ${JSON.stringify(value)}; return null;`);
    await fill("shop-name", "Boulangerie Léa - Café");
    await fill("shop-address", "12 rue de l'Église\n75011 Paris");
    await fill("shop-vat", "FR 12 345678901");
    await fill("shop-header", "Ouvert 7j/7");
    await fill("shop-footer", "Merci et à bientôt !");
    await fill("shop-currency", "eur");
    await fill("shop-locale", "fr-FR");
    await clickText("Save shop settings");
    expect(await text(".settings-status")).toBe("The shop settings were saved.");
    expect(await js(`return document.querySelector('[aria-label^="Character set of"]').selectedOptions[0].textContent;`)).toBe("Shop default: PC858 (Multilingual Latin with euro)");
    // The test print is written in that character set too.
    const testPrint = nextPrintout();
    await click('[aria-label^="Test print on"]');
    const test = await testPrint();
    expect(test.errors).toEqual([]);
    expect(test.items).toContainEqual({ kind: "table", table: 19 });
    expect(test.text.slice(0, 5)).toEqual(["Boulangerie Léa - Café", "Test print", "receipt", "Character set: cp858", "À é è ç ü ö ß €"]);

    // The price list: read as Windows-1252, its columns mapped, nothing
    // stored before the import is confirmed.
    await chooseFile("carte.csv", new Uint8Array(iconv.encode(CAFE_CSV, "win1252")));
    await app!.waitFor(`!!document.querySelector(".import-confirm")`);
    expect(await text(".import-encoding")).toBe("carte.csv: read as Windows-1252 (Excel, Western Europe), as found from the file.");
    expect(await js(`return [...document.querySelectorAll(".import-rows th")].map((th) => th.textContent);`)).toEqual([
      "Item Name→ name",
      "Catégorie→ category",
      "Price→ price",
      "VAT %→ tax",
      "EAN→ barcode",
      "Station→ station",
      "Unité→ unit",
    ]);
    expect(await js(`return [...document.querySelectorAll(".import-rows tbody tr")].map((tr) => tr.firstChild.textContent);`)).toEqual(["Café crème", "Croissant", "Éclair au café", "Thé à la menthe", "Pain de mie"]);
    expect(await text(".import-summary")).toBe("Ready: 6 products, 4 categories and 2 tax rates.");
    await shot("import-preview");
    expect(await sql(`SELECT k FROM "products"`)).toEqual([]);
    await click(".import-confirm");
    await app!.waitFor(`document.querySelector(".import-result").textContent.includes("imported")`);
    expect(await text(".import-result")).toBe("6 products, 4 categories and 2 tax rates were imported.");
    expect((await sql<{ doc: string }>(`SELECT doc FROM "products"`)).map((r) => (JSON.parse(r.doc) as { name: string }).name)).toContain("Café crème");

    // A second file with the croissant under another name says it would be
    // there twice, and that its category is the till's own; cancelled, it
    // imports nothing.
    await chooseFile("more.csv", new Uint8Array(iconv.encode("Item Name;Price;Catégorie\r\nCROISSANT;1,30;Patisseries\r\n", "win1252")));
    await app!.waitFor(`!!document.querySelector(".import-duplicate")`);
    expect(await text(".import-joined")).toBe('The category "Patisseries" goes into "Pâtisseries", which the till already has.');
    expect(await text(".import-duplicate")).toBe('The product "CROISSANT" would be there twice: the till already has "Croissant".');
    await click(".import-cancel");
    expect(await text(".import-result")).toBe("Nothing was imported.");
    expect(await sql(`SELECT k FROM "products"`)).toHaveLength(6);

    // A UTF-8 file adds a Greek coffee (its line is drawn on the receipt).
    await chooseFile("extra.csv", new TextEncoder().encode("name,price,tax\nΕλληνικός καφές,2.80,10\n"));
    await app!.waitFor(`!!document.querySelector(".import-confirm")`);
    expect(await text(".import-encoding")).toBe("extra.csv: read as UTF-8, as found from the file.");
    await click(".import-confirm");
    await app!.waitFor(`document.querySelector(".import-result").textContent.includes("imported")`);
    expect(await sql(`SELECT k FROM "products"`)).toHaveLength(7);

    // The shift opens; the screen says when in Paris time.
    await clickText("Shift F3");
    await app!.waitFor(`document.querySelector('[aria-label="Opening float"]')`);
    await js(`document.querySelector('[aria-label="Opening float"]').value = "50"; return null;`);
    await clickText("Open shift");
    await app!.waitFor(`[...document.querySelectorAll("button")].some((b) => b.textContent === "Print X report")`);
    const session = JSON.parse((await sql<{ doc: string }>(`SELECT doc FROM "registerSessions"`))[0].doc) as { openedAt: string };
    expect(session.openedAt).toMatch(/Z$/);
    const opened = inParis(session.openedAt, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }, "en-GB");
    expect(await text("#screen-shift .shift p")).toBe(`Shift open since ${opened}, expected in the drawer 50.00.`);

    // "cafe creme" finds "Café crème"; the croissant is scanned.
    await clickText("Sell F1");
    await js(`const s = document.getElementById("sell-search"); s.value = "cafe creme"; s.dispatchEvent(new Event("input")); return null;`);
    expect(await js(`return [...document.querySelectorAll(".product-grid button.product .product-name")].map((e) => e.textContent);`)).toEqual(["Café crème"]);
    await js(`const s = document.getElementById("sell-search"); s.value = "ECLAIR"; s.dispatchEvent(new Event("input")); return null;`);
    expect(await js(`return [...document.querySelectorAll(".product-grid button.product .product-name")].map((e) => e.textContent);`)).toEqual(["Éclair au café"]);
    await js(`const s = document.getElementById("sell-search"); s.value = "cafe creme"; s.dispatchEvent(new Event("input")); return null;`);
    await click(".product-grid button.product");
    await js(`const s = document.getElementById("sell-search"); s.value = "3760123450012"; s.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return null;`);
    await js(`const s = document.getElementById("sell-search"); s.value = "ΚΑΦΕΣ"; s.dispatchEvent(new Event("input")); return null;`);
    expect(await js(`return [...document.querySelectorAll(".product-grid button.product .product-name")].map((e) => e.textContent);`)).toEqual(["Ελληνικός καφές"]);
    await click(".product-grid button.product");
    expect(await js("return [...document.querySelectorAll('.cart-line .line-name')].map((e) => e.textContent);")).toEqual(["Café crème", "Croissant", "Ελληνικός καφές"]);
    await app!.waitFor(`document.querySelector('[data-total="total"]').textContent === "7.50"`);
    await shot("sell");

    // Cash, 10.00.
    const receipt = nextPrintout();
    await js(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "F9", bubbles: true, cancelable: true })); return null;`);
    await app!.waitFor("!document.querySelector('.pay-dialog').hidden");
    await js(`const a = document.querySelector(".pay-amount"); a.value = "10"; a.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true })); return null;`);
    await app!.waitFor("!document.querySelector('.pay-done').hidden");
    expect(await text(".pay-change-amount")).toBe("2.50");
    const printout = await receipt();
    await app!.waitFor(`document.querySelector(".pay-print").textContent === "The receipt was printed."`);
    await shot("paid");

    // The receipt as the printer reads it in its character set.
    expect(printout.errors).toEqual([]);
    expect(printout.items).toContainEqual({ kind: "table", table: 19 });
    const order = JSON.parse((await sql<{ doc: string }>(`SELECT doc FROM "orders"`))[0].doc) as { createdAt: string };
    expect(order.createdAt).toMatch(/Z$/);
    const lines = printout.text.filter((t) => t.trim() !== "").map(spaces);
    expect(lines.slice(0, 7)).toEqual([
      "Boulangerie Léa - Café",
      "12 rue de l'Église",
      "75011 Paris",
      "VAT FR 12 345678901",
      "Ouvert 7j/7",
      "Receipt T1-000001",
      spaces(inParis(order.createdAt, { dateStyle: "short", timeStyle: "short" })),
    ]);
    expect(lines).toEqual(
      expect.arrayContaining([
        pair("1 x Café crème", "3,50 €"),
        pair("1 x Croissant", "1,20 €"),
        pair("TOTAL", "7,50 €"),
        pair("Cash", "10,00 €"),
        pair("Change", "2,50 €"),
        "Merci et à bientôt !",
      ]),
    );
    expect(lines.join("\n")).not.toContain("?");
    // The Greek line, drawn by the page's line painter at the paper's width.
    expect(printout.rasters).toHaveLength(1);
    expect(printout.rasters[0].width).toBe(576);
    expect(printout.rasters[0].pixels.some((p) => p === 1)).toBe(true);
    await click(".pay-next");

    // The X report: the shop's header, the opening in Paris time, euros.
    const report = nextPrintout();
    await clickText("Shift F3");
    await app!.waitFor(`document.querySelector("#screen-shift .report")?.textContent.includes("7,50")`);
    await clickText("Print X report");
    const x = await report();
    expect(x.errors).toEqual([]);
    expect(x.items).toContainEqual({ kind: "table", table: 19 });
    const xLines = x.text.filter((t) => t.trim() !== "").map(spaces);
    expect(xLines.slice(0, 7)).toEqual(["Boulangerie Léa - Café", "12 rue de l'Église", "75011 Paris", "VAT FR 12 345678901", "Ouvert 7j/7", "-".repeat(48), pair("X report", "T1")]);
    expect(xLines).toContain(pair("Opened", spaces(inParis(session.openedAt, { dateStyle: "short", timeStyle: "short" }))));
    expect(xLines).toContain(pair("Total sold", "7,50 €"));
  });
});
