import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type RunningHub, boardRootKeyB64, startHub } from "../../../tests/hub-fixture";
import { nobleCrypto, webCrypto } from "./crypto";
import {
  CODE_ALPHABET,
  codeCredential,
  credentialArg,
  groupCode,
  makeCode,
  makeSecret,
  pairFailure,
  pairWithHub,
  pingHub,
  readCode,
  secretCredential,
  secretFromFragment,
  type PairCredential,
} from "./pairing";
import { fetchTransport } from "./transport";
import { pairingLink, secretText } from "../till/pairing-offer";
import type { HubStatus } from "../../host/records";
import { toBase64 } from "../../lib/base64";

describe("pairing codes", () => {
  it("makes 16 symbols of the alphabet and reads back what a person types", () => {
    const code = makeCode();
    expect(code).toHaveLength(16);
    for (const ch of code) expect(CODE_ALPHABET).toContain(ch);
    expect(makeCode((n) => new Uint8Array(n).fill(255))).toBe("Z".repeat(16));
    expect(groupCode("ABCDEFGHJKMNPQRS")).toBe("ABCD-EFGH-JKMN-PQRS");
    const cases: [string, string | null][] = [
      ["ABCD-EFGH-JKMN-PQRS", "ABCDEFGHJKMNPQRS"],
      ["abcd efgh jkmn pqrs", "ABCDEFGHJKMNPQRS"],
      ["OOOO-IIII-LLLL-0000", "0000111111110000"],
      ["ABCD-EFGH-JKMN-PQR", null], // 15 symbols
      ["ABCD-EFGH-JKMN-PQRSU", null],
      ["ABCD-EFGH-JKMN-PQRU", null], // U is not in the alphabet
      ["", null],
    ];
    for (const [typed, read] of cases) expect(readCode(typed), typed).toBe(read);
  });

  it("finds the QR secret in the address fragment only in its own shape", () => {
    const secret = makeSecret();
    const text = toBase64(secret).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    expect(secretFromFragment(`#pair=${text}`)).toEqual(secret);
    expect(secretFromFragment(`#pair=${text}x`)).toBeNull();
    expect(secretFromFragment("#pair=")).toBeNull();
    expect(secretFromFragment("")).toBeNull();
  });

  it("derives the same credentials with and without WebCrypto", async () => {
    const secret = new Uint8Array(16).fill(7);
    const [a, b] = await Promise.all([secretCredential(nobleCrypto(), secret), secretCredential(webCrypto(crypto.subtle), secret)]);
    expect(a).toEqual(b);
    expect(a.id).toMatch(/^p[0-9a-f]{16}$/);
    const [c, d] = await Promise.all([
      codeCredential(nobleCrypto(), "ABCDEFGHJKMNPQRS", "0123456789abcdef", "till-1"),
      codeCredential(webCrypto(crypto.subtle), "ABCDEFGHJKMNPQRS", "0123456789abcdef", "till-1"),
    ]);
    expect(c).toEqual(d);
    // Another branch, another hub or another code: another credential.
    const other = await codeCredential(nobleCrypto(), "ABCDEFGHJKMNPQRS", "0123456789abcdee", "till-1");
    expect(other.id).not.toBe(c.id);
  }, 60_000);
});

describe("pairing with the hub of the real host", () => {
  let hub: RunningHub;
  const c = nobleCrypto();
  beforeAll(async () => {
    hub = await startHub();
  }, 60_000);
  afterAll(() => hub?.close());

  const base = () => `http://127.0.0.1:${hub.status.port}`;
  const offer = (kind: "kitchen" | "board", credentials: PairCredential[]) =>
    hub.host.invoke("lan_hub_pair_offer", {
      kind,
      name: kind === "kitchen" ? "Grill screen" : "Pass board",
      station: kind === "kitchen" ? "grill" : null,
      shop: "shop-1",
      branch: "branch-1",
      tag: "T1",
      credentials: credentials.map(credentialArg),
    });

  it("pairs a kitchen screen by its typed code once, and a board by its QR secret", async () => {
    const transport = fetchTransport();
    const ping = await pingHub(transport, base());
    const code = makeCode();
    const secret = makeSecret();
    const typed = await codeCredential(c, code, hub.status.branch_hash, hub.status.hub_id);
    const scanned = await secretCredential(c, secret);
    const { expires_at } = await offer("kitchen", [typed, scanned]);
    expect(expires_at).toBeGreaterThan(Date.now());

    // The device types the code, grouped and in lower case.
    const read = readCode(groupCode(code).toLowerCase())!;
    const answer = await pairWithHub(c, transport, base(), await codeCredential(c, read, ping.branch, ping.hub), ping.time);
    expect(answer).toMatchObject({ kind: "kitchen", name: "Grill screen", station: "grill", shop: "shop-1", branch: "branch-1" });
    expect(answer.config).toMatchObject({
      key: hub.key,
      hub_device_id: hub.status.hub_id,
      branch_hash: hub.status.branch_hash,
      port: hub.status.port,
      tag: "T1",
    });
    // Used once: the QR secret of the same offer is spent too.
    await expect(pairWithHub(c, transport, base(), scanned, Date.now())).rejects.toThrow(pairFailure("pair_used"));

    const boardSecret = makeSecret();
    await offer("board", [await secretCredential(c, boardSecret)]);
    const board = await pairWithHub(c, transport, base(), await secretCredential(c, boardSecret), Date.now());
    expect(board.config.board_key).toBe(boardRootKeyB64(hub.key));
    expect(board.config.key).toBeUndefined();
  }, 60_000);

  it("refuses a wrong code with its sentence", async () => {
    const wrong = await codeCredential(c, makeCode(), hub.status.branch_hash, hub.status.hub_id);
    await expect(pairWithHub(c, fetchTransport(), base(), wrong, Date.now())).rejects.toThrow(pairFailure("pair_wrong"));
  }, 60_000);
});

describe("the address a pairing QR code opens", () => {
  const status = { running: true, addresses: ["10.0.0.5", "192.168.1.9"], port: 47321, pages_port: 47322 } as HubStatus;
  const secret = new Uint8Array(16).fill(251);
  it("opens the device's page on the hub's pages port with the secret in the fragment only", () => {
    const kitchen = new URL(pairingLink(status, "shop-1", "b 1", { kind: "kitchen", name: "Grill", station: "grill" }, secret)!);
    expect(kitchen.origin).toBe("http://10.0.0.5:47322");
    expect(kitchen.pathname).toBe("/kitchen/");
    expect(Object.fromEntries(kitchen.searchParams)).toEqual({ shop: "shop-1", branch: "b 1", hub: "47321", station: "grill" });
    expect(secretFromFragment(kitchen.hash)).toEqual(secret);
    expect(kitchen.search).not.toContain(secretText(secret));
    expect(new URL(pairingLink(status, "s", "b", { kind: "board", name: "Pass" }, secret)!).pathname).toBe("/board/");
    expect(new URL(pairingLink(status, "s", "b", { kind: "floor", name: "Ann" }, secret)!).pathname).toBe("/floor/");
    // No page for a second till, and none without pages, an address or a running hub.
    expect(pairingLink(status, "s", "b", { kind: "till", name: "Till 2" }, secret)).toBeNull();
    expect(pairingLink({ ...status, pages_port: 0 }, "s", "b", { kind: "kitchen", name: "K" }, secret)).toBeNull();
    expect(pairingLink({ ...status, addresses: [] }, "s", "b", { kind: "kitchen", name: "K" }, secret)).toBeNull();
    expect(pairingLink({ ...status, running: false }, "s", "b", { kind: "kitchen", name: "K" }, secret)).toBeNull();
  });
});
