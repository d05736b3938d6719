// A floor pass: a payload signed by the product's server that lets a staff
// member act through a floor device (the hub checks it, src/hub/relay.cpp).
import { fromBase64Url, fromUtf8 } from "../../lib/base64";

export interface FloorPass {
  // URL-safe Base64 (no padding) of the JSON payload {v, u, d, i, x, t}.
  p: string;
  // Hex HMAC-SHA256 of `p` under the branch's floor pass key.
  s: string;
}

// The user (`u`) a pass is for, or null when it cannot be read.
export function floorPassUser(pass: unknown): number | null {
  if (pass === null || typeof pass !== "object") return null;
  const p = (pass as Partial<FloorPass>).p;
  if (typeof p !== "string" || typeof (pass as Partial<FloorPass>).s !== "string") return null;
  const bytes = fromBase64Url(p);
  const text = bytes && fromUtf8(bytes);
  if (!text) return null;
  try {
    const payload = JSON.parse(text) as { u?: unknown };
    return typeof payload.u === "number" && Number.isSafeInteger(payload.u) ? payload.u : null;
  } catch {
    return null;
  }
}
