// Moving old browser data into the desktop store, in chromium: the old data
// in the page's real IndexedDB, the desktop store over the page's bridge to
// a real headless host (emptied between cases; a fresh browser profile per
// case).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { MOVE_CASES } from "../../tests/browser/move-cases";
import { type Chromium, startChromium } from "../../tests/chromium";
import { NodeHost } from "../../tests/node-host";
import { emptyDatabase } from "../../tests/store-host";

describe("moving old browser data into the desktop store", () => {
  let browser: Chromium;
  let host: NodeHost;
  beforeAll(async () => {
    host = new NodeHost();
    browser = await startChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await host?.close();
  });

  it.each(MOVE_CASES.map((c) => [c.name, c] as const))("%s", async (name, c) => {
    await emptyDatabase(host);
    const page = await browser.open("/tests/browser/store-page.html", host);
    const outcome = await page.evaluate((caseName) => window.storeTests!.runMoveCase(caseName), name);
    expect(outcome).toEqual(c.expected);
  });
});
