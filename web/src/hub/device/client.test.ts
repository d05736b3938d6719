import { hkdfSync } from "node:crypto";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type RunningHub, randomKeyB64, startHub } from "../../../tests/hub-fixture";
import { HubClient } from "./client";
import { type Envelope, HubError } from "./envelope";
import { FloorCallError, relayedCall } from "./relayed-call";
import { type Transport, fetchTransport, hostTransport, noTransport } from "./transport";

function codeOf(error: unknown): string {
  return error instanceof HubError ? error.code : `not a HubError: ${String(error)}`;
}

async function failure(call: Promise<unknown>): Promise<HubError> {
  const error = await call.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error, "the call should fail").toBeInstanceOf(HubError);
  return error as HubError;
}

describe("hub client against the host's hub", () => {
  let hub: RunningHub;
  let other: RunningHub; // a hub of another branch on the same machine
  beforeAll(async () => {
    [hub, other] = await Promise.all([startHub(), startHub({ branch: "branch-2", hubId: "till-9" })]);
  });
  afterAll(async () => {
    await Promise.all([hub.close(), other.close()]);
  });

  it("feeds, long-polls, bumps, shows the board and watches the till", async () => {
    const client = new HubClient({ config: hub.config(), deviceId: "kds1", transport: fetchTransport() });
    expect(await client.connect()).toBe(`http://127.0.0.1:${hub.status.port}`);
    expect(Math.abs(client.clockOffset)).toBeLessThan(1000);

    const first = await client.feed({ since: 0 });
    const fire = {
      type: "fire" as const,
      cid: "order-7",
      ticket_no: "7",
      order_type: "dine_in",
      table: "T4",
      allergen_alert: true,
      items: [
        { id: "l1", name: "Soup", qty: "2", station_id: "hot", station_name: "Hot" },
        { id: "l2", name: "Salad", qty: "1.5", station_id: "cold", station_name: "Cold" },
      ],
    };
    // A long poll waiting at the current counter answers when the till fires.
    const waiting = client.feed({ since: first.seq, epoch: first.epoch, wait: 20 });
    await new Promise((r) => setTimeout(r, 100));
    const published = await hub.host.invoke("lan_hub_publish", { event: fire });
    const fed = await waiting;
    expect(fed.reset).toBe(false);
    expect(fed.seq).toBe(published.seq);
    expect(fed.tickets.map((t) => [t.cid, t.allergen_alert, t.items.map((i) => [i.id, i.qty, i.status])])).toEqual([
      ["order-7", true, [["l1", "2", "queued"], ["l2", "1.5", "queued"]]],
    ]);
    // Another epoch resets.
    expect((await client.feed({ since: fed.seq, epoch: "0000000000000000" })).reset).toBe(true);

    const bumped = await client.bump({ ticket: "order-7", items: [], action: "ready" });
    expect(bumped).toMatchObject({ ok: true, moved: 2 });
    if (bumped.ok) expect(bumped.ticket.items.every((i) => i.by === "kds1")).toBe(true);
    expect(await client.bump({ ticket: "order-7", items: [], action: "fly" as "start" })).toEqual(
      expect.objectContaining({ ok: false, error: "unknown action" }),
    );

    const board = await client.board();
    expect(board.tickets).toEqual([
      expect.objectContaining({ id: "order-7", ticket_no: "7", all_ready: true, item_count: 2, table_code: "T4" }),
    ]);

    expect((await client.watch({ since: 0 })).rev).toBe(0);
    const watching = client.watch({ since: 0, wait: 20 });
    await hub.host.invoke("lan_hub_touch");
    expect((await watching).rev).toBe(1);
  });

  it("talks with a per-device key instead of the branch key", async () => {
    const deviceKey = hkdfSync("sha256", Buffer.from(hub.key, "base64"), "zazarozu-v01", "tablet-3", 32);
    for (const text of [Buffer.from(deviceKey).toString("base64"), Buffer.from(deviceKey).toString("base64url")]) {
      const config = hub.config({ key: undefined, device_key: text, device_id: "tablet-3" });
      const client = new HubClient({ config, deviceId: "ignored", transport: fetchTransport() });
      expect(client.deviceId).toBe("tablet-3");
      await client.connect();
      expect((await client.feed({ since: 0 })).reset).toBe(false);
    }
    const short = new HubClient({ config: hub.config({ key: undefined, device_key: "AAAA", device_id: "tablet-3" }), deviceId: "x", transport: fetchTransport() });
    await short.connect();
    const error = await failure(short.feed({ since: 0 }));
    expect([error.code, error.message]).toEqual(["bad_key", "The device key must be 32 bytes."]);
  });

  it("never uses a hub of another branch, nor another hub id, even at the manual address", async () => {
    const otherBase = `127.0.0.1:${other.status.port}`;
    const config = hub.config({ manualAddress: otherBase, addresses: [otherBase, "127.0.0.1"] });
    expect(await new HubClient({ config, deviceId: "kds1", transport: fetchTransport() }).connect()).toBe(
      `http://127.0.0.1:${hub.status.port}`,
    );
    const onlyOther = hub.config({ manualAddress: otherBase, addresses: [] });
    expect(await new HubClient({ config: onlyOther, deviceId: "kds1", transport: fetchTransport() }).connect()).toBeNull();
    const wrongId = hub.config({ hub_device_id: "till-2" });
    expect(await new HubClient({ config: wrongId, deviceId: "kds1", transport: fetchTransport() }).connect()).toBeNull();
    // Nothing listens at the first candidate: the next one is taken.
    const deadFirst = hub.config({ manualAddress: "127.0.0.1:9" });
    expect(await new HubClient({ config: deadFirst, deviceId: "kds1", transport: fetchTransport() }).connect()).toBe(
      `http://127.0.0.1:${hub.status.port}`,
    );
  });

  it("sends a request refused for its clock once more with the hub's time", async () => {
    let skew = 0;
    const posts: string[] = [];
    const base = fetchTransport();
    const transport: Transport = (url, request) => {
      if (request.method === "POST") posts.push(url);
      return base(url, request);
    };
    const client = new HubClient({ config: hub.config(), deviceId: "kds1", transport, now: () => Date.now() + skew });
    await client.connect();
    skew = -10 * 60_000; // the tablet's clock falls ten minutes behind after connecting
    expect((await client.feed({ since: 0 })).reset).toBe(false);
    expect(posts).toHaveLength(2);
    expect(Math.abs(client.clockOffset - 10 * 60_000)).toBeLessThan(2000);
    expect((await client.feed({ since: 0 })).reset).toBe(false);
    expect(posts).toHaveLength(3);
  });

  it("takes the clock from the open ping or a clock refusal only until a sealed reply gave it, and only within ten minutes", async () => {
    // A stand-in at the hub's address on the Wi-Fi: it answers the open
    // ping itself, with a clock `ahead` ms ahead of the hub's, and passes
    // sealed requests on to the real hub (or refuses them for their clock,
    // or with 503), noting each envelope's time.
    const hubBase = `http://127.0.0.1:${hub.status.port}`;
    let ahead = 0;
    let answer: "pass" | "clock" | "503" = "pass";
    const stamps: number[] = [];
    const standIn = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        void (async () => {
          const reply = (status: number, body: string) => response.writeHead(status, { "content-type": "application/json" }).end(body);
          if (request.method === "GET") {
            const ping = (await (await fetch(hubBase + "/v1/ping")).json()) as { time: number };
            return reply(200, JSON.stringify({ ...ping, time: ping.time + ahead }));
          }
          const body = Buffer.concat(chunks).toString("utf8");
          stamps.push((JSON.parse(body) as Envelope).ts);
          if (answer === "clock") return reply(403, JSON.stringify({ error: "clock", hub_time: Date.now() + ahead }));
          if (answer === "503") return reply(503, "{}");
          const passed = await fetch(hubBase + (request.url ?? ""), { method: "POST", body });
          reply(passed.status, await passed.text());
        })();
      });
    });
    await new Promise<void>((resolve) => standIn.listen(0, "127.0.0.1", resolve));
    try {
      const config = hub.config({ addresses: [`127.0.0.1:${(standIn.address() as AddressInfo).port}`] });
      const near = (ms: number) => Math.abs(ms) < 2000;

      // More than ten minutes ahead: never taken.
      ahead = 15 * 60_000;
      const wary = new HubClient({ config, deviceId: "w5", transport: fetchTransport() });
      expect(await wary.connect()).not.toBeNull();
      expect(near(wary.clockOffset)).toBe(true);

      // 150 s ahead on a device that has had no sealed reply yet: taken, and
      // the hub's clock refusal corrects it; the sealed reply then fixes it.
      ahead = 150_000;
      const client = new HubClient({ config, deviceId: "w5", transport: fetchTransport() });
      await client.connect();
      expect(near(client.clockOffset - 150_000)).toBe(true);
      expect((await client.watch({ since: 0 })).rev).toBeGreaterThanOrEqual(0);
      expect(near(client.clockOffset)).toBe(true);

      // From now on the open ping and clock refusals do not move it.
      await client.connect();
      expect(near(client.clockOffset)).toBe(true);
      stamps.length = 0;
      await client.watch({ since: 0 });
      expect(stamps.map((ts) => near(ts - Date.now()))).toEqual([true]);
      answer = "clock";
      stamps.length = 0;
      expect(codeOf(await failure(client.watch({ since: 0 })))).toBe("clock");
      expect(stamps).toHaveLength(1); // not sent again 150 s ahead
      expect(near(client.clockOffset)).toBe(true);

      // A call that changes something and got no answer tells the waiter to
      // check on the till before trying again.
      answer = "503";
      const unanswered = await relayedCall(client, { fn: "voidTicket", args: ["t-1", "Wrong item"], actor: 5 }).then(
        () => null,
        (e: unknown) => e as FloorCallError,
      );
      expect(unanswered).toBeInstanceOf(FloorCallError);
      expect([unanswered?.code, unanswered?.message]).toEqual(["http_503", "Till T1 did not answer over the Wi-Fi. Check the order on the till before trying again."]);
    } finally {
      await new Promise((resolve) => standIn.close(resolve));
    }
  });

  it("refuses a reply replayed from an earlier request", async () => {
    let kept: string | null = null;
    const base = fetchTransport();
    const replaying: Transport = async (url, request) => {
      const reply = await base(url, request);
      if (request.method !== "POST") return reply;
      if (kept === null) kept = reply.text;
      return { status: 200, text: kept };
    };
    const client = new HubClient({ config: hub.config(), deviceId: "kds1", transport: replaying });
    await client.connect();
    await client.feed({ since: 0 });
    expect(codeOf(await failure(client.feed({ since: 0 })))).toBe("stale_answer");
  });

  it("fails with the hub's codes and its own", async () => {
    const connected = (config = hub.config(), transport: Transport = fetchTransport(), deviceId = "kds1") => {
      const client = new HubClient({ config, deviceId, transport });
      client["baseUrl"] = `http://127.0.0.1:${hub.status.port}`; // skip the ping: its key is not needed
      return client;
    };
    const cases: [() => Promise<unknown>, string][] = [
      // Another branch key: the hub cannot open the envelope.
      [() => (connected(hub.config({ key: randomKeyB64() }))).feed({ since: 0 }), "auth"],
      [() => (connected(hub.config({ key: undefined }))).feed({ since: 0 }), "no_key"],
      [() => (connected(hub.config({ key: Buffer.alloc(31).toString("base64") }))).feed({ since: 0 }), "bad_key"],
      [() => (connected(hub.config(), () => Promise.resolve({ status: 502, text: "<html>" }))).feed({ since: 0 }), "http_502"],
      [() => (connected(hub.config(), noTransport)).feed({ since: 0 }), "no_transport"],
      [() => (connected(hub.config(), fetchTransport(), "bad.id")).feed({ since: 0 }), "bad_request"],
      [() => new HubClient({ config: hub.config(), deviceId: "kds1", transport: fetchTransport() }).feed({ since: 0 }), "not_connected"],
      // A board key opens only the board.
      [() => (connected(hub.config({ key: undefined, board_key: hub.key }))).feed({ since: 0 }), "no_key"],
    ];
    for (const [call, code] of cases) expect(codeOf(await failure(call()))).toBe(code);
    // A transport failure.
    const closed = new HubClient({ config: hub.config({ addresses: [], manualAddress: "127.0.0.1:9" }), deviceId: "kds1", transport: fetchTransport() });
    closed["baseUrl"] = "http://127.0.0.1:9";
    expect(codeOf(await failure(closed.feed({ since: 0 })))).toBe("unreachable");
    const noTransportError = await failure(
      (async () => {
        const c = new HubClient({ config: hub.config(), deviceId: "kds1", transport: noTransport });
        c["baseUrl"] = "http://127.0.0.1:1";
        return c.feed({ since: 0 });
      })(),
    );
    expect(noTransportError.message).toBe("This screen cannot reach the shop network.");
  });

  it("reaches the hub through the host's HTTP client only on the hub's port", async () => {
    // The host's scope admits any host on port 47321 and nothing else here.
    const client = new HubClient({ config: hub.config(), deviceId: "kds1", transport: hostTransport(hub.host) });
    expect(await client.connect()).toBeNull();
    client["baseUrl"] = `http://127.0.0.1:${hub.status.port}`;
    const error = await failure(client.feed({ since: 0 }));
    expect(error.code).toBe("unreachable");
    expect(error.message).toContain("is not one the point of sale may reach");
  });
});
