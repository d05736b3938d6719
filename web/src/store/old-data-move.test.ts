// Moving old browser data into the desktop store, in chromium: the old data
// in the page's real IndexedDB, the desktop store over the page's bridge to
// a real headless host (one fresh host and browser profile per case).
import { afterAll, beforeAll, describe, it } from "vitest";
import { MOVE_CASES } from "../../tests/browser/move-cases";
import { type Chromium, startChromium } from "../../tests/chromium";
import { NodeHost } from "../host/node-host";

describe("moving old browser data into the desktop store", () => {
  let browser: Chromium;
  beforeAll(async () => {
    browser = await startChromium();
  });
  afterAll(async () => {
    await browser?.close();
  });

  // Each case has a host and a browser profile of its own: they run side by side.
  it.concurrent.for(MOVE_CASES.map((c) => [c.name, c] as const))("%s", async ([name, c], { expect }) => {
    const host = new NodeHost();
    try {
      const page = await browser.open("/tests/browser/store-page.html", host);
      const outcome = await page.evaluate((caseName) => window.storeTests!.runMoveCase(caseName), name);
      expect(outcome).toEqual(c.expected);
    } finally {
      await host.close();
    }
  });
});
