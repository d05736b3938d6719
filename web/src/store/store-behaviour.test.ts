// The behaviour table of tests/browser/store-cases.ts against both flavours:
// the desktop store over the real headless host, the browser store in
// chromium.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { type Flavour, MemoryStorage, STORE_CASES, type StoreCase } from "../../tests/browser/store-cases";
import { type Chromium, startChromium } from "../../tests/chromium";
import { emptyDatabase } from "../../tests/store-host";
import { hostOver } from "../host/bridge";
import { NodeHost } from "../../tests/node-host";
import { SqliteLocalStore, hostDriver } from ".";

function expectedOf(c: StoreCase, flavour: Flavour): unknown {
  return c.byFlavour ? c.byFlavour[flavour] : c.expected;
}

describe("document store on the desktop host (SQLite)", () => {
  let host: NodeHost;
  beforeAll(() => {
    host = new NodeHost();
  });
  afterAll(async () => {
    await host?.close();
  });

  it.each(STORE_CASES.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    await emptyDatabase(host);
    const storage = new MemoryStorage();
    const store = new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: storage, deviceId: "till-1", oldDatabase: null });
    const outcome = await c.run(store, {
      storage,
      reopen: (options = {}) =>
        new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), oldDatabase: null, ...options }),
    });
    expect(outcome).toEqual(expectedOf(c, "sqlite"));
  });
});

describe("document store in the browser (IndexedDB in chromium)", () => {
  let browser: Chromium;
  let page: Page;
  beforeAll(async () => {
    browser = await startChromium();
    page = await browser.open("/tests/browser/store-page.html");
  });
  afterAll(async () => {
    await browser?.close();
  });

  it.each(STORE_CASES.map((c) => [c.name, c] as const))("%s", async (name, c) => {
    const outcome = await page.evaluate((caseName) => window.storeTests!.runCase(caseName), name);
    expect(outcome).toEqual(expectedOf(c, "indexeddb"));
  });
});
