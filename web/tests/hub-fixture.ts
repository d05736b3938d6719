// A kitchen hub run by the real headless host, for tests and benchmarks
// under Node, with the keys and configuration a device of its branch gets.
import { createHmac, hkdfSync } from "node:crypto";
import { type Host, hostOver } from "../src/host/bridge";
import { NodeHost, type NodeHostOptions } from "./node-host";
import type { HubStatus } from "../src/host/records";
import type { HubConfig } from "../src/hub/device/config";
import type { FloorPass } from "../src/hub/device/floor-pass";

export const SHOP = "shop-1";
export const BRANCH = "branch-1";
export const HUB_ID = "till-1";

export function randomKeyB64(): string {
  return Buffer.from(crypto.getRandomValues(new Uint8Array(32))).toString("base64");
}

// The board root key of a branch key, as the product's server would hand it
// to an order board (computed here with Node's own HKDF).
export function boardRootKeyB64(branchKeyB64: string): string {
  const key = hkdfSync("sha256", Buffer.from(branchKeyB64, "base64"), "zazarozu-v01", "board1", 32);
  return Buffer.from(key).toString("base64");
}

// A floor pass as the product's server signs it.
export function signFloorPass(passKeyB64: string, payload: Record<string, unknown>): FloorPass {
  const p = Buffer.from(JSON.stringify(payload)).toString("base64url");
  const s = createHmac("sha256", Buffer.from(passKeyB64, "base64")).update(p).digest("hex");
  return { p, s };
}

export interface RunningHub {
  raw: NodeHost;
  host: Host;
  key: string;
  status: HubStatus;
  // The configuration of a device of this branch.
  config(extra?: Partial<HubConfig>): HubConfig;
  close(): Promise<void>;
}

// Starts a host and its hub on a free loopback port (port 0: any free one).
export async function startHub(
  options: { key?: string; shop?: string; branch?: string; hubId?: string; host?: NodeHostOptions } = {},
): Promise<RunningHub> {
  const raw = new NodeHost(options.host);
  const host = hostOver(raw);
  const key = options.key ?? randomKeyB64();
  try {
    const status = await host.invoke("lan_hub_start", {
      key_b64: key,
      shop: options.shop ?? SHOP,
      branch: options.branch ?? BRANCH,
      hub_id: options.hubId ?? HUB_ID,
      port: 0,
      pages_port: 0,
    });
    return {
      raw,
      host,
      key,
      status,
      config: (extra = {}) => ({
        key,
        addresses: ["127.0.0.1"],
        port: status.port,
        branch_hash: status.branch_hash,
        hub_device_id: status.hub_id,
        tag: "T1",
        ...extra,
      }),
      async close() {
        await host.invoke("lan_hub_stop").catch(() => null);
        await raw.close();
      },
    };
  } catch (error) {
    await raw.close();
    throw error;
  }
}
