// The hub configuration a device keeps in local storage, as the product's
// server hands it out, and the order board's own configuration.
import type { FloorPass } from "./floor-pass";

export interface HubConfig {
  // The branch key (Base64), for devices that may hold it.
  key?: string;
  // A 32-byte key of this device (standard or URL-safe Base64), given
  // instead of `key`; `device_id` then names the device.
  device_key?: string;
  device_id?: string;
  // The number a waiter's device paired through the back office acts
  // under at the till's hub (the till knows which of its staff that is).
  device_user?: number;
  // The hub id of the till that runs the hub.
  hub_device_id?: string;
  // The hub PC's private addresses as last registered, and its port.
  addresses?: string[];
  port?: number;
  branch_hash?: string;
  // The till's short tag shown in messages.
  tag?: string;
  floor_pass?: FloorPass;
  // An address typed in on the device; kept across refreshes.
  manualAddress?: string;
  fetchedAt?: number;
  // The board root key (Base64) of an order board's configuration.
  board_key?: string;
}

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function hubConfigKey(shopId: string, branchId: string | null | undefined): string {
  return `vokar_lan_hub:${shopId}:${branchId || "any"}`;
}

export function boardConfigKey(displayToken: string): string {
  return `vs_board_hub:${displayToken.slice(-16)}`;
}

// A configuration without a key (branch key, device key or board key) or
// without addresses counts as none.
export function usableConfig(value: unknown): HubConfig | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const config = value as HubConfig;
  const hasKey = [config.key, config.device_key, config.board_key].some((k) => typeof k === "string" && k !== "");
  if (!hasKey || !Array.isArray(config.addresses)) return null;
  return config;
}

export function readConfig(storage: KeyValueStorage, key: string): HubConfig | null {
  try {
    const text = storage.getItem(key);
    return text === null ? null : usableConfig(JSON.parse(text));
  } catch {
    return null;
  }
}

// Stores a configuration fetched from the server, keeping the manual
// address typed in on this device.
export function saveConfig(storage: KeyValueStorage, key: string, fetched: HubConfig, now: number): HubConfig {
  let manualAddress: string | undefined;
  try {
    const old = JSON.parse(storage.getItem(key) ?? "null") as HubConfig | null;
    manualAddress = typeof old?.manualAddress === "string" ? old.manualAddress : undefined;
  } catch {
    manualAddress = undefined;
  }
  const config: HubConfig = { ...fetched, fetchedAt: now };
  if (manualAddress !== undefined) config.manualAddress = manualAddress;
  storage.setItem(key, JSON.stringify(config));
  return config;
}

// The candidate base addresses of a hub: the manual address, then the
// configured addresses, then any extra ones; each given the port when it
// has none, duplicates removed, order kept.
export function candidateBases(config: HubConfig, extra: readonly string[] = []): string[] {
  const port = typeof config.port === "number" ? config.port : 47321;
  const bases: string[] = [];
  const add = (address: unknown) => {
    if (typeof address !== "string") return;
    let text = address.trim().replace(/^https?:\/\//i, "").replace(/\/+$/, "");
    if (text === "") return;
    if (!/:\d+$/.test(text)) text = `${text}:${port}`;
    const base = `http://${text}`;
    if (!bases.includes(base)) bases.push(base);
  };
  add(config.manualAddress);
  for (const address of config.addresses ?? []) add(address);
  for (const address of extra) add(address);
  return bases;
}
