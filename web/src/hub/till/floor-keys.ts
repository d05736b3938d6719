// Floor devices' own keys, as the till keeps them beside its peers cache.
//
// A kitchen screen holds the branch key, so a floor device's key derived
// from it is one every screen can derive. A floor device therefore gets a
// random 32-byte key of its own when it is paired with the till: the till
// keeps it with the cached peers (`keys`, device id to Base64) and hands it
// to the hub in the device's Peer record (`key_b64`); the device puts it in
// its hub configuration as `device_key` with its `device_id`. A key never
// goes to the product's server, the log or the registration mark.
//
// Devices paired before keys of their own keep the derived key until they
// are paired again, for as long as the cache's `derivedFloorKeys` is not
// false (the product's server ends the overlap with `derived_floor_keys`:
// false in its registration answer).
import type { Peer } from "../../host/records";
import { toBase64 } from "../../lib/base64";
import { randomBytes } from "../device/crypto";

// Device id to the device's own key (standard Base64 of 32 bytes).
export type OwnKeys = Record<string, string>;

// What a floor device needs in its hub configuration after pairing.
export interface FloorDeviceKey {
  device_id: string;
  device_key: string;
}

const DEVICE_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function isDeviceId(text: string): boolean {
  return DEVICE_ID.test(text);
}

export function newFloorKey(): string {
  return toBase64(randomBytes(32));
}

// The keys of a peers cache document; anything else in there is ignored.
export function ownKeysOf(doc: { keys?: unknown } | null | undefined): OwnKeys {
  const keys: OwnKeys = {};
  const stored = doc?.keys;
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return keys;
  for (const [device, key] of Object.entries(stored as Record<string, unknown>)) {
    if (isDeviceId(device) && typeof key === "string" && key !== "") keys[device] = key;
  }
  return keys;
}

// Whether devices without a key of their own may still relay calls under
// the derived key (true unless the cache says false).
export function derivedFloorKeysOf(doc: { derivedFloorKeys?: unknown } | null | undefined): boolean {
  return doc?.derivedFloorKeys !== false;
}

// The peers as the hub gets them: each with the key this till made for it
// at pairing, and each paired device the server does not list (yet) as a
// peer without a user, which can act only with a floor pass.
export function withOwnKeys(peers: readonly Peer[], keys: OwnKeys): Peer[] {
  const listed = new Set<string>();
  const out = peers.map((peer) => {
    listed.add(peer.device);
    const key = Object.hasOwn(keys, peer.device) ? keys[peer.device] : undefined;
    return key ? { ...peer, key_b64: key } : peer;
  });
  for (const [device, key] of Object.entries(keys)) {
    if (!listed.has(device)) out.push({ device, key_b64: key });
  }
  return out;
}
