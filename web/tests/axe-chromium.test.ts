// Every screen of the main window, and the kitchen screen, order board and
// customer display, in chromium over a real headless host,
// checked by axe-core against the WCAG 2.2 A and AA rules (zero violations),
// and every visible control at least 44 by 44 px. Screenshots of every
// screen go to <build>/test-artifacts/web-axe.
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NodeHost } from "./node-host";
import { artifactPath } from "./artifacts";
import { type Chromium, startChromium } from "./chromium";
import { pageJs, signInAsOwner } from "./pos-staff";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"];
// 61 products: one more than the grid shows at once.
const CSV = ["name,price,category,barcode,tax,unit,station", ...Array.from({ length: 61 }, (_, i) => `Product ${String(i + 1).padStart(2, "0")},${i + 1}.10,${i % 2 ? "Drinks" : "Food"},${3760123450000 + i},${i % 2 ? 20 : 10},,`)].join("\n");

interface Violation {
  id: string;
  nodes: { target: string[]; failureSummary?: string }[];
}

describe("the screens of the interface", () => {
  let host: NodeHost;
  let chromium: Chromium;
  let page: Page;

  beforeAll(async () => {
    host = new NodeHost();
    chromium = await startChromium();
    page = await chromium.open("/", host);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForFunction(() => document.body.dataset.ready === "true");
  }, 120_000);

  afterAll(async () => {
    await chromium?.close();
    await host?.close();
  });

  // axe's findings on the page as it is, as "rule: element" lines, and the
  // visible controls smaller than 44 x 44 px.
  async function check(name: string, shown: Page = page): Promise<void> {
    const page = shown;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: artifactPath("web-axe", `${name}.png`) });
    if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: AXE });
    const violations = await page.evaluate(
      async (tags) => {
        const axe = (window as unknown as { axe: { run(context: Document, options: unknown): Promise<{ violations: Violation[] }> } }).axe;
        const result = await axe.run(document, { runOnly: { type: "tag", values: tags }, rules: { "label-content-name-mismatch": { enabled: true }, "page-has-heading-one": { enabled: true } } });
        return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })) }));
      },
      TAGS,
    );
    expect(violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}: ${n.failureSummary ?? ""}`)), name).toEqual([]);
    const small = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>("button, input, select, textarea")]
        .filter((c) => c.getClientRects().length > 0 && !c.closest("[inert]"))
        .map((c) => ({ c, r: c.getBoundingClientRect() }))
        .filter(({ r }) => r.width < 44 || r.height < 44)
        .map(({ c, r }) => `${c.outerHTML.slice(0, 80)} ${Math.round(r.width)}x${Math.round(r.height)}`),
    );
    expect(small, name).toEqual([]);
  }

  it("has no WCAG 2.2 A/AA violations on the kitchen screen, the order board and the customer display", async () => {
    for (const [path, name] of [
      ["/kitchen/", "kitchen"],
      ["/board/", "board"],
      ["/pos/customer-display/", "customer-display"],
    ]) {
      const other = await chromium.open(path, host);
      await other.setViewportSize({ width: 1280, height: 800 });
      await other.waitForTimeout(500);
      await check(name, other);
    }
  });

  const screen = async (label: string) => {
    await page.getByRole("button", { name: label, exact: true }).click();
    await page.waitForTimeout(300);
  };

  it("has no WCAG 2.2 A/AA violations and no small controls on any screen", async () => {
    // The till opens on its PIN pad: the owner's form at the first start.
    await check("lock-screen-first-start");
    await signInAsOwner(pageJs(page));

    // First start: an empty catalogue offers what to do first.
    await page.waitForSelector(".first-steps button");
    expect(await page.locator(".first-steps button").allTextContents()).toEqual(["Import a catalogue", "Add a product", "Set up a printer"]);
    await check("sell-first-start");

    // A product added by hand, changed and removed again in Settings.
    await page.locator(".first-steps button", { hasText: "Add a product" }).click();
    expect(await page.evaluate(() => [document.body.dataset.screen, document.activeElement?.id])).toEqual(["settings", "product-name"]);
    await page.locator("#product-name").fill("Café crème");
    await page.locator("#product-category").fill("Boissons");
    await page.locator("#product-price").fill("2,80");
    await page.locator("#product-tax").fill("10");
    await page.locator("#product-barcode").fill("3760123459999");
    await page.locator("#product-modifiers").fill("Milk (0-1): Oat +0.40, Whole");
    await page.locator(".product-save").click();
    await page.waitForFunction(() => document.querySelector("#product-editor .settings-status")?.textContent === "Café crème was saved.");
    await check("settings-product");
    await page.locator("#product-price").fill("2.90");
    await page.locator(".product-save").click();
    await screen("Sell F1");
    expect(await page.locator(".product-grid button.product").allTextContents()).toEqual(["Café crème 2.90"]);
    await screen("Settings F5");
    await page.locator("#product-find").fill("crème");
    await page.getByRole("button", { name: "Change Café crème" }).click();
    expect(await page.locator("#product-modifiers").inputValue()).toBe("Milk (0-1): Oat +0.40, Whole");
    await page.locator(".product-remove").click();
    await page.locator(".product-remove-yes").click();
    await page.waitForFunction(() => document.querySelector("#product-editor .settings-status")?.textContent === "Café crème was removed.");

    await page.locator("#product-find").fill("");
    await screen("Sell F1");
    await page.locator(".first-steps button", { hasText: "Import a catalogue" }).click();
    expect(await page.evaluate(() => document.body.dataset.screen)).toBe("settings");
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("catalogue-file");
    await page.setInputFiles("#catalogue-file", { name: "catalogue.csv", mimeType: "text/csv", buffer: Buffer.from(CSV) });
    // The file's first rows and its columns, then the import once confirmed.
    await page.locator(".import-confirm").waitFor();
    await check("settings-import-preview");
    await page.locator(".import-confirm").click();
    await page.waitForFunction(() => document.querySelector(".import-result")?.textContent?.includes("imported"));
    await check("settings");

    await screen("Sell F1");
    await page.waitForSelector(".product-grid button.product");
    // "All" shows 60 products and says how many there are.
    expect(await page.locator(".product-grid button.product").count()).toBe(60);
    expect(await page.locator(".grid-count").textContent()).toBe("60 of 61 products shown");
    await page.locator(".grid-more").click();
    expect(await page.locator(".product-grid button.product").count()).toBe(61);
    expect(await page.locator(".grid-count").textContent()).toBe("61 of 61 products shown");
    await page.locator(".product-grid button.product").first().click();
    await page.locator(".product-grid button.product").nth(1).click();
    await page.waitForSelector(".cart-line");
    // An open-price item, and the drawer without a sale.
    await page.locator(".custom-amount").click();
    await page.locator(".custom-price").fill("4,50");
    await page.locator(".custom-price").press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".cart-line").length === 3);
    expect(await page.locator(".cart-line .line-name").allTextContents()).toEqual(["Product 01", "Product 02", "Custom amount"]);
    await page.locator(".no-sale").click();
    await page.waitForFunction(() => document.getElementById("notice")?.textContent !== "");
    expect(await page.locator("#notice").textContent()).toBe("No receipt printer with a cash drawer is set up: tick Drawer on it in Settings.");
    await check("sell");

    // No shift yet: the sell screen offers to open one.
    await page.locator(".open-shift").click();
    await page.waitForSelector(".shift-banner[hidden]", { state: "attached" });
    await page.keyboard.press("F9");
    await page.waitForSelector(".pay-dialog:not([hidden])");
    await check("pay");
    // The keyboard stays in the pay dialog.
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => !!document.activeElement?.closest(".pay-dialog")), `Tab ${i + 1}`).toBe(true);
    }
    await page.locator(".pay-amount").fill("50");
    await page.locator(".pay-amount").press("Enter");
    await page.waitForSelector(".pay-done:not([hidden])");
    // Without a receipt printer the change stays in sight and the receipt
    // waits to be asked for.
    expect(await page.locator(".pay-change-amount").textContent()).toBe("42.30");
    expect(await page.locator(".pay-print").textContent()).toBe("No receipt printer is set up. Print receipt");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("pay-next");
    await check("paid");
    // With the focus left on the page (as a closing print dialog leaves
    // it), Enter still starts the next sale.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Enter");
    await page.waitForSelector(".pay-dialog[hidden]", { state: "attached" });
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("sell-search");

    // A long sale: the line just added is in sight at the bottom of the cart.
    for (let i = 0; i < 14; i++) await page.locator(".product-grid button.product").nth(i).click();
    await page.locator(".product-grid button.product").nth(40).click();
    const last = await page.evaluate(() => {
      const list = document.querySelector(".cart-lines")!.getBoundingClientRect();
      const line = [...document.querySelectorAll(".cart-line")].at(-1)!.getBoundingClientRect();
      return { overflows: document.querySelector(".cart-lines")!.scrollHeight > list.height, inSight: line.top >= list.top - 1 && line.bottom <= list.bottom + 1 };
    });
    expect(last).toEqual({ overflows: true, inSight: true });
    await check("sell-long-sale");

    // A restaurant ticket with an item on it.
    await screen("Restaurant F2");
    await check("restaurant");
    await page.locator('button[data-table="t1"]').click();
    await page.getByRole("button", { name: "Open ticket", exact: true }).click();
    await page.locator(".ticket-search").fill("Product 03");
    await page.locator('[data-product="Product 03"]').click();
    await page.waitForSelector(".ticket-item");
    await check("restaurant-ticket");

    // The shift closed: its Z report on screen and in the list of past ones.
    await screen("Shift F3");
    await check("shift");
    await page.locator('[aria-label="Counted cash"]').fill("100");
    await page.getByRole("button", { name: "Close shift and print Z report", exact: true }).click();
    await page.locator(".confirm-close-yes").click();
    await page.waitForSelector("#screen-shift .z-report");
    await check("shift-closed");

    await screen("Sync F4");
    await check("sync");

    // A printer on the settings screen.
    await screen("Settings F5");
    await page.locator('[placeholder="192.168.1.50"]').fill("127.0.0.1");
    await page.getByRole("button", { name: "Add network printer", exact: true }).click();
    await page.waitForSelector(".printer");
    await check("settings-printer");
  });
});
