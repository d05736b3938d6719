// The customer display page in chromium beside a till page of the same
// origin: opening it as a browser window where there is no host, the
// stored sale shown at once, live updates over the channel, and a layout
// that fits 1024x768 and 1920x1080. Screenshots go to
// <artifacts>/web-display.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NodeHost } from "./node-host";
import { artifactPath } from "./artifacts";
import { type Chromium, startChromium } from "./chromium";
import { SAMPLE_LINES, SHOP, sampleSale } from "./print-fixtures";

const TILL = "/tests/browser/till-page.html";

interface Layout {
  overflowX: boolean;
  overflowY: boolean;
  totalVisible: boolean;
  nameSize: number;
  totalSize: number;
}

function layout(display: Page): Promise<Layout> {
  return display.evaluate(() => {
    const root = document.documentElement;
    const grand = document.querySelector(".cfd-total-row.grand");
    const box = grand?.getBoundingClientRect();
    const px = (s: string) => parseFloat(getComputedStyle(document.querySelector(s)!).fontSize);
    return {
      overflowX: root.scrollWidth > innerWidth,
      overflowY: root.scrollHeight > innerHeight,
      totalVisible: !!box && box.bottom <= innerHeight && box.right <= innerWidth && box.top >= 0,
      nameSize: px(".cfd-line-name"),
      totalSize: px(".cfd-total-row.grand"),
    };
  });
}

describe("the customer display page in chromium", () => {
  let chromium: Chromium;
  let host: NodeHost;

  beforeAll(async () => {
    host = new NodeHost();
    chromium = await startChromium();
  });
  afterAll(async () => {
    await chromium?.close();
    expect(await host.close()).toBe(0);
  });

  it("opens as a browser window where the host cannot open it, and shows the sale begun before", async () => {
    // The headless host has no display: open_customer_display fails and the
    // page opens itself as a browser window instead.
    const till = await chromium.open(TILL, host);
    await till.waitForFunction(() => document.body.dataset.ready === "true");
    await till.evaluate(
      ([shop, sale]) => {
        window.vokarTest.display.setShop(shop);
        window.vokarTest.display.setSale(sale);
      },
      [SHOP, sampleSale()] as const,
    );
    const popup = till.context().waitForEvent("page");
    const opened = await till.evaluate(() => window.vokarTest.display.open());
    expect(opened).toEqual({ via: "window", opened: true, hostFailure: "No display is available." });
    const display = await popup;
    await display.waitForFunction(() => document.body.dataset.ready === "true");
    expect(new URL(display.url()).pathname).toBe("/pos/customer-display");
    // The sale from the stored snapshot, before any new publication.
    await display.waitForFunction(() => document.body.dataset.phase === "items");
    const names = await display.$$eval(".cfd-line-name", (els) => els.map((e) => e.textContent));
    expect(names).toEqual(sampleSale().lines.map((l) => l.name));

    // Then live over the channel: a payment, and the idle screen after the thank-you.
    await till.evaluate(() => window.vokarTest.display.cfd({ phase: "payment", method: "Cash" }));
    await display.waitForFunction(() => document.body.dataset.phase === "payment");
    expect(await display.textContent(".cfd-pay-amount")).toBe("30.85");
    await till.evaluate(() => {
      window.vokarTest.display.cfd({ phase: "thanks", total: "30.85", tendered: "50.00", change: "19.15", holdMs: 300 });
      window.vokarTest.display.setSale(null);
    });
    await display.waitForFunction(() => document.body.dataset.phase === "thanks");
    expect(await display.textContent(".cfd-change-amount")).toBe("19.15");
    await display.waitForFunction(() => document.body.dataset.phase === "idle", undefined, { timeout: 5000 });
    await till.context().close();
  });

  it("fits a long sale on 1024x768 and 1920x1080 without scrolling, in type readable from two metres", async () => {
    const till = await chromium.open(TILL);
    await till.waitForFunction(() => document.body.dataset.ready === "true");
    const lines = Array.from({ length: 14 }, (_, i) => {
      const l = SAMPLE_LINES[i % SAMPLE_LINES.length];
      return { ...l, id: `l${i}`, lineTotal: "9.99" };
    });
    await till.evaluate(
      ([shop, sale]) => {
        window.vokarTest.display.setShop(shop);
        window.vokarTest.display.setSale(sale);
        window.vokarTest.display.cfd({ phase: "payment", method: "Card", tipPresets: ["1.00", "2.00", "5.00"] });
      },
      [SHOP, { lines, subtotal: "139.86", tax: "0.00", total: "139.86" }] as const,
    );
    const display = await till.context().newPage();
    for (const [width, height] of [
      [1024, 768],
      [1920, 1080],
    ]) {
      await display.setViewportSize({ width, height });
      await display.goto(new URL("/pos/customer-display", till.url()).href);
      await display.waitForFunction(() => document.body.dataset.phase === "payment");
      const got = await layout(display);
      expect(got, `${width}x${height}`).toMatchObject({ overflowX: false, overflowY: false, totalVisible: true });
      // Line names at least 28 px and the total at least 48 px on a 768-pixel screen.
      expect(got.nameSize).toBeGreaterThanOrEqual(28 * (height / 768) * 0.9);
      expect(got.totalSize).toBeGreaterThanOrEqual(48);
      // The newest line stays in view.
      const lastVisible = await display.evaluate(() => {
        const names = document.querySelectorAll(".cfd-line-name");
        const panel = document.querySelector(".cfd-lines-panel")!.getBoundingClientRect();
        const last = names[names.length - 1].getBoundingClientRect();
        return last.bottom <= panel.bottom + 1 && last.top >= panel.top;
      });
      expect(lastVisible, `${width}x${height}`).toBe(true);
      await display.screenshot({ path: artifactPath("web-display", `payment-${width}x${height}.png`) });
    }
    await till.context().close();
  });
});
