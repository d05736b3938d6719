import { describe, expect, it } from "vitest";
import { fromBase64 } from "../../lib/base64";
import { HubClient } from "./client";
import { type HubCrypto, nobleCrypto } from "./crypto";
import { openEnvelope, sealEnvelope } from "./envelope";
import { deriveKey } from "./protocol";
import { FloorCallError, floorSentence, relayedCall } from "./relayed-call";
import type { Transport } from "./transport";

const KEY = Buffer.alloc(32, 3).toString("base64");
const c: HubCrypto = nobleCrypto();

type Step = "pending" | "drop" | "stale" | { status: number; body: unknown } | Record<string, unknown>;

// A hub in this process that answers "/v1/rpc" with the scripted steps, sealed
// as the real hub seals them, and records every call it saw.
function scriptedHub(steps: Step[]) {
  const seen: Record<string, unknown>[] = [];
  let lastReply: string | null = null;
  const transport: Transport = async (url, request) => {
    if (url.endsWith("/v1/ping")) {
      return { status: 200, text: JSON.stringify({ app: "zazarozu", branch: "b", hub: "till-1", time: Date.now(), v: 1 }) };
    }
    const envelope = JSON.parse(request.body!) as { d: string; n: string };
    const key = await c.aesKey(await deriveKey(c, fromBase64(KEY)!, envelope.d));
    seen.push(JSON.parse((await openEnvelope(key, "req", "/v1/rpc", envelope))!) as Record<string, unknown>);
    const step = steps.shift() ?? { ok: true, value: "done" };
    if (step === "drop") throw new Error("connection reset");
    if (step === "stale" && lastReply) return { status: 200, text: lastReply };
    if (typeof step === "object" && "status" in step && typeof step.status === "number") {
      return { status: step.status, text: JSON.stringify(step.body) };
    }
    const body = step === "pending" ? { ok: false, pending: true } : step;
    const sealed = await sealEnvelope(key, "res", "/v1/rpc", envelope.d, Date.now(), JSON.stringify({ ...(body as object), re: envelope.n, hub_time: Date.now() }));
    lastReply = JSON.stringify(sealed);
    return { status: 200, text: lastReply };
  };
  const client = new HubClient({
    config: { key: KEY, addresses: ["10.77.0.1"], branch_hash: "b", hub_device_id: "till-1", tag: "T7" },
    deviceId: "w5",
    transport,
    crypto: c,
  });
  return { client, seen };
}

async function failing(promise: Promise<unknown>): Promise<FloorCallError> {
  const error = await promise.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(FloorCallError);
  return error as FloorCallError;
}

describe("relayed calls", () => {
  it("repeats a pending call with the same id four more times, then gives up", async () => {
    const { client, seen } = scriptedHub(["pending", "pending", "pending", "pending", "pending"]);
    const error = await failing(relayedCall(client, { fn: "getFloor", actor: 5, callId: "call-0001" }));
    expect([error.code, error.message]).toEqual(["till_no_answer", "Till T7 did not answer in time. Check the order on the till before trying again."]);
    expect(seen).toHaveLength(5);
    expect(new Set(seen.map((s) => s.id))).toEqual(new Set(["call-0001"]));

    const fourth = scriptedHub(["pending", "pending", "pending", "pending", { ok: true, value: 42 }]);
    expect(await relayedCall(fourth.client, { fn: "getFloor", actor: 5 })).toBe(42);
  });

  it("reconnects and retries after a lost or stale answer, at most twice", async () => {
    // "stale" sends the answer to the call before it once more.
    const retried = scriptedHub(["pending", "stale", "drop", { ok: true, value: { seats: 4 } }]);
    expect(await relayedCall(retried.client, { fn: "getFloor", actor: 5, retryDelayMs: 1 })).toEqual({ seats: 4 });
    expect(retried.seen).toHaveLength(4);

    const lost = scriptedHub(["drop", "drop", "drop", { ok: true, value: 1 }]);
    const error = await failing(relayedCall(lost.client, { fn: "getFloor", actor: 5, retryDelayMs: 1 }));
    expect([error.code, error.message]).toEqual(["no_answer", floorSentence("no_answer", "T7")]);
    expect(lost.seen).toHaveLength(3);
  });

  it("fails at once on the hub's own refusals, with the no-answer sentence", async () => {
    for (const code of ["replay", "busy", "auth"]) {
      const { client, seen } = scriptedHub([{ status: code === "busy" ? 503 : 409, body: { error: code } }]);
      const error = await failing(relayedCall(client, { fn: "getFloor", actor: 5, retryDelayMs: 1 }));
      expect([error.code, error.message]).toEqual([code, floorSentence("no_answer", "T7")]);
      expect(seen).toHaveLength(1);
    }
  });

  it("shows the till's own message, or the code's sentence when it has none", async () => {
    const cases: [Record<string, unknown>, string, string, string][] = [
      [{ ok: false, error: "forbidden", kind: "rule", message: "forbidden" }, "forbidden", floorSentence("forbidden", "T7"), "rule"],
      [{ ok: false, error: "busy" }, "busy", "Till T7 is busy. Try again in a moment.", "rule"],
      [{ ok: false, error: "ticket_open", kind: "rule", message: "The ticket still has an open balance." }, "ticket_open", "The ticket still has an open balance.", "rule"],
      [{ ok: false, error: "printer", kind: "offline", message: "No printer.", endpoint: "print_raw" }, "printer", "No printer.", "offline"],
      [{ ok: false, error: "weird" }, "weird", floorSentence("no_answer", "T7"), "rule"],
    ];
    for (const [reply, code, message, kind] of cases) {
      const { client } = scriptedHub([reply]);
      const error = await failing(relayedCall(client, { fn: "getFloor", actor: 5 }));
      expect([error.code, error.message, error.kind]).toEqual([code, message, kind]);
    }
  });

  it("sends the floor pass only for the user it names", async () => {
    const pass = { p: Buffer.from(JSON.stringify({ v: 1, u: 5, d: "w5", i: 1, x: 1 })).toString("base64url"), s: "00" };
    for (const [actor, sent] of [
      [5, true],
      [6, false],
    ] as const) {
      const { client, seen } = scriptedHub([{ ok: true, value: null }]);
      client.config.floor_pass = pass;
      expect(await relayedCall(client, { fn: "getFloor", actor })).toBeNull();
      expect(seen[0].pass).toEqual(sent ? pass : undefined);
      expect(seen[0].actor).toBe(actor);
    }
  });

  it("has a sentence for every code", () => {
    expect(floorSentence("not_allowed", "T7")).toBe("This cannot be done from this device without internet. Do it at the till.");
    expect(floorSentence("toString", "T7")).toBe(floorSentence("no_answer", "T7"));
  });
});
