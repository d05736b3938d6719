// An order board paired through the back office (vokarstand-server on a
// real PostgreSQL, loopback only): the enrolled till's hub (the real
// headless host) registers with the back office and runs with the branch
// key the back office holds; a manager adds a board in the office pages and
// gets a one-time code; the board's browser (chromium) types it on the back
// office's pairing page (over HTTPS), is sent on to the hub's own board page with its
// configuration, and shows the ticket
// the till fires. A used or expired code is refused, and a board removed in
// the office pages is refused its configuration.
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { type Browser, chromium } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { branchKeyName } from "../src/hub/till/hub-host";
import { type Transport, fetchTransport, hostTransport } from "../src/hub/device/transport";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeHubRegistration } from "../src/pos/sync/office-hub";
import { CHROMIUM } from "./chromium";
import { BRANCH, SHOP } from "./hub-fixture";
import { OfficeServer, freePort, officeEnvironment, setUpShop, startKeyedServer } from "./office-server";
import { openTill } from "./till-fixture";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

const CODE_REFUSED = "This pairing code is not valid. Ask the back office for a new one; a code works once, for 15 minutes.";
const REMOVED = "This device was removed from the back office. Ask a manager to add it again and pair it with the new code.";

describe.skipIf(!env)("pairing a device through the back office", () => {
  it("shows the branch's tickets on a board paired by one-time code; refuses a used or expired code and a removed board", async () => {
    const { db, server, keys } = await startKeyedServer(env!, cleanups);
    const { owner, email, password, branchId, codes } = await setUpShop(server, 1);
    const browser: Browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    cleanups.push(() => browser.close());

    // A manager adds the board in the office pages first (the back office
    // makes the branch's keys then) and gets its code, shown once.
    const office = await (await browser.newContext()).newPage();
    office.on("dialog", (dialog) => void dialog.accept());
    await office.goto(`${server.origin}/office/`);
    await office.getByLabel("Email").fill(email);
    await office.getByLabel("Password").fill(password);
    await office.keyboard.press("Enter");
    await office.getByRole("button", { name: "Devices" }).click();
    await office.locator('select[name="deviceKind"]').selectOption("board");
    await office.locator('input[name="deviceName"]').fill("Pass board");
    await office.getByRole("button", { name: "Add device" }).click();
    const shownCode = office.locator(".office-code-line .office-code");
    await shownCode.waitFor({ timeout: 20_000 });
    expect(await office.locator(".office-code-line").textContent()).toContain(`${server.origin}/devices/pair/`);
    const listed = await owner.get<{ devices: { id: string; name: string }[] }>(`/api/v1/branches/${branchId}/devices`);
    const board = { code: (await shownCode.textContent())!, device: listed.devices[0] };
    expect(board.code).toMatch(/^[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}$/);
    expect(board.device.name).toBe("Pass board");
    const add = (name: string) => owner.post<{ code: string; device: { id: string } }>(`/api/v1/branches/${branchId}/devices`, { kind: "board", name });

    // The till: enrolled, its hub registering with the back office.
    let client: OfficeClient | null = null;
    let send: Transport = fetchTransport();
    const registration = new OfficeHubRegistration({ link: async () => (client ? client.link() : null) }, (url, request) => send(url, request), { url: null, transport: fetchTransport() });
    const till = openTill({ addresses: () => Promise.resolve(["127.0.0.1"]), server: registration });
    cleanups.push(() => till.close());
    client = new OfficeClient(till.host, 10_000);
    send = hostTransport(till.host);
    await client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    await registration.refresh();
    till.context.link = true;
    const ownKey = await till.hub.branchKey(SHOP, BRANCH);
    await till.hub.start();
    await till.hub.register(true);
    expect(till.errors).toEqual([]);
    const status = till.hub.status!;
    expect(status.running).toBe(true);
    // The till took the back office's branch key in place of its own (its hub
    // runs with it: the board below reads the hub with the board key the back
    // office derives from it), and the back office knows where the hub is.
    const kept = await till.store.get("meta", branchKeyName(SHOP, BRANCH));
    expect(typeof kept?.value).toBe("string");
    expect(kept?.value).not.toBe(ownKey);
    expect(db.value("SELECT hub_id || ' ' || (addresses->>0) || ' ' || port || ' ' || pages_port FROM branch_hubs")).toBe(
      `${status.hub_id} 127.0.0.1 ${status.port} ${status.pages_port}`,
    );
    expect(db.value(`SELECT count(*) FROM branch_hubs WHERE strpos(branch_key_sealed, '${String(kept?.value).slice(0, 12)}') > 0`)).toBe("0");

    // The board opens the pairing page over HTTPS, as a back office on the
    // internet serves it: a second server process of the same database with
    // its own certificate (and the same key file).
    const tls = new OfficeServer(env!.server, db, await freePort(), [
      "--key-file", join(keys, "server.key"), "--tls-cert", join(keys, "cert.pem"), "--tls-key", join(keys, "key.pem"),
    ]);
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", join(keys, "key.pem"), "-out", join(keys, "cert.pem")], { stdio: "ignore", timeout: 60_000 });
    cleanups.push(() => tls.kill());
    await tls.start();
    const secure = `https://127.0.0.1:${tls.port}`;
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    const pageErrors: string[] = [];
    page.on("pageerror", (e) => pageErrors.push(e.message));
    const served = await page.goto(`${secure}/devices/pair/`);
    expect(served?.headers()["content-security-policy"]).toContain("connect-src 'self'");
    // The page is served as the office pages are: read-only, nothing else under /devices/.
    const asked = async (path: string, init: RequestInit = {}) => {
      const r = await fetch(`${server.origin}${path}`, { redirect: "manual", ...init });
      return [r.status, r.headers.get("location")];
    };
    expect(await asked("/devices/pair")).toEqual([308, "/devices/pair/"]);
    expect(await asked("/devices/pair/", { method: "POST" })).toEqual([405, null]);
    expect((await asked("/devices/"))[0]).toBe(404);
    expect((await asked("/devices/pair/index.html"))[0]).toBe(404);
    await page.locator('input[name="code"]').fill(board.code.toLowerCase());
    await page.getByRole("button", { name: "Pair" }).click();
    // On to the hub's own board page, the configuration out of its address.
    await page.waitForURL(new RegExp(`^http://127\\.0\\.0\\.1:${status.pages_port}/board/\\?.*token=${board.device.id}`), { timeout: 60_000 });
    expect(new URL(page.url()).hash).toBe("");
    await till.hub.fire({
      type: "fire",
      cid: "office-1",
      ticket_no: "73",
      order_type: "dine_in",
      table: "2",
      items: [{ id: "l1", station_id: "hot", station_name: "Hot", name: "Ramen", qty: "1" }],
    });
    await page.locator(".board-row", { hasText: "73" }).waitFor({ timeout: 30_000 });
    const boardConfig = await page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith("vs_board_hub:"));
      return key ? (JSON.parse(localStorage.getItem(key)!) as Record<string, unknown>) : null;
    });
    expect(boardConfig).toMatchObject({ addresses: ["127.0.0.1"], port: status.port, hub_device_id: status.hub_id });
    expect(boardConfig?.key).toBeUndefined();
    expect(typeof boardConfig?.board_key).toBe("string");

    // The same code again, and a code past its 15 minutes: refused.
    const again = await (await browser.newContext()).newPage();
    await again.goto(`${server.origin}/devices/pair/`);
    const refusedWith = async (code: string) => {
      await again.locator('input[name="code"]').fill(code);
      await again.getByRole("button", { name: "Pair" }).click();
      await again.locator(".office-notice", { hasText: "not valid" }).waitFor({ timeout: 20_000 });
      const text = await again.locator(".office-notice").innerText();
      await again.reload();
      return text;
    };
    expect(await refusedWith(board.code)).toBe(CODE_REFUSED);
    const late = await add("Late board");
    db.value(`UPDATE branch_devices SET code_expires_at = now() - interval '1 second' WHERE id = '${late.device.id}' RETURNING id`);
    expect(await refusedWith(late.code)).toBe(CODE_REFUSED);

    // Removed in the office pages: its pairing page is refused the configuration.
    await office.getByRole("button", { name: "Devices" }).click();
    await office.getByRole("button", { name: "Remove Pass board" }).click();
    await expect.poll(() => db.value(`SELECT revoked_at IS NOT NULL FROM branch_devices WHERE id = '${board.device.id}'`)).toBe("t");
    const reopened = await context.newPage();
    await reopened.goto(`${secure}/devices/pair/`);
    await reopened.locator(".office-notice", { hasText: "removed" }).waitFor({ timeout: 20_000 });
    expect(await reopened.locator(".office-notice").innerText()).toBe(REMOVED);
    expect(pageErrors).toEqual([]);
  }, 180_000);
});
