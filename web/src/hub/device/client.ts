// The hub client: finds the hub PC, keeps the clock offset to it, seals
// every request and opens every reply, one method per route. The same
// client serves kitchen screens, order boards and floor devices, in a
// browser, inside the desktop host and under Node (tests, benchmarks); only
// its transport differs.
import type { Host } from "../../host/bridge";
import type { BoardResult, BumpAction, BumpResult, FeedResult } from "./records";
import { fromBase64, fromBase64Url } from "../../lib/base64";
import type { HubConfig } from "./config";
import { candidateBases } from "./config";
import { type AeadKey, type HubCrypto, hubCrypto } from "./crypto";
import { type Envelope, HubError, openReply, sealRequest } from "./envelope";
import type { FloorPass } from "./floor-pass";
import { BOARD_LABEL, HUB_APP, ROUTES, type SealedPath, deriveKey } from "./protocol";
import type { Transport } from "./transport";

const PING_TIMEOUT_MS = 2500;
const DISCOVER_MS = 2500;
const SHORT_MS = 6000;
const LONG_MS = 26_000;
const RPC_MS = 16_000;
// The most an unsealed source (the open ping, a "clock" refusal) may move
// the clock away from this device's own.
const UNSEALED_OFFSET_MS = 10 * 60_000;

export interface HubClientOptions {
  config: HubConfig;
  // This device's id; with a `device_key` configuration its `device_id` wins.
  deviceId: string;
  transport: Transport;
  // Inside the desktop host: asked to discover the hub when no candidate answers.
  host?: Host | null;
  crypto?: HubCrypto;
  // The local clock in milliseconds (tests move it).
  now?: () => number;
}

export interface RpcRequest {
  id: string;
  fn: string;
  args: unknown[];
  actor?: number | null;
  pass?: FloorPass;
}

// What "/v1/rpc" answers: a result, a pending notice or a refusal.
export type RpcReply = Record<string, unknown> & { ok?: unknown; pending?: unknown; error?: unknown };

interface Keys {
  device: AeadKey | null; // every route but the board
  board: AeadKey | null;
}

function readJson(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function decodeKey(text: string, urlSafeToo: boolean): Uint8Array | null {
  const trimmed = text.trim();
  return fromBase64(trimmed) ?? (urlSafeToo ? fromBase64Url(trimmed.replace(/=+$/, "")) : null);
}

export class HubClient {
  readonly config: HubConfig;
  readonly deviceId: string;
  private readonly transport: Transport;
  private readonly host: Host | null;
  private readonly crypto: HubCrypto;
  private readonly now: () => number;
  private keys: Promise<Keys> | null = null;
  private offsetMs = 0;
  // The latest hub time from a sealed reply, or null before the first.
  private sealedHubTime: number | null = null;
  private baseUrl: string | null = null;

  constructor(options: HubClientOptions) {
    this.config = options.config;
    this.deviceId = options.config.device_key && options.config.device_id ? options.config.device_id : options.deviceId;
    this.transport = options.transport;
    this.host = options.host ?? null;
    this.crypto = options.crypto ?? hubCrypto();
    this.now = options.now ?? Date.now;
  }

  // The connected hub ("http://host:port"), or null.
  get base(): string | null {
    return this.baseUrl;
  }

  // Hub clock minus local clock, in milliseconds.
  get clockOffset(): number {
    return this.offsetMs;
  }

  // The hub clock as this client knows it.
  hubNow(): number {
    return this.now() + this.offsetMs;
  }

  forget(): void {
    this.baseUrl = null;
  }

  // Pings every candidate at once and keeps the first accepted one in
  // candidate order; inside the desktop host, asks multicast DNS when none
  // answers. Gives the base address, or null.
  async connect(extra: readonly string[] = []): Promise<string | null> {
    const candidates = candidateBases(this.config, extra);
    let base = await this.firstAccepted(candidates);
    if (!base && this.host && this.config.branch_hash) {
      const found = await this.host
        .invoke("lan_hub_discover", { branch_hash: this.config.branch_hash, timeout_ms: DISCOVER_MS })
        .catch(() => []);
      const more = candidateBases(this.config, [...extra, ...found.map((h) => `${h.host}:${h.port}`)]).filter(
        (b) => !candidates.includes(b),
      );
      base = await this.firstAccepted(more);
    }
    this.baseUrl = base;
    return base;
  }

  feed(request: { since: number; epoch?: string | null; wait?: number }): Promise<FeedResult> {
    const wait = request.wait ?? 0;
    const body = { since: request.since, wait, ...(request.epoch ? { epoch: request.epoch } : {}) };
    return this.call<FeedResult>(ROUTES.feed, body, wait > 0 ? LONG_MS : SHORT_MS);
  }

  board(request: { since: number; epoch?: string | null } = { since: 0 }): Promise<BoardResult> {
    const body = { since: request.since, wait: 0, ...(request.epoch ? { epoch: request.epoch } : {}) };
    return this.call<BoardResult>(ROUTES.board, body, SHORT_MS);
  }

  watch(request: { since: number; wait?: number }): Promise<{ rev: number }> {
    const wait = request.wait ?? 0;
    return this.call<{ rev: number }>(ROUTES.watch, { since: request.since, wait }, wait > 0 ? LONG_MS : SHORT_MS);
  }

  bump(request: { ticket: string; items: string[]; action: BumpAction }): Promise<BumpResult> {
    return this.call<BumpResult>(ROUTES.bump, request, SHORT_MS);
  }

  rpc(request: RpcRequest): Promise<RpcReply> {
    const body: Record<string, unknown> = { id: request.id, fn: request.fn, args: request.args };
    if (request.actor !== undefined && request.actor !== null) body.actor = request.actor;
    if (request.pass) body.pass = request.pass;
    return this.call(ROUTES.rpc, body, RPC_MS);
  }

  // One sealed call with the one retry after a "clock" refusal whose hub
  // time was taken.
  // The opened reply is the hub's own (it carries its key), read as the
  // route's record.
  private async call<T = Record<string, unknown>>(path: SealedPath, body: unknown, timeoutMs: number): Promise<T> {
    const base = this.baseUrl;
    if (!base) throw new HubError("not_connected", "Not connected to the hub.");
    const keys = await this.prepareKeys();
    const key = path === ROUTES.board ? keys.board : keys.device;
    if (!key) throw new HubError("no_key", "This device has no key for the kitchen hub.");
    for (let attempt = 0; ; attempt++) {
      const envelope: Envelope = await sealRequest(key, path, this.deviceId, body, Math.round(this.now() + this.offsetMs));
      let reply;
      try {
        reply = await this.transport(base + path, { method: "POST", body: JSON.stringify(envelope), timeoutMs });
      } catch (failure) {
        if (failure instanceof HubError) throw failure;
        throw new HubError("unreachable", failure instanceof Error ? failure.message : String(failure));
      }
      if (reply.status !== 200) {
        const answer = readJson(reply.text);
        const code = typeof answer?.error === "string" ? answer.error : `http_${reply.status}`;
        if (code === "clock" && attempt === 0 && typeof answer?.hub_time === "number" && this.takeUnsealedOffset(answer.hub_time - this.now())) continue;
        throw new HubError(code);
      }
      const opened = await openReply(key, path, envelope, reply.text);
      if (typeof opened.hub_time === "number") this.takeSealedTime(opened.hub_time);
      return opened as T;
    }
  }

  private async firstAccepted(candidates: readonly string[]): Promise<string | null> {
    const pings = candidates.map((base) => this.ping(base));
    for (const [i, ping] of pings.entries()) {
      if (await ping) return candidates[i];
    }
    return null;
  }

  private async ping(base: string): Promise<boolean> {
    const sent = this.now();
    let reply;
    try {
      reply = await this.transport(base + ROUTES.ping, { method: "GET", timeoutMs: PING_TIMEOUT_MS });
    } catch {
      return false;
    }
    const received = this.now();
    const answer = reply.status === 200 ? readJson(reply.text) : null;
    if (!answer || answer.app !== HUB_APP) return false;
    if (typeof this.config.branch_hash !== "string" || answer.branch !== this.config.branch_hash) return false;
    if (this.config.hub_device_id && typeof answer.hub === "string" && answer.hub !== this.config.hub_device_id) return false;
    if (typeof answer.time === "number") this.takeUnsealedOffset(Math.round(answer.time - (sent + received) / 2));
    return true;
  }

  // A clock offset that anyone on the network could have sent (the open
  // ping, a "clock" refusal): taken only while no sealed reply has given the
  // hub's time, and only within ten minutes of this device's clock, so that
  // a stand-in cannot date requests ahead for the real hub to take later.
  // Gives whether it was taken.
  private takeUnsealedOffset(offset: number): boolean {
    if (this.sealedHubTime !== null || !Number.isFinite(offset) || Math.abs(offset) > UNSEALED_OFFSET_MS) return false;
    this.offsetMs = offset;
    return true;
  }

  // The hub's time from a sealed reply: moves the offset unless an earlier
  // sealed reply already gave a later time (replies of overlapping calls
  // arrive in any order).
  private takeSealedTime(hubTime: number): void {
    if (!Number.isFinite(hubTime) || (this.sealedHubTime !== null && hubTime < this.sealedHubTime)) return;
    this.sealedHubTime = hubTime;
    this.offsetMs = hubTime - this.now();
  }

  private prepareKeys(): Promise<Keys> {
    if (!this.keys) {
      this.keys = this.deriveKeys();
      this.keys.catch(() => {
        this.keys = null; // a bad key stays an error of every call, not a stuck promise
      });
    }
    return this.keys;
  }

  private async deriveKeys(): Promise<Keys> {
    const c = this.crypto;
    const { key, device_key: deviceKey, board_key: boardKey } = this.config;
    if (deviceKey) {
      const raw = decodeKey(deviceKey, true);
      if (!raw || raw.length !== 32) throw new HubError("bad_key", "The device key must be 32 bytes.");
      return { device: await c.aesKey(raw), board: null };
    }
    if (key) {
      const raw = decodeKey(key, false);
      if (!raw || raw.length !== 32) throw new HubError("bad_key", "The LAN key must be 32 bytes.");
      const [device, boardRoot] = await Promise.all([deriveKey(c, raw, this.deviceId), deriveKey(c, raw, BOARD_LABEL)]);
      const board = await deriveKey(c, boardRoot, this.deviceId);
      return { device: await c.aesKey(device), board: await c.aesKey(board) };
    }
    if (boardKey) {
      const raw = decodeKey(boardKey, false);
      if (!raw || raw.length !== 32) throw new HubError("bad_key", "The LAN key must be 32 bytes.");
      return { device: null, board: await c.aesKey(await deriveKey(c, raw, this.deviceId)) };
    }
    throw new HubError("no_key", "This device has no key for the kitchen hub.");
  }
}


