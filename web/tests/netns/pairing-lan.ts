// Run inside a network namespace of its own (tests/netns/run-in-netns, see
// pairing-lan.e2e.test.ts): the till's hub on the namespace's private
// addresses at the real ports 47321 (hub) and 47322 (device pages). A
// kitchen screen in chromium opens http://10.77.0.1:47322/kitchen/ from
// the hub itself, a plain-http LAN address where the page has no
// crypto.subtle, types the pairing code that the till's hub panel shows,
// and shows a ticket the till fires. A replayed pairing request and an
// expired code are refused. Prints one line "pairing-lan ok {...}" and exits 0, or exits 1.
import { chromium } from "playwright-core";
import { nobleCrypto } from "../../src/hub/device/crypto";
import { sealRequest } from "../../src/hub/device/envelope";
import { offerPairing } from "../../src/hub/till/pairing-offer";
import { PAIR_PATH, pairFailure, pairWithHub, pingHub, secretCredential, secretFromFragment } from "../../src/hub/device/pairing";
import { fetchTransport } from "../../src/hub/device/transport";
import { HubClient } from "../../src/hub/device/client";
import type { HubConfig } from "../../src/hub/device/config";
import { peersKeyName } from "../../src/hub/till/hub-host";
import { relayedCall } from "../../src/hub/device/relayed-call";
import { artifactPath } from "../artifacts";
import { CHROMIUM, startChromium } from "../chromium";
import { BRANCH, SHOP } from "../hub-fixture";
import { openTill } from "../till-fixture";
import { pageJs, signInAsOwner } from "../pos-staff";
import { reportNetnsScript } from "./netns-script";

async function main(): Promise<Record<string, unknown>> {
  const till = openTill({ port: 47321, pagesPort: 47322, addresses: undefined });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
  const windows = await startChromium({ host: "10.77.0.1" });
  try {
    // The staff the till knows (from the back office, earlier): Ann may take orders.
    await till.store.transact((tx) =>
      tx.put("meta", {
        key: peersKeyName(SHOP, BRANCH),
        value: [],
        floor: { pass_key: Buffer.alloc(32, 9).toString("base64"), members: [{ user: 7, name: "Ann", perms: ["restaurant.order_manage"] }], at: 0, revoked: [] },
      }),
    );
    const orders: unknown[] = [];
    till.hub.registry.register("createTicket", (args, caller) => {
      orders.push({ args, user: caller.user, device: caller.device, name: caller.name });
      return { cid: `t-${String(args[0])}` };
    });
    const status = (await till.hub.start())!;
    const context = { shopId: SHOP, branchId: BRANCH, tag: "T1" };

    // The till's main window: its hub panel joins the running hub and shows
    // a pairing code and QR code for a kitchen screen of the station "hot".
    const main = await windows.open("/#settings", till.raw);
    await main.evaluate((settings) => localStorage.setItem("vokar_till", settings), JSON.stringify({ shopId: SHOP, branchId: BRANCH, role: "master", deviceId: "till-1" }));
    await main.reload();
    // The till opens on its PIN pad; the hub panel is in Settings.
    await signInAsOwner(pageJs(main));
    await main.locator('[data-screen="settings"]').click();
    const panel = main.locator("#hub-panel");
    await panel.locator("td", { hasText: "Running" }).waitFor({ timeout: 20_000 });
    await panel.locator('select[name="kind"]').selectOption("kitchen");
    await panel.locator('input[name="name"]').fill("Hot screen");
    await panel.locator('input[name="station"]').fill("hot");
    await panel.getByRole("button", { name: "Show pairing code" }).click();
    const codeText = panel.locator(".hub-pair-code");
    await codeText.waitFor({ timeout: 30_000 });
    await panel.locator("canvas.hub-pair-qr").waitFor({ timeout: 10_000 });
    const shown = { code: (await codeText.innerText()).trim(), link: (await panel.locator(".hub-pair-shown").getAttribute("data-link")) ?? "" };
    await main.screenshot({ path: artifactPath("web-hub", "pairing-lan-panel.png"), fullPage: true });

    // The kitchen screen: the page from the hub's own port, the code typed in.
    const page = await (await browser.newContext()).newPage();
    const refused: string[] = [];
    page.on("console", (m) => {
      if (/Content Security Policy|Refused/.test(m.text())) refused.push(m.text());
    });
    const pageErrors: string[] = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    const pagesBase = `http://${status.addresses[0]}:${status.pages_port}`;
    const served = await page.goto(`${pagesBase}/kitchen/`);
    const csp = served?.headers()["content-security-policy"] ?? null;
    await page.locator('input[name="code"]').fill(shown.code.toLowerCase());
    await page.getByRole("button", { name: "Pair" }).click();
    await page.waitForURL(/\/kitchen\/\?shop=/, { timeout: 60_000 });
    await page.waitForSelector('[data-link="connected"]', { timeout: 30_000 });
    const stored = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("vokar_lan_hub:")));
    await till.hub.fire({
      type: "fire",
      cid: "pair-1",
      ticket_no: "61",
      order_type: "dine_in",
      table: "4",
      items: [{ id: "l1", station_id: "hot", station_name: "Hot", name: "Ramen", qty: "1" }],
    });
    await page.locator('.kds-card[data-cid="pair-1"]').waitFor({ timeout: 20_000 });
    await page.screenshot({ path: artifactPath("web-hub", "pairing-lan-kitchen.png"), fullPage: true });
    // The screen took the device id the till gave it; the panel lists it as seen.
    const kitchenDevice = await page.evaluate(() => localStorage.getItem("vokar_kds_device"));
    const pairedRow = panel.locator(`table.hub-paired tr[data-device="${kitchenDevice}"]`);
    await pairedRow.locator("td", { hasText: "ago" }).waitFor({ timeout: 20_000 });
    const pairedText = await pairedRow.innerText();

    // An order board opens its QR code's address, pairs, and shows the ticket.
    const boardShown = await till.hub.pairDevice({ kind: "board", name: "Pass board" });
    const boardPage = await (await browser.newContext()).newPage();
    boardPage.on("pageerror", (e) => pageErrors.push(e.message));
    await boardPage.goto(boardShown.link!);
    await boardPage.waitForURL(/\/board\/\?.*token=board-/, { timeout: 60_000 });
    await boardPage.locator(".board-row", { hasText: "61" }).waitFor({ timeout: 30_000 });
    const boardKept = await boardPage.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("vs_board_hub:")).length);

    // The QR code's address carries the secret in its fragment only.
    const link = shown.link;
    const fragmentSecret = secretFromFragment(new URL(link).hash) !== null;

    // A second offer, paired from here; the same request posted again is a replay.
    const c = nobleCrypto();
    const transport = fetchTransport();
    const hubBase = `http://${status.addresses[0]}:${status.port}`;
    const board = await offerPairing(till.host, status, context, { kind: "board", name: "Pass" });
    const boardSecret = secretFromFragment(new URL(board.link!).hash)!;
    const credential = await secretCredential(c, boardSecret);
    const ping = await pingHub(transport, hubBase);
    const request = JSON.stringify(await sealRequest(await c.aesKey(credential.key), PAIR_PATH, credential.id, {}, ping.time));
    const first = await transport(`${hubBase}${PAIR_PATH}`, { method: "POST", body: request, timeoutMs: 6000 });
    const replayed = await transport(`${hubBase}${PAIR_PATH}`, { method: "POST", body: request, timeoutMs: 6000 });

    // An offer that has run out.
    const brief = await offerPairing(till.host, status, context, { kind: "kitchen", name: "Late", lifeMs: 1000 });
    await new Promise((r) => setTimeout(r, 1500));
    let expired = "";
    try {
      await pairWithHub(c, transport, hubBase, await secretCredential(c, secretFromFragment(new URL(brief.link!).hash)!), Date.now());
    } catch (error) {
      expired = error instanceof Error ? error.message : String(error);
    }

    // A waiter's device for Ann: paired by the QR secret, an order through
    // the relay in her name, then unpaired at the till and refused.
    // The waiter's page opens the QR code's address, pairs at once and keeps
    // the answer; the order goes from here with the configuration it kept.
    const waiter = await till.hub.pairDevice({ kind: "floor", name: "Ann's phone", user: 7 });
    const phone = await (await browser.newContext()).newPage();
    phone.on("pageerror", (e) => pageErrors.push(e.message));
    await phone.goto(waiter.link!);
    await phone.waitForURL(/\/floor\/\?shop=/, { timeout: 60_000 });
    await phone.waitForSelector('[data-link="connected"]', { timeout: 30_000 });
    const phoneAddress = phone.url();
    const kept = await phone.evaluate((key) => localStorage.getItem(key), `vokar_lan_hub:${SHOP}:${BRANCH}`);
    const waiterConfig = JSON.parse(kept!) as HubConfig;
    const waiterAnswer = { device: waiterConfig.device_id ?? null, config: waiterConfig };
    const waiterClient = new HubClient({ config: waiterConfig, deviceId: waiterConfig.device_id!, transport });
    const ordered = await relayedCall(waiterClient, { fn: "createTicket", args: ["4"], actor: 7 });
    const listedBefore = (await till.hub.pairedDevices()).map((d) => [d.kind, d.name, d.device === waiterAnswer.device]);
    await till.hub.unpairDevice(waiterAnswer.device!);
    let afterUnpair = "";
    try {
      await relayedCall(waiterClient, { fn: "createTicket", args: ["5"], actor: 7 });
    } catch (error) {
      afterUnpair = (error as { code?: string }).code ?? String(error);
    }

    return {
      kitchenDevice: kitchenDevice?.startsWith("kds-") ?? false,
      boardKept,
      pairedText,
      waiter: {
        device: waiterAnswer.device?.startsWith("w-") ?? false,
        ownKey: typeof waiterAnswer.config.device_key === "string" && waiterAnswer.config.key === undefined,
        link: new URL(waiter.link!).pathname,
        secretLeftAddress: !phoneAddress.includes("#"),
        ordered,
        orders,
        listedBefore,
        listedAfter: (await till.hub.pairedDevices()).length,
        afterUnpair,
      },
      addresses: status.addresses,
      port: status.port,
      pagesPort: status.pages_port,
      code: /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}$/.test(shown.code),
      linkOrigin: new URL(link).origin,
      linkPath: new URL(link).pathname,
      fragmentSecret,
      csp,
      subtle: await page.evaluate(() => typeof crypto.subtle),
      secureContext: await page.evaluate(() => window.isSecureContext),
      stored,
      refused,
      pageErrors,
      firstPair: first.status,
      replay: [replayed.status, (JSON.parse(replayed.text) as { error?: string }).error],
      expired: expired === pairFailure("pair_expired"),
    };
  } finally {
    await browser.close();
    await windows.close();
    await till.close();
  }
}

reportNetnsScript("pairing-lan", main);
