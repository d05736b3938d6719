// Pairing a device with the till's hub, the parts both sides share: the
// code to type and the QR secret, the credentials derived from them, and
// the device's side of the sealed "/v1/pair" exchange.
//
// The till makes a 128-bit secret (carried in the QR code's address
// fragment, never sent) and a 16-character code (80 bits, an alphabet
// without look-alikes, shown in groups of four). Each is turned into a
// credential: a pairing id, sent as the envelope's device id, and a
// pairing key, which seals the request and the answer. The code goes
// through Argon2id first, salted with the branch hash and the hub id, so
// that an exchange captured on the Wi-Fi costs an attacker one Argon2id
// run (19 MiB, 2 passes) per guessed code. The hub only ever sees the
// credentials (src/hub/pairing.h).
import { argon2idAsync } from "@noble/hashes/argon2.js";
import { type Bytes, type HubCrypto, randomBytes } from "./crypto";
import { HubError, openReply, sealRequest } from "./envelope";
import { deriveKey, PROTOCOL_TAG } from "./protocol";
import type { HubConfig } from "./config";
import type { Transport } from "./transport";
import { fromBase64Url, toBase64, toHex, utf8 } from "../../lib/base64";

export const PAIR_PATH = "/v1/pair";
/** 32 symbols: digits and capitals without I, L, O and U. */
export const CODE_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
export const CODE_LENGTH = 16;
export const SECRET_BYTES = 16;
export const OFFER_LIFE_MS = 300_000;
/** Argon2id parameters of the typed code, the same on the till and the device. */
export const CODE_KDF = { t: 2, m: 19_456, p: 1, dkLen: 32 } as const;

export type PairKind = "kitchen" | "board" | "floor" | "till";

export interface PairCredential {
  id: string;
  key: Bytes;
}

/** What the hub answers a paired device. */
export interface PairAnswer {
  kind: PairKind;
  name: string;
  station: string | null;
  shop: string;
  branch: string;
  /** The device id the till gave this device, or null. */
  device: string | null;
  /** The staff member the device acts for (a waiter's device, a second till), or null. */
  user: number | null;
  config: HubConfig;
}

/** A new code to type: 16 symbols, 5 bits each, from the secure generator. */
export function makeCode(random: (n: number) => Uint8Array = randomBytes): string {
  const bytes = random(CODE_LENGTH);
  return Array.from(bytes, (b) => CODE_ALPHABET[b & 31]).join("");
}

/** The code as the till shows it: "ABCD-EFGH-JKMN-PQRS". */
export function groupCode(code: string): string {
  return code.match(/.{1,4}/g)?.join("-") ?? code;
}

/**
 * A typed code made canonical: case, spaces and dashes ignored, O read as 0
 * and I or L as 1; null when it is not 16 symbols of the alphabet.
 */
export function readCode(typed: string): string | null {
  const code = typed
    .toUpperCase()
    .replace(/[\s-]/g, "")
    .replace(/O/g, "0")
    .replace(/[IL]/g, "1");
  if (code.length !== CODE_LENGTH) return null;
  for (const ch of code) if (!CODE_ALPHABET.includes(ch)) return null;
  return code;
}

export function makeSecret(random: (n: number) => Uint8Array = randomBytes): Bytes {
  return new Uint8Array(random(SECRET_BYTES));
}

/** The secret from the address fragment ("#pair=…"), or null. */
export function secretFromFragment(hash: string): Bytes | null {
  const match = /^#?pair=([A-Za-z0-9_-]{22})$/.exec(hash);
  const bytes = match ? fromBase64Url(match[1]) : null;
  return bytes && bytes.length === SECRET_BYTES ? bytes : null;
}

async function credentialFrom(c: HubCrypto, material: Uint8Array): Promise<PairCredential> {
  const id = await deriveKey(c, material, "pair-id");
  return { id: `p${toHex(id.subarray(0, 8))}`, key: await deriveKey(c, material, "pair-key") };
}

export async function secretCredential(c: HubCrypto, secret: Uint8Array): Promise<PairCredential> {
  return credentialFrom(c, await deriveKey(c, secret, "pair-qr"));
}

/** The salt of the code's stretching: per branch and hub, so no table serves two shops. */
export async function codeSalt(c: HubCrypto, branchHash: string, hubId: string): Promise<Bytes> {
  const digest = await c.sha256(utf8(`${PROTOCOL_TAG}|pair|${branchHash}|${hubId}`));
  return digest.slice(0, 16);
}

export async function codeCredential(c: HubCrypto, code: string, branchHash: string, hubId: string): Promise<PairCredential> {
  const stretched = await argon2idAsync(utf8(code), await codeSalt(c, branchHash, hubId), CODE_KDF);
  return credentialFrom(c, stretched);
}

export function credentialArg(credential: PairCredential): { id: string; key_b64: string } {
  return { id: credential.id, key_b64: toBase64(credential.key) };
}

/** The sentence a device shows when pairing failed with `code`. */
export function pairFailure(code: string): string {
  switch (code) {
    case "pair_wrong":
      return "That code is not right. Check it on the till and type it again.";
    case "pair_used":
      return "That code has been used already. Ask for a new code at the till.";
    case "pair_expired":
      return "That code has run out. Ask for a new code at the till.";
    case "pair_closed":
      return "Too many wrong codes. Wait a minute, then try again.";
    case "replay":
      return "The till refused a repeated request. Try again.";
    case "bad_code":
      return "A code has 16 letters and digits. Check it on the till and type it again.";
    default:
      return "The till did not answer over the Wi-Fi. Check that this device is on the shop network.";
  }
}

interface Ping {
  branch: string;
  hub: string;
  time: number;
}

export async function pingHub(transport: Transport, base: string): Promise<Ping> {
  const reply = await transport(`${base}/v1/ping`, { method: "GET", timeoutMs: 2500 });
  const ping = JSON.parse(reply.text) as Partial<Ping> & { app?: unknown };
  if (reply.status !== 200 || typeof ping.branch !== "string" || typeof ping.hub !== "string" || typeof ping.time !== "number") {
    throw new HubError("unreachable", pairFailure("unreachable"));
  }
  return { branch: ping.branch, hub: ping.hub, time: ping.time };
}

export function readAnswer(value: Record<string, unknown>): PairAnswer {
  const { kind, name, station, shop, branch, device, user, config } = value;
  if (
    (kind !== "kitchen" && kind !== "board" && kind !== "floor" && kind !== "till") ||
    typeof shop !== "string" ||
    typeof branch !== "string" ||
    config === null ||
    typeof config !== "object"
  ) {
    throw new HubError("bad_answer", pairFailure("bad_answer"));
  }
  return {
    kind,
    name: typeof name === "string" ? name : "",
    station: typeof station === "string" ? station : null,
    shop,
    branch,
    device: typeof device === "string" ? device : null,
    user: typeof user === "number" && Number.isSafeInteger(user) ? user : null,
    config,
  };
}

/**
 * The device's side: one sealed "/v1/pair" under the credential, sent at
 * the hub's time (from its ping), the answer opened under the same key.
 * Fails with a HubError whose message is the sentence to show.
 */
export async function pairWithHub(
  c: HubCrypto,
  transport: Transport,
  base: string,
  credential: PairCredential,
  hubTime: number,
): Promise<PairAnswer> {
  const key = await c.aesKey(credential.key);
  const request = await sealRequest(key, PAIR_PATH, credential.id, {}, hubTime);
  let reply;
  try {
    reply = await transport(`${base}${PAIR_PATH}`, { method: "POST", body: JSON.stringify(request), timeoutMs: 6000 });
  } catch {
    throw new HubError("unreachable", pairFailure("unreachable"));
  }
  if (reply.status !== 200) {
    let code = `http_${reply.status}`;
    try {
      const body = JSON.parse(reply.text) as { error?: unknown };
      if (typeof body.error === "string") code = body.error;
    } catch {
      // not JSON: the status decides
    }
    throw new HubError(code, pairFailure(code));
  }
  return readAnswer(await openReply(key, PAIR_PATH, request, reply.text));
}
