// A device paired through the back office. The back office's pairing page
// (/devices/pair/ there, over HTTPS) fetched the device's configuration and
// opens the device page of the till's hub with it in the address's
// fragment ("#office=" and the answer's JSON as URL-safe Base64), which the
// browser never sends over the network. The hub's page keeps it where its
// own pairing would have, takes it out of the address and history at once,
// and opens itself for the device's shop, branch and station.
import { type KeyValueStorage, saveConfig } from "./config";
import { pairedConfigKey } from "./pair-device";
import { pairedAddress } from "../screens/pair-view";
import { type PairAnswer, readAnswer } from "./pairing";
import { DEFAULT_HUB_PORT } from "./protocol";
import { fromBase64Url, fromUtf8, toBase64, utf8 } from "../../lib/base64";

export const HANDOFF_PREFIX = "#office=";
const PAGES: Partial<Record<PairAnswer["kind"], string>> = { kitchen: "/kitchen/", board: "/board/", floor: "/floor/" };

function base64Url(bytes: Uint8Array): string {
  return toBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The hub's device page for the answer, on its first address; null when it names none. */
export function handOffAddress(answer: PairAnswer, pagesPort: number | null): string | null {
  const address = answer.config.addresses?.[0];
  const page = PAGES[answer.kind];
  if (typeof address !== "string" || address === "" || !page || !pagesPort) return null;
  const host = address.includes(":") ? `[${address}]` : address;
  const port = typeof answer.config.port === "number" ? answer.config.port : DEFAULT_HUB_PORT;
  return `http://${host}:${pagesPort}${page}?hub=${port}${HANDOFF_PREFIX}${base64Url(utf8(JSON.stringify(answer)))}`;
}

/** The answer carried in the fragment, or null. */
export function answerFromFragment(hash: string): PairAnswer | null {
  if (!hash.startsWith(HANDOFF_PREFIX) || hash.length > 16_384) return null;
  const bytes = fromBase64Url(hash.slice(HANDOFF_PREFIX.length));
  const text = bytes ? fromUtf8(bytes) : null;
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as unknown;
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    return readAnswer(value as Record<string, unknown>);
  } catch {
    return null;
  }
}

export interface PageAddress {
  hash: string;
  pathname: string;
  search: string;
}

/**
 * Keeps a handed-off configuration and gives the address the page opens
 * next; null when the address carries none (the page goes on as it is).
 * `forget` takes the fragment out of the address and history.
 */
export function takeHandOff(storage: KeyValueStorage, address: PageAddress, forget: () => void, now: number): string | null {
  const answer = answerFromFragment(address.hash);
  if (!answer) return null;
  forget();
  saveConfig(storage, pairedConfigKey(answer), answer.config, now);
  return pairedAddress(address.pathname, answer, new URLSearchParams(address.search).get("hub"));
}

/** In a device page: true when the page is about to open itself again. */
export function handedOff(): boolean {
  const next = takeHandOff(localStorage, location, () => history.replaceState(null, "", `${location.pathname}${location.search}`), Date.now());
  if (next === null) return false;
  location.replace(next);
  return true;
}
