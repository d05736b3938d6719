import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type RunningHub, boardRootKeyB64, startHub } from "../../../tests/hub-fixture";
import { memoryStorage } from "../../../tests/memory-storage";
import { BoardFallback, boardRows } from "./board";
import { HubClient } from "../device/client";
import { type HubConfig, boardConfigKey } from "../device/config";
import type { BoardEntry } from "../device/records";
import { TillWatch } from "../device/till-watch";
import { fetchTransport } from "../device/transport";

describe("order board and till watch against the host's hub", () => {
  let hub: RunningHub;
  beforeAll(async () => {
    hub = await startHub();
    const fire = (cid: string, orderType: string, names: string[]) =>
      hub.host.invoke("lan_hub_publish", {
        event: { type: "fire", cid, ticket_no: cid.toUpperCase(), order_type: orderType, table: orderType === "dine_in" ? "5" : null, items: names.map((name, i) => ({ id: `${cid}-${i}`, name, qty: "1" })) },
      });
    await fire("a1", "dine_in", ["Soup", "Bread"]);
    await new Promise((r) => setTimeout(r, 5));
    await fire("b2", "takeaway", ["Noodles", "Tea"]);
    await hub.host.invoke("lan_hub_bump", { ticket: "b2", items: [], action: "ready" });
    await hub.host.invoke("lan_hub_bump", { ticket: "a1", items: ["a1-0"], action: "start" });
  });
  afterAll(async () => {
    await hub.close();
  });

  it("shows cooking and prepared rows newest first from the board key alone", async () => {
    const storage = memoryStorage();
    const token = "display-token-0123456789abcdef";
    const boardConfig = (): HubConfig => ({ ...hub.config({ key: undefined }), board_key: boardRootKeyB64(hub.key) });
    storage.setItem(boardConfigKey(token), JSON.stringify({ ...boardConfig(), fetchedAt: Date.now() }));
    let fetched = 0;
    const board = new BoardFallback({
      storage,
      token,
      deviceId: "board7",
      transport: fetchTransport(),
      fetchConfig: () => {
        fetched++;
        return Promise.resolve(boardConfig());
      },
    });
    const rows = await board.rows();
    expect(fetched).toBe(0);
    expect(rows.map((r) => [r.id, r.status, r.bagRef, r.table, r.lines.map((l) => [l.name, l.state])])).toEqual([
      ["b2", "prepared", "B2", null, []],
      ["a1", "cooking", null, "5", [["Soup", "cooking"], ["Bread", "queued"]]],
    ]);
    expect(rows[0].preparedMs).toBeGreaterThan(0);

    // A configuration older than 30 minutes is fetched again before the next look.
    storage.setItem(boardConfigKey(token), JSON.stringify({ ...boardConfig(), fetchedAt: Date.now() - 31 * 60_000 }));
    expect(await board.rows()).toHaveLength(2);
    expect(fetched).toBe(1);
    expect((JSON.parse(storage.getItem(boardConfigKey(token))!) as HubConfig).fetchedAt).toBeGreaterThan(Date.now() - 60_000);
    await board.rows();
    expect(fetched).toBe(1);
  });

  it("sorts board rows newest first", () => {
    const entry = (id: string, created: number): BoardEntry => ({
      id,
      ticket_no: id,
      order_type: "takeaway",
      table_code: null,
      created_ms: created,
      updated_ms: created,
      item_count: 1,
      ready_count: 0,
      all_ready: false,
      ready_ms: null,
      items: [],
    });
    expect(boardRows([entry("x", 1), entry("y", 3), entry("z", 2)]).map((r) => r.id)).toEqual(["y", "z", "x"]);
  });

  it("watches the till and refreshes on every change while the device may use the hub", async () => {
    let may = false;
    const tills: (string | null)[] = [];
    const revs: number[] = [];
    let fetches = 0;
    const watch = new TillWatch({
      mayUseHub: () => may,
      config: () => hub.config(),
      makeClient: (config) => new HubClient({ config, deviceId: "w5", transport: fetchTransport() }),
      onTill: (tag) => tills.push(tag),
      onChange: (rev) => revs.push(rev),
      wantsConfig: () => !may,
      fetchConfig: () => {
        fetches++;
        return Promise.resolve();
      },
      sleep: (ms) => new Promise((r) => setTimeout(r, Math.min(ms, 50))),
    });
    watch.start();
    try {
      await expect.poll(() => tills).toContain(null);
      expect(fetches).toBe(1); // at once, not again before 30 minutes
      may = true;
      await expect.poll(() => tills.at(-1)).toBe("T1");
      const first = revs.at(-1)!;
      const touched = await hub.host.invoke("lan_hub_touch");
      await expect.poll(() => revs.at(-1)).toBe(touched);
      expect(touched).toBe(first + 1);
      expect(fetches).toBe(1);
    } finally {
      may = false;
      await hub.host.invoke("lan_hub_touch"); // ends the long poll at once
      await watch.stop();
    }
  });
});
