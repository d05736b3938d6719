// The kitchen hub set up from Settings in chromium over a real headless
// host: a new till (no local hub settings) switches "This till runs the
// kitchen hub" on with its shop and branch, the hub starts, and after a
// reload it starts again from what the store kept; switched off, it stops.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { NodeHost } from "./node-host";
import { type Chromium, startChromium } from "./chromium";
import { pageJs, signInAsOwner } from "./pos-staff";

describe("the kitchen hub's setup in Settings", () => {
  let host: NodeHost;
  let chromium: Chromium;

  beforeAll(async () => {
    host = new NodeHost();
    chromium = await startChromium();
  }, 120_000);
  afterAll(async () => {
    await chromium?.close();
    await host?.close();
  });

  it("starts the hub for the shop and branch typed, again after a restart, and stops it when switched off", async () => {
    // Any free port: the hub's own may be taken on this machine.
    const page = await chromium.open("/#settings", host);
    await page.evaluate(() => localStorage.setItem("vokar_till", JSON.stringify({ hubPort: 0 })));
    await page.reload();
    await signInAsOwner(pageJs(page));
    await page.locator('[data-screen="settings"]').click();
    await page.locator("#hub-runs").waitFor();
    const panel = page.locator("#hub-panel");
    const running = panel.getByRole("cell", { name: "Running", exact: true });
    expect(await running.count()).toBe(0);

    await page.locator("#hub-shop").fill("cafe lea");
    await page.locator("#hub-runs").check();
    await page.locator("#hub-branch").fill("centre");
    await page.getByRole("button", { name: "Save kitchen hub" }).click();
    await expect.poll(() => page.locator(".hub-setup-message").textContent()).toBe("Write the shop's id: letters, digits, - and _, up to 64.");
    await page.locator("#hub-shop").fill("cafe-lea");
    await page.getByRole("button", { name: "Save kitchen hub" }).click();
    await expect.poll(() => page.locator(".hub-setup-message").textContent(), { timeout: 20_000 }).toBe("The kitchen hub runs for shop cafe-lea, branch centre.");
    expect((await host.invoke("lan_hub_status")) as { running: boolean }).toMatchObject({ running: true });

    // The till restarts: the hub comes back from the stored setting.
    await host.invoke("lan_hub_stop");
    await page.reload();
    await signInAsOwner(pageJs(page));
    await page.locator('[data-screen="settings"]').click();
    await running.waitFor({ timeout: 20_000 });
    expect(await page.locator("#hub-runs").isChecked()).toBe(true);

    await page.locator("#hub-runs").uncheck();
    await page.getByRole("button", { name: "Save kitchen hub" }).click();
    await expect.poll(() => page.locator(".hub-setup-message").textContent(), { timeout: 20_000 }).toBe("This till no longer runs the kitchen hub.");
    expect((await host.invoke("lan_hub_status")) as { running: boolean }).toMatchObject({ running: false });
  });
});
