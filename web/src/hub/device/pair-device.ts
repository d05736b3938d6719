// Pairing this device from its page: with the QR code's secret from the
// address fragment, or with a code typed in. The hub is the page's own
// host on the hub's port (the page's "hub" parameter, 47321 when absent).
// The configuration the hub answers is kept in local storage where the
// page's hub client looks for it.
import { type HubCrypto, hubCrypto } from "./crypto";
import { type KeyValueStorage, boardConfigKey, hubConfigKey, saveConfig } from "./config";
import { HubError } from "./envelope";
import {
  type PairAnswer,
  codeCredential,
  pairFailure,
  pairWithHub,
  pingHub,
  readCode,
  secretCredential,
} from "./pairing";
import { DEFAULT_HUB_PORT } from "./protocol";
import type { Transport } from "./transport";

export interface PairingPlace {
  hostname: string;
  params: URLSearchParams;
}

export function hubBase(place: PairingPlace): string {
  const port = Number(place.params.get("hub"));
  const hubPort = Number.isInteger(port) && port > 0 && port < 65536 ? port : DEFAULT_HUB_PORT;
  return `http://${place.hostname}:${hubPort}`;
}

/**
 * Where a paired device's configuration is kept: an order board's under
 * its display token, which for a board paired on the LAN is its device id;
 * every other device's under its shop and branch.
 */
export function pairedConfigKey(answer: PairAnswer): string {
  return answer.kind === "board" ? boardConfigKey(answer.device ?? "board") : hubConfigKey(answer.shop, answer.branch);
}

/** Pairs with a QR secret or a typed code; keeps and gives the answer. */
export async function pairThisDevice(
  storage: KeyValueStorage,
  transport: Transport,
  place: PairingPlace,
  proof: { secret: Uint8Array } | { code: string },
  now: () => number = Date.now,
  c: HubCrypto = hubCrypto(),
): Promise<PairAnswer> {
  const base = hubBase(place);
  let ping;
  try {
    ping = await pingHub(transport, base);
  } catch {
    throw new HubError("unreachable", pairFailure("unreachable"));
  }
  let credential;
  if ("secret" in proof) {
    credential = await secretCredential(c, proof.secret);
  } else {
    const code = readCode(proof.code);
    if (!code) throw new HubError("bad_code", pairFailure("bad_code"));
    credential = await codeCredential(c, code, ping.branch, ping.hub);
  }
  const answer = await pairWithHub(c, transport, base, credential, ping.time);
  saveConfig(storage, pairedConfigKey(answer), answer.config, now());
  return answer;
}
