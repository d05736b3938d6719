// The fixed texts and rules of the kitchen hub's LAN protocol, shared with
// the host's hub (src/hub/protocol.h): every device of every branch uses the
// same values.
import { type HubCrypto } from "./crypto";
import { toHex, utf8 } from "../../lib/base64";

// Key-derivation salt and first field of every envelope's associated data.
export const PROTOCOL_TAG = "zazarozu-v01";
// HKDF info of the board root key.
export const BOARD_LABEL = "board1";
// First field of the branch hash.
export const BRANCH_HASH_WORD = "zazarozu1";
// The `app` of a hub's ping.
export const HUB_APP = "zazarozu";
export const DEFAULT_HUB_PORT = 47321;

export const ROUTES = {
  ping: "/v1/ping",
  feed: "/v1/feed",
  board: "/v1/board",
  watch: "/v1/watch",
  bump: "/v1/bump",
  rpc: "/v1/rpc",
} as const;
export type SealedPath = (typeof ROUTES)[Exclude<keyof typeof ROUTES, "ping">];

export type Label = "req" | "res";

// tag|label|path|device|ts, the associated data of one envelope.
export function associatedData(label: Label, path: string, device: string, ts: number): string {
  return `${PROTOCOL_TAG}|${label}|${path}|${device}|${ts.toFixed(0)}`;
}

// HKDF-SHA256 of `ikm` with the protocol tag as salt and `info` as info.
export function deriveKey(c: HubCrypto, ikm: Uint8Array, info: string): Promise<Uint8Array<ArrayBuffer>> {
  return c.hkdf32(ikm, utf8(PROTOCOL_TAG), utf8(info));
}

// The branch hash: the first 8 bytes of SHA-256 over
// "zazarozu1|" + shop + "|" + branch (each trimmed), in lower-case hex.
export async function branchHash(c: HubCrypto, shop: string, branch: string): Promise<string> {
  const digest = await c.sha256(utf8(`${BRANCH_HASH_WORD}|${shop.trim()}|${branch.trim()}`));
  return toHex(digest.subarray(0, 8));
}
