// A kitchen screen removed in the back office (vokarstand-server on a real
// PostgreSQL, loopback only) held the branch key: the enrolled till (the
// real headless host) is asked to rotate it at its next hub registration,
// starts its hub again with the new key on the same ports, and the removed
// screen's key stops working there, while another screen reads the hub
// with the configuration it fetches next.
import { afterEach, describe, expect, it } from "vitest";
import { HubClient } from "../src/hub/device/client";
import type { HubConfig } from "../src/hub/device/config";
import { branchKeyName } from "../src/hub/till/hub-host";
import { type Transport, fetchTransport, hostTransport } from "../src/hub/device/transport";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeHubRegistration } from "../src/pos/sync/office-hub";
import { BRANCH, SHOP } from "./hub-fixture";
import { officeEnvironment, setUpShop, startKeyedServer, callOutcome } from "./office-server";
import { openTill } from "./till-fixture";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

describe.skipIf(!env)("removing a kitchen screen in the back office", () => {
  it("rotates the branch key at the till's next registration, so the removed screen's key stops working", async () => {
    const { db, server } = await startKeyedServer(env!, cleanups);
    const { owner, branchId, codes } = await setUpShop(server, 1);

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
    await till.hub.start();
    await till.hub.register(true);
    expect(till.errors).toEqual([]);
    const before = till.hub.status!;

    // Two kitchen screens pair and fetch their configuration.
    const screen = async (name: string): Promise<{ id: string; credential: string; config: () => Promise<HubConfig> }> => {
      const made = await owner.post<{ code: string; device: { id: string } }>(`/api/v1/branches/${branchId}/devices`, { kind: "kitchen", name });
      const paired = await fetch(`${server.origin}/api/v1/device-pair`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code: made.code }) });
      const { credential } = (await paired.json()) as { credential: string };
      const config = async () => {
        const r = await fetch(`${server.origin}/api/v1/device-config`, { headers: { Authorization: `Bearer ${credential}` } });
        expect(r.status).toBe(200);
        return ((await r.json()) as { config: HubConfig }).config;
      };
      return { id: made.device.id, credential, config };
    };
    const grill = await screen("Grill");
    const fry = await screen("Fry");
    const grillConfig = await grill.config();
    const kitchen = (config: HubConfig) => new HubClient({ config, deviceId: "kds-test", transport: fetchTransport() });
    const feed = async (c: HubClient) => {
      if (!(await c.connect())) throw Object.assign(new Error("no hub"), { code: "not_connected" });
      return c.feed({ since: 0 });
    };
    expect(await callOutcome(feed(kitchen(grillConfig)))).toBe("answered");

    // The grill screen is removed; the till's next registration rotates.
    const oldKey = (await till.store.get("meta", branchKeyName(SHOP, BRANCH)))?.value;
    await owner.post(`/api/v1/branch-devices/${grill.id}/revoke`);
    await till.hub.register(true);
    expect(till.errors).toEqual([]);
    const newKey = (await till.store.get("meta", branchKeyName(SHOP, BRANCH)))?.value;
    expect(newKey).not.toBe(oldKey);
    const after = till.hub.status!;
    expect(after.started_at).not.toBe(before.started_at);
    expect([after.port, after.pages_port]).toEqual([before.port, before.pages_port]);
    expect(db.value("SELECT rotate_wanted_at IS NULL FROM branch_hubs")).toBe("t");

    // The removed screen's key no longer opens the hub; the other screen's next configuration does.
    expect(await callOutcome(feed(kitchen(grillConfig)))).toBe("auth");
    const fryConfig = await fry.config();
    expect(fryConfig.key).toBe(newKey);
    expect(await callOutcome(feed(kitchen(fryConfig)))).toBe("answered");
  }, 120_000);
});
