// The till's side of pairing: a new code and QR secret for one device, the
// credentials handed to the hub (lan_hub_pair_offer), and the address the
// QR code opens on the device (its device page on the hub's pages port,
// with the secret in the fragment, which a browser never sends).
import type { Host } from "../../host/bridge";
import type { HubStatus } from "../../host/records";
import { hubCrypto, type HubCrypto } from "../device/crypto";
import type { FloorDeviceKey } from "./floor-keys";
import {
  type PairKind,
  codeCredential,
  credentialArg,
  groupCode,
  makeCode,
  makeSecret,
  secretCredential,
} from "../device/pairing";
import { toBase64 } from "../../lib/base64";

export interface PairRequest {
  kind: PairKind;
  name: string;
  station?: string | null;
  /** Shorter than the five minutes an offer lives (tests). */
  lifeMs?: number;
}

export interface ShownPairing {
  kind: PairKind;
  /** The code to type, in groups of four. */
  code: string;
  /** What the QR code holds; null when the hub serves no device pages. */
  link: string | null;
  expiresAt: number;
  ids: string[];
  /** The device id the device gets. */
  device: string | null;
}

const PAGES: Record<Exclude<PairKind, "till">, string> = { kitchen: "kitchen", board: "board", floor: "floor" };

export function secretText(secret: Uint8Array): string {
  return toBase64(secret).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The device page a QR code opens, or null without pages or an address. */
export function pairingLink(
  status: HubStatus,
  shop: string,
  branch: string,
  request: PairRequest,
  secret: Uint8Array,
): string | null {
  // A second till is paired from its own hub panel, not from a page.
  if (request.kind === "till" || !status.running || status.pages_port <= 0 || status.addresses.length === 0) return null;
  const query = new URLSearchParams({ shop, branch, hub: String(status.port) });
  if (request.kind === "kitchen" && request.station) query.set("station", request.station);
  return `http://${status.addresses[0]}:${status.pages_port}/${PAGES[request.kind]}/?${query.toString()}#pair=${secretText(secret)}`;
}

/**
 * Offers a pairing to the running hub. A waiter's device (and a second
 * till) brings its own key (TillHub.pairDevice), which the hub hands out
 * instead of a branch one, and the staff member it acts for.
 */
export async function offerPairing(
  host: Host,
  status: HubStatus,
  context: { shopId: string; branchId: string; tag?: string },
  request: PairRequest,
  floorKey: FloorDeviceKey | null = null,
  device: string | null = floorKey?.device_id ?? null,
  c: HubCrypto = hubCrypto(),
  user: number | null = null,
): Promise<ShownPairing> {
  if (!status.running) throw new Error("Start the kitchen hub before pairing a device.");
  const code = makeCode();
  const secret = makeSecret();
  const [typed, scanned] = await Promise.all([
    codeCredential(c, code, status.branch_hash, status.hub_id),
    secretCredential(c, secret),
  ]);
  const { expires_at } = await host.invoke("lan_hub_pair_offer", {
    kind: request.kind,
    name: request.name,
    station: request.station ?? null,
    shop: context.shopId,
    branch: context.branchId,
    tag: context.tag ?? null,
    credentials: [credentialArg(typed), credentialArg(scanned)],
    device_id: device,
    device_key_b64: floorKey?.device_key ?? null,
    user,
    life_ms: request.lifeMs ?? null,
  });
  return {
    kind: request.kind,
    code: groupCode(code),
    link: pairingLink(status, context.shopId, context.branchId, request, secret),
    expiresAt: expires_at,
    ids: [typed.id, scanned.id],
    device,
  };
}
