// A barcode scanner at the sell screen in the real desktop shell, typing
// through real key presses (the test hook's "keys"): a scan while the focus
// is in a line's Discount field adds the product and leaves the discount as
// it was; a discount above the till's limit is refused; a scan while the
// focus is on the page itself (after a click on a blank part of the cart)
// reaches the product lookup; a code without a product is named. Runs on
// the two-monitor test display with the other desktop suites. Then "No
// sale" opens the drawer of the receipt printer, and nothing else; the
// kiosk mode in Settings fills the screen and gives the window back.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath } from "./artifacts";
import { DesktopApp } from "./desktop-shell";
import { interpret } from "./escpos-interpreter";
import { FakePrinter } from "./fake-printer";
import { signInAsOwner } from "./pos-staff";

const monitors = Number(process.env.VOKAR_TEST_MONITORS ?? "0");
const CSV = "name,price,category,barcode,tax,unit,station\nCroissant,1.20,Viennoiserie,3760123450012,10,,\nBaguette,1.10,Pain,3760123450029,10,,\n";

describe.skipIf(monitors !== 2)("a barcode scanner at the sell screen in the desktop shell", () => {
  let dataDir: string;
  let app: DesktopApp;

  const js = <T = unknown>(code: string) => app.js<T>(code);
  // Real key presses on the main window: a scanner types all at once, a
  // person 80 ms apart.
  const scan = (code: string) => app.request({ op: "keys", window: "main", text: `${code}\n`, gap_ms: 0 });
  const type = (text: string) => app.request({ op: "keys", window: "main", text, gap_ms: 80 }, 60_000);
  const lines = () =>
    js<[string, string, string][]>(`return [...document.querySelectorAll(".cart-line")].map((li) => [li.querySelector(".line-name").textContent, li.querySelector(".qty").value, li.querySelector(".line-discount").value]);`);
  const total = () => js<string>(`return document.querySelector('[data-total="total"]').textContent;`);
  const notice = () => js<string>(`return document.getElementById("notice").textContent;`);
  const settle = () => js("await new Promise((r) => setTimeout(r, 300)); return null;");

  beforeAll(async () => {
    dataDir = mkdtempSync(join(tmpdir(), "vokar-sell-scan-"));
    app = new DesktopApp({ mainPage: "index.html", env: { VOKARSTAND_DATA_DIR: dataDir } });
    await app.waitLoaded("main");
    await app.waitFor("document.body.dataset.ready === 'true'");
    await signInAsOwner(js);
    await js(`document.querySelector('[data-screen="settings"]').click();
      const input = document.getElementById("catalogue-file");
      const files = new DataTransfer();
      files.items.add(new File([${JSON.stringify(CSV)}], "catalogue.csv", { type: "text/csv" }));
      input.files = files.files;
      input.dispatchEvent(new Event("change"));
      return null;`);
    // Its first rows are shown; it imports once confirmed.
    await app.waitFor(`!!document.querySelector(".import-confirm")`);
    await app.js(`document.querySelector(".import-confirm").click(); return null;`);
    await app.waitFor(`document.querySelector(".import-result").textContent.includes("imported")`);
    await js(`document.querySelector('[data-screen="sell"]').click(); return null;`);
    await app.waitFor(`document.querySelector(".product-grid button.product")`);
  }, 120_000);

  afterAll(async () => {
    const code = await app?.close();
    rmSync(dataDir, { recursive: true, force: true });
    expect(code).toBe(0);
  });

  it("takes a scan into a line's Discount field as the product, and refuses a discount above the limit", async () => {
    await scan("3760123450012");
    await app.waitFor(`document.querySelectorAll(".cart-line").length === 1`);
    expect(await lines()).toEqual([["Croissant", "1", ""]]);

    // The cashier is in the Discount field when the next croissant is scanned.
    await js(`document.querySelector('[aria-label="Discount on Croissant"]').focus(); return null;`);
    await scan("3760123450012");
    await app.waitFor(`document.querySelector(".cart-line .qty").value === "2"`);
    await settle();
    expect(await lines()).toEqual([["Croissant", "2", ""]]);
    expect(await total()).toBe("2.40");
    expect(await js(`return document.activeElement.getAttribute("aria-label");`)).toBe("Discount on Croissant");

    // A discount typed by hand is taken, one above the till's 20% refused.
    await type("10%\n");
    await app.waitFor(`document.querySelector('[data-total="total"]').textContent === "2.16"`);
    expect(await lines()).toEqual([["Croissant", "2", "10%"]]);
    await js(`const i = document.querySelector('[aria-label="Discount on Croissant"]'); i.select(); return null;`);
    await type("100%\n");
    await app.waitFor(`document.getElementById("notice").textContent !== ""`);
    expect(await notice()).toBe("The discount on Croissant of 100% is above the largest discount this till gives (20%). Nothing was changed; the limit is set in Settings.");
    expect(await lines()).toEqual([["Croissant", "2", "10%"]]);
    expect(await total()).toBe("2.16");
    await app.screenshot(artifactPath("web-pos", "sell-discount-refused.png"));
  });

  it("reads a scan while the focus is on the page itself, and names a code without a product", async () => {
    // A click on a blank part of the cart leaves the focus on the page.
    await js(`document.activeElement.blur(); return null;`);
    expect(await js(`return document.activeElement === document.body;`)).toBe(true);
    await scan("3760123450029");
    await app.waitFor(`document.querySelectorAll(".cart-line").length === 2`);
    expect((await lines()).map((l) => l[0])).toEqual(["Croissant", "Baguette"]);
    expect(await js(`return document.getElementById("sell-search").value;`)).toBe("");

    await js(`document.activeElement.blur(); return null;`);
    await scan("3760000000999");
    await app.waitFor(`document.getElementById("notice").textContent.startsWith("No product")`);
    expect(await notice()).toBe("No product with barcode 3760000000999.");
    expect((await lines()).map((l) => l[0])).toEqual(["Croissant", "Baguette"]);
  });

  it("keeps a scan out of the pay screen's amount", async () => {
    await js(`document.querySelector(".open-shift").click(); return null;`);
    await app.waitFor(`document.querySelector(".shift-banner").hidden`);
    await js(`document.querySelector(".pay").click(); return null;`);
    await app.waitFor(`!document.querySelector(".pay-dialog").hidden`);
    const due = await js<string>(`return document.querySelector(".pay-amount").value;`);
    expect(await js(`return document.activeElement.className;`)).toBe("pay-amount");
    await scan("3760123450012");
    await app.waitFor(`document.getElementById("notice").textContent.startsWith("This sale is being paid")`);
    expect(await notice()).toBe("This sale is being paid: finish the payment, or go back to the sale, before scanning.");
    expect(await js(`return document.querySelector(".pay-amount").value;`)).toBe(due);
    expect(await js(`return document.querySelector(".pay-tenders").children.length;`)).toBe(0);
    await app.request({ op: "keys", window: "main", text: "\u001b" });
    await app.waitFor(`document.querySelector(".pay-dialog").hidden`);
    expect((await lines()).map((l) => l[0])).toEqual(["Croissant", "Baguette"]);

    // Paid: the next customer's first scan starts the next sale.
    await js(`document.querySelector(".pay").click(); return null;`);
    await app.waitFor(`!document.querySelector(".pay-dialog").hidden`);
    await app.request({ op: "keys", window: "main", text: "\n" });
    await app.waitFor(`!document.querySelector(".pay-done").hidden`);
    await scan("3760123450029");
    await app.waitFor(`document.querySelector(".pay-dialog").hidden && document.querySelectorAll(".cart-line").length === 1`);
    expect(await lines()).toEqual([["Baguette", "1", ""]]);
  });

  it("fills the screen in kiosk mode and gives the window back", async () => {
    const fullScreen = async (on: boolean) => {
      for (let i = 0; i < 100 && (await app.window("main"))!.fullscreen !== on; i++) await new Promise((r) => setTimeout(r, 100));
      expect((await app.window("main"))!.fullscreen).toBe(on);
    };
    await js(`document.querySelector('[data-screen="settings"]').click(); return null;`);
    // Settings open once the signed-in user's role is checked.
    await app.waitFor(`document.getElementById("kiosk-mode").getClientRects().length > 0`);
    await js(`document.getElementById("kiosk-mode").focus(); return null;`);
    expect((await app.window("main"))!.fullscreen).toBe(false);
    await app.request({ op: "keys", window: "main", text: " " });
    await fullScreen(true);
    expect(await js(`return JSON.parse(localStorage.getItem("vokar_sell")).kiosk;`)).toBe(true);
    await app.screenshot(artifactPath("web-pos", "kiosk.png"));
    await app.request({ op: "keys", window: "main", text: " " });
    await fullScreen(false);
    expect(await js(`return JSON.parse(localStorage.getItem("vokar_sell")).kiosk;`)).toBe(false);
    await js(`document.querySelector('[data-screen="sell"]').click(); return null;`);
  });

  it("opens the cash drawer without a sale", async () => {
    const printer = await FakePrinter.start();
    try {
      const printers = [{ id: "r1", role: "receipt", station: null, config: { route: "desktop-tcp", host: "127.0.0.1", port: printer.port, paper: "80mm", copies: 2, openDrawer: true } }];
      await js(`localStorage.setItem("vokar_printers", ${JSON.stringify(JSON.stringify(printers))}); setTimeout(() => location.reload(), 50); return null;`);
      await app.waitLoaded("main");
      await app.waitFor("document.body.dataset.ready === 'true'");
      await signInAsOwner(js);
      const sale = await lines();
      await js(`document.querySelector(".no-sale").click(); return null;`);
      await printer.waitFor(1, 1);
      await app.waitFor(`document.getElementById("notice").textContent !== ""`);
      expect(await notice()).toBe("The cash drawer was opened (no sale).");
      expect(interpret(printer.received()).items.map((i) => i.kind)).toEqual(["pulse"]);
      expect(await lines()).toEqual(sale);
    } finally {
      await printer.close();
    }
  });
});
