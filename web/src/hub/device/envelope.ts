// Sealed envelopes as a client sends and receives them: a request sealed
// under the client's key with the label "req", a reply opened with "res"
// under the same key, path and device id. The hub does the mirror image
// (src/hub/envelope.cpp).
import { type AeadKey, randomBytes } from "./crypto";
import { type Label, associatedData } from "./protocol";
import { fromBase64, fromUtf8, toBase64, utf8 } from "../../lib/base64";

export interface Envelope {
  d: string;
  ts: number;
  n: string;
  c: string;
}

// A failed hub call: the hub's error code, "http_" + status, "bad_answer",
// "stale_answer", "no_key", "bad_key", "clock" after its one retry,
// "not_connected", "unreachable" (the transport failed) or "no_transport".
export class HubError extends Error {
  readonly code: string;

  constructor(code: string, message: string = code) {
    super(message);
    this.name = "HubError";
    this.code = code;
  }
}

export async function sealEnvelope(
  key: AeadKey,
  label: Label,
  path: string,
  device: string,
  ts: number,
  plaintext: string,
  nonce: Uint8Array = randomBytes(12),
): Promise<Envelope> {
  const sealed = await key.seal(nonce, utf8(associatedData(label, path, device, ts)), utf8(plaintext));
  return { d: device, ts, n: toBase64(nonce), c: toBase64(sealed) };
}

// The plaintext of an envelope, or null when it does not open: not an
// envelope, a bad nonce, or a tag that fails under this key and label.
export async function openEnvelope(key: AeadKey, label: Label, path: string, value: unknown): Promise<string | null> {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const { d, ts, n, c } = value as Record<string, unknown>;
  if (typeof d !== "string" || typeof n !== "string" || typeof c !== "string") return null;
  if (typeof ts !== "number" || !Number.isSafeInteger(ts)) return null;
  const nonce = fromBase64(n);
  const sealed = fromBase64(c);
  if (!nonce || nonce.length !== 12 || !sealed) return null;
  const plain = await key.open(nonce, utf8(associatedData(label, path, d, ts)), sealed);
  return plain === null ? null : fromUtf8(plain);
}

// Seals one request body for `path` as `device`, sent at `ts` (hub time).
export function sealRequest(
  key: AeadKey,
  path: string,
  device: string,
  body: unknown,
  ts: number,
  nonce?: Uint8Array,
): Promise<Envelope> {
  return sealEnvelope(key, "req", path, device, ts, JSON.stringify(body), nonce);
}

// Opens the hub's reply to `request` (sent to `path`): a reply that does not
// open, is not a JSON object, or is sealed for another device fails with
// "bad_answer"; one whose `re` is not the request's nonce text with
// "stale_answer".
export async function openReply(key: AeadKey, path: string, request: Envelope, replyText: string): Promise<Record<string, unknown>> {
  let value: unknown;
  try {
    value = JSON.parse(replyText);
  } catch {
    throw new HubError("bad_answer", "The kitchen hub's answer could not be read.");
  }
  if (value === null || typeof value !== "object" || (value as Envelope).d !== request.d) {
    throw new HubError("bad_answer", "The kitchen hub's answer could not be read.");
  }
  const text = await openEnvelope(key, "res", path, value);
  let reply: unknown;
  try {
    reply = text === null ? null : JSON.parse(text);
  } catch {
    reply = null;
  }
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) {
    throw new HubError("bad_answer", "The kitchen hub's answer could not be read.");
  }
  const record = reply as Record<string, unknown>;
  if (record.re !== request.n) throw new HubError("stale_answer", "The kitchen hub answered an earlier request.");
  return record;
}
