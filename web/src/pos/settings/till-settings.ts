// The till's own settings that the hub needs (shop, branch, offline role,
// device id, server address), kept in local storage under "vokar_till"
// until the sign-in screens own them. Pure parsing, no DOM.
import { isDeviceId } from "../../lib/ids";

export const TILL_SETTINGS_KEY = "vokar_till";

export interface TillSettings {
  shopId: string | null;
  branchId: string | null;
  role: string | null;
  deviceId: string;
  // Base URL of the product's server ("https://api.…"), or null.
  serverUrl: string | null;
}

const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);

export function parseTillSettings(raw: string | null, makeDeviceId: () => string): TillSettings {
  let value: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(raw ?? "{}");
    if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) value = parsed as Record<string, unknown>;
  } catch {
    value = {};
  }
  return {
    shopId: text(value.shopId),
    branchId: text(value.branchId),
    role: text(value.role),
    deviceId: isDeviceId(value.deviceId) ? value.deviceId : makeDeviceId(),
    serverUrl: text(value.serverUrl)?.replace(/\/+$/, "") ?? null,
  };
}

// The registration route of the product's server.
export function registrationUrl(settings: TillSettings): string | null {
  return settings.serverUrl ? `${settings.serverUrl}/api/lan-hub/register` : null;
}
