// Opens the kitchen screen and the order board in chromium with the
// configuration a paired device keeps in local storage.
import type { Page } from "playwright-core";
import type { HubConfig } from "../src/hub/device/config";
import { boardConfigKey, hubConfigKey } from "../src/hub/device/config";
import type { Chromium } from "./chromium";
import { BRANCH, SHOP } from "./hub-fixture";

export const BOARD_TOKEN = "display-token-for-the-e2e-board";

async function withStorage(chromium: Chromium, path: string, entries: Record<string, string>): Promise<Page> {
  const page = await chromium.open(path);
  await page.evaluate((items) => {
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, entries);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  return page;
}

export function openKitchen(chromium: Chromium, config: HubConfig, device = "kds1"): Promise<Page> {
  return withStorage(chromium, `/kitchen/?shop=${SHOP}&branch=${BRANCH}&device=${device}`, {
    [hubConfigKey(SHOP, BRANCH)]: JSON.stringify(config),
  });
}

export function openBoard(chromium: Chromium, config: HubConfig): Promise<Page> {
  return withStorage(chromium, `/board/?token=${BOARD_TOKEN}&device=board7`, {
    [boardConfigKey(BOARD_TOKEN)]: JSON.stringify({ ...config, fetchedAt: Date.now() }),
  });
}
