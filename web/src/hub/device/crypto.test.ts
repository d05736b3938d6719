import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { fromBase64, fromHex, toBase64, toHex, utf8 } from "../../lib/base64";
import { type HubCrypto, nobleCrypto, webCrypto } from "./crypto";
import { HubError, openEnvelope, openReply, sealEnvelope, sealRequest } from "./envelope";
import { floorPassUser } from "./floor-pass";
import { BOARD_LABEL, BRANCH_HASH_WORD, PROTOCOL_TAG, associatedData, branchHash, deriveKey } from "./protocol";

// The vectors the host's C++ tests use too.
interface Sealed {
  path: string;
  label: "req" | "res";
  aad?: string;
  plaintext: string;
  envelope: { d: string; ts: number; n: string; c: string };
}
const vectors = JSON.parse(readFileSync(new URL("../../../../tests/data/lan-protocol.json", import.meta.url), "utf8")) as {
  protocol_tag: string;
  board_label: string;
  branch_hash_word: string;
  branch_hash: { shop: string; branch: string; hash: string }[];
  branch_key_b64: string;
  device_key: { d: string; key_hex: string };
  board_root_key_hex: string;
  board_device_key: { d: string; key_hex: string };
  sealed_request: Sealed;
  sealed_reply: Sealed;
  sealed_board_request: Sealed;
  floor_pass: { pass_key_b64: string; p: string; s: string; payload: { u: number } };
};

const backends: [string, HubCrypto][] = [
  ["webcrypto", webCrypto(globalThis.crypto.subtle)],
  ["noble", nobleCrypto()],
];
const branchKey = fromBase64(vectors.branch_key_b64)!;

describe("protocol constants", () => {
  it("are the ones every device uses", () => {
    expect(PROTOCOL_TAG).toBe(vectors.protocol_tag);
    expect(BOARD_LABEL).toBe(vectors.board_label);
    expect(BRANCH_HASH_WORD).toBe(vectors.branch_hash_word);
    expect(associatedData("req", "/v1/feed", "kds1", 1765700000000)).toBe(vectors.sealed_request.aad);
    expect(associatedData("res", "/v1/feed", "kds1", -5)).toBe(`${PROTOCOL_TAG}|res|/v1/feed|kds1|-5`);
  });
});

describe.each(backends)("%s back end", (_name, c) => {
  it("derives the device, board root and board device keys and the branch hash", async () => {
    expect(toHex(await deriveKey(c, branchKey, vectors.device_key.d))).toBe(vectors.device_key.key_hex);
    const boardRoot = await deriveKey(c, branchKey, BOARD_LABEL);
    expect(toHex(boardRoot)).toBe(vectors.board_root_key_hex);
    expect(toHex(await deriveKey(c, boardRoot, vectors.board_device_key.d))).toBe(vectors.board_device_key.key_hex);
    for (const { shop, branch, hash } of vectors.branch_hash) expect(await branchHash(c, shop, branch)).toBe(hash);
  });

  it("seals to the vectors' bytes and opens the vectors' envelopes", async () => {
    const cases: [Sealed, Uint8Array][] = [
      [vectors.sealed_request, fromHex(vectors.device_key.key_hex)!],
      [vectors.sealed_reply, fromHex(vectors.device_key.key_hex)!],
      [vectors.sealed_board_request, fromHex(vectors.board_device_key.key_hex)!],
    ];
    for (const [v, raw] of cases) {
      const key = await c.aesKey(raw);
      const e = v.envelope;
      const sealed = await sealEnvelope(key, v.label, v.path, e.d, e.ts, v.plaintext, fromBase64(e.n)!);
      expect(sealed).toEqual(e);
      expect(await openEnvelope(key, v.label, v.path, e)).toBe(v.plaintext);
      // The other label, another path, device or time, or one flipped bit: no plaintext.
      const other = v.label === "req" ? "res" : "req";
      expect(await openEnvelope(key, other, v.path, e)).toBeNull();
      expect(await openEnvelope(key, v.label, "/v1/bump", e)).toBeNull();
      expect(await openEnvelope(key, v.label, v.path, { ...e, d: "kds2" })).toBeNull();
      expect(await openEnvelope(key, v.label, v.path, { ...e, ts: e.ts + 1 })).toBeNull();
      const bytes = fromBase64(e.c)!;
      bytes[0] ^= 1;
      expect(await openEnvelope(key, v.label, v.path, { ...e, c: toBase64(bytes) })).toBeNull();
    }
  });

  it("checks the floor pass signature of the vectors", async () => {
    const { pass_key_b64, p, s, payload } = vectors.floor_pass;
    expect(toHex(await c.hmacSha256(fromBase64(pass_key_b64)!, utf8(p)))).toBe(s);
    expect(floorPassUser({ p, s })).toBe(payload.u);
  });
});

describe("the two back ends together", () => {
  it("open each other's envelopes in both directions", async () => {
    const raw = fromHex(vectors.device_key.key_hex)!;
    const [web, noble] = await Promise.all(backends.map(([, c]) => c.aesKey(raw)));
    for (const [from, to] of [
      [web, noble],
      [noble, web],
    ]) {
      const text = JSON.stringify({ since: 3, note: "Gemüse – 2×" });
      const e = await sealEnvelope(from, "req", "/v1/feed", "kds1", 1765700000123, text);
      expect(await openEnvelope(to, "req", "/v1/feed", e)).toBe(text);
    }
  });
});

describe("a client's request and the reply to it", () => {
  it("opens the matching reply and refuses stale, foreign and broken ones", async () => {
    const key = await nobleCrypto().aesKey(fromHex(vectors.device_key.key_hex)!);
    const request = await sealRequest(key, "/v1/feed", "kds1", { since: 0 }, 1000);
    const reply = (body: object, d = "kds1") => sealEnvelope(key, "res", "/v1/feed", d, 1001, JSON.stringify(body)).then((e) => JSON.stringify(e));
    expect(await openReply(key, "/v1/feed", request, await reply({ re: request.n, seq: 4 }))).toEqual({ re: request.n, seq: 4 });
    const failures: [string, string][] = [
      [await reply({ re: "AAAAAAAAAAAAAAAA", seq: 4 }), "stale_answer"],
      [await reply({ re: request.n }, "kds2"), "bad_answer"],
      [JSON.stringify(request), "bad_answer"], // a request sent back is no reply
      ["{not json", "bad_answer"],
      [JSON.stringify(await sealEnvelope(key, "res", "/v1/feed", "kds1", 1001, "[1,2]")), "bad_answer"],
    ];
    for (const [text, code] of failures) {
      const error = await openReply(key, "/v1/feed", request, text).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(HubError);
      expect((error as HubError).code).toBe(code);
    }
  });
});
