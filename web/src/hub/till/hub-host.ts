// The till that holds the hub role for its branch: keeps the branch key,
// starts and stops the host's kitchen hub, registers the hub's addresses
// with the product's server so that kitchen screens and floor devices can
// find it, publishes the till's kitchen orders, and runs the floor relay.
//
// Every failure towards the host or the server is swallowed and retried by
// the next timer or event: the till's own selling never waits for the hub.
import type { Host } from "../../host/bridge";
import type { FireEvent, FloorAuth, HubStatus, Peer, TillEvent } from "../../host/records";
import { toBase64, toHex } from "../../lib/base64";
import { isoTime } from "../../lib/time";
import type { LocalStore } from "../../store";
import { JOURNAL_UNSENT } from "../../store/migration";
import type { KeyValueStorage } from "../device/config";
import { randomBytes } from "../device/crypto";
import { type FloorDeviceKey, type OwnKeys, derivedFloorKeysOf, isDeviceId, newFloorKey, ownKeysOf, withOwnKeys } from "./floor-keys";
import { type PairedDevice, pairedOf, staffMember, withPairedPeers } from "./paired-devices";
import type { PairKind } from "../device/pairing";
import { type PairRequest, type ShownPairing, offerPairing } from "./pairing-offer";
import { FloorRegistry, FloorRelay, type FloorRelayOptions } from "./relay-host";
import type { Transport } from "../device/transport";
import { DEFAULT_HUB_PORT } from "../device/protocol";
import { cancelEvent, publishedFire, voidEvent } from "./publish";

export const STATUS_EVENT = "vokar:lan-hub-status";
export const REGISTRATION_MARK = "vokar_lan_hub_registered";
const MARK_FRESH_MS = 10 * 60_000;
const ROTATION_PAUSE_MS = 60 * 60_000;
const ADDRESS_CHECK_MS = 30_000;
const DEVICE_PREFIX: Record<PairKind, string> = { kitchen: "kds", board: "board", floor: "w", till: "till" };

export interface TillContext {
  shopId: string | null;
  branchId: string | null;
  // The offline role this device holds for the shop ("master", "hub", "till").
  role: string | null;
  // This device's id; the hub's id.
  deviceId: string;
  // The product's server answered lately (never while none is configured).
  online: boolean;
  // This PC has a network link: the server may be tried (registration).
  link: boolean;
  // The till's records accept kitchen status operations.
  acceptsKitchenStatus: boolean;
  // The till's short tag, which paired devices show in their sentences.
  tag?: string | null;
}

export interface RegistrationServer {
  // The registration address (the base URL from settings plus its route);
  // null when none is set.
  url: string | null;
  transport: Transport;
  // Told of every answer of the server (the till's last server contact).
  answered?: (at: number) => void;
  // The server also wants the hub's id, branch hash and device pages' port
  // (the back office, which hands them to the devices it pairs).
  readonly hubDetails?: boolean;
  // Keeps what the server's answer says of its own (the back office's
  // waiters' devices); true when the hub's peers change.
  keepAnswer?: (answer: Readonly<Record<string, unknown>>, shopId: string, branchId: string) => Promise<boolean>;
}

export interface TillHubOptions {
  // The desktop host; null when the page runs elsewhere (then the hub never runs).
  host: Host | null;
  store: LocalStore;
  // Local storage for the registration mark.
  storage: KeyValueStorage | null;
  context: () => TillContext;
  server: RegistrationServer;
  registry?: FloorRegistry;
  port?: number;
  // The device pages' port (the host's standard one when absent; 0: any free one).
  pagesPort?: number;
  // Receives the status announcements (the window in a page).
  events?: EventTarget | null;
  now?: () => number;
  onError?: (error: unknown) => void;
  relayTiming?: FloorRelayOptions["timing"];
  // This PC's private addresses; the host's lan_private_addresses by
  // default (tests on a machine without a private network give their own).
  addresses?: () => Promise<string[]>;
  // Peers the till adds of its own (waiters' devices paired through the
  // back office, in the names of the till's staff).
  morePeers?: (shopId: string, branchId: string) => Promise<Peer[]>;
}

interface RegistrationAnswer {
  device_secret?: unknown;
  peers?: unknown;
  floor?: unknown;
  rotate_key?: unknown;
  // false ends the overlap for floor devices without keys of their own.
  derived_floor_keys?: unknown;
  // The branch key the back office holds for the branch: the hub runs with it.
  branch_key?: unknown;
}

interface Mark {
  shop: string;
  branch: string;
  addresses: string[];
  at: number;
}

export function branchKeyName(shopId: string, branchId: string): string {
  return `lan.hub.key.${shopId}.${branchId}`;
}

export function peersKeyName(shopId: string, branchId: string): string {
  return `lan.hub.peers.${shopId}.${branchId}`;
}

export function secretKeyName(shopId: string): string {
  return `lan.hub.secret.${shopId}`;
}

function isBranchKey(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9+/]{43}=$/.test(value);
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

export class TillHub {
  readonly registry: FloorRegistry;
  private readonly options: TillHubOptions;
  private readonly now: () => number;
  private current: HubStatus | null = null;
  private starting: Promise<HubStatus | null> | null = null;
  private registering: Promise<void> | null = null;
  private relay: FloorRelay | null = null;
  private rotationPausedUntil = 0;
  private addressTimer: ReturnType<typeof setInterval> | null = null;
  // The host refused the server's last list or the cached one: the next
  // registration is sent whatever the registration mark says.
  private peersWanted = false;

  constructor(options: TillHubOptions) {
    this.options = options;
    this.registry = options.registry ?? new FloorRegistry();
    this.now = options.now ?? Date.now;
  }

  // The last status the host gave, or null.
  get status(): HubStatus | null {
    return this.current;
  }

  get relayRunning(): boolean {
    return this.relay?.isRunning ?? false;
  }

  // Whether this device may run the hub: inside the desktop host, with a
  // shop and branch, holding the offline role "master" or "hub".
  eligible(): boolean {
    const c = this.options.context();
    return this.options.host !== null && !!c.shopId && !!c.branchId && (c.role === "master" || c.role === "hub");
  }

  // Starts the hub (or gives the start in progress).
  start(): Promise<HubStatus | null> {
    this.starting ??= this.runStart().finally(() => {
      this.starting = null;
    });
    return this.starting;
  }

  async stop(): Promise<void> {
    this.stopRelay();
    if (this.options.host) {
      await this.options.host.invoke("lan_hub_stop").catch((error: unknown) => this.swallow(error));
    }
    await this.refreshStatus();
  }

  // Reads the host's status again and announces it.
  async refreshStatus(): Promise<HubStatus | null> {
    if (!this.options.host) return this.current;
    try {
      this.announce(await this.options.host.invoke("lan_hub_status"));
    } catch (error) {
      this.swallow(error);
    }
    return this.current;
  }

  // The branch key: made once inside a transaction that keeps an existing
  // key, replaced only by a rotation.
  async branchKey(shopId: string, branchId: string): Promise<string> {
    const key = branchKeyName(shopId, branchId);
    return this.options.store.transact(async (tx) => {
      const doc = await tx.get("meta", key);
      if (doc && typeof doc.value === "string" && doc.value !== "") return doc.value;
      const value = toBase64(randomBytes(32));
      tx.put("meta", { key, value, createdAt: isoTime(this.now()) });
      return value;
    });
  }

  // Registers the hub's addresses with the product's server (one at a time).
  register(force = false): Promise<void> {
    this.registering ??= this.runRegister(force, null).finally(() => {
      this.registering = null;
    });
    return this.registering;
  }

  // Publishes a till event, starting the hub first when it does not run.
  // Failures are swallowed; gives whether the hub took the event.
  async publish(event: TillEvent): Promise<boolean> {
    if (!this.eligible() || !this.options.host) return false;
    try {
      if (!this.current?.running) {
        const status = await this.start();
        if (!status?.running) return false;
      }
      await this.options.host.invoke("lan_hub_publish", { event });
      return true;
    } catch (error) {
      this.swallow(error);
      return false;
    }
  }

  // Fires an order's new lines; a fire without lines with ids sends nothing.
  async fire(fire: FireEvent): Promise<boolean> {
    let event;
    try {
      event = publishedFire(fire, this.now());
    } catch (error) {
      this.swallow(error);
      return false;
    }
    return event ? this.publish(event) : false;
  }

  voidLines(cid: string, lines: readonly { lineId: string; qty?: string | null }[], reason?: string | null): Promise<boolean> {
    return this.publish(voidEvent(cid, lines, reason));
  }

  cancel(cid: string, reason?: string | null): Promise<boolean> {
    return this.publish(cancelEvent(cid, reason));
  }

  // Pairs a floor device with a key of its own: a new random key, kept
  // with the peers (a device paired again gets a new one) and handed to a
  // running hub at once. Gives what goes into the device's configuration.
  async pairFloorDevice(device: string): Promise<FloorDeviceKey> {
    if (!isDeviceId(device)) throw new Error("A device id is 1 to 64 letters, digits, - or _.");
    const key = newFloorKey();
    await this.changeOwnKeys((keys) => {
      keys[device] = key;
    });
    return { device_id: device, device_key: key };
  }

  // Forgets a floor device's own key (the device is no longer paired here).
  forgetFloorDevice(device: string): Promise<void> {
    return this.changeOwnKeys((keys) => {
      delete keys[device];
    });
  }

  private changeOwnKeys(change: (keys: OwnKeys) => void): Promise<void> {
    return this.changePeers((keys) => change(keys));
  }

  // Pairs a device on the shop network: a device id of its own (a waiter's
  // device and a second till also a key of its own, in the name of a staff
  // member the till knows), kept with the peers and handed to the hub, then
  // a code and QR code for it (pairing-offer.ts).
  async pairDevice(request: PairRequest & { user?: number | null }): Promise<ShownPairing> {
    const c = this.options.context();
    const host = this.options.host;
    const status = this.current;
    if (!host || !status?.running || !c.shopId || !c.branchId) throw new Error("Start the kitchen hub before pairing a device.");
    const device = `${DEVICE_PREFIX[request.kind]}-${toHex(randomBytes(4))}`;
    let floorKey: FloorDeviceKey | null = null;
    const acting = request.kind === "floor" || request.kind === "till";
    if (acting) {
      const user = request.user ?? null;
      const cached = await this.options.store.get("meta", peersKeyName(c.shopId, c.branchId));
      const floor = cached?.floor && typeof cached.floor === "object" ? (cached.floor as FloorAuth) : null;
      if (user === null || !staffMember(floor, user)) {
        throw new Error("Choose a staff member this till knows; the till learns them from the back office.");
      }
      floorKey = { device_id: device, device_key: newFloorKey() };
    }
    const entry: PairedDevice = {
      device,
      kind: request.kind,
      name: request.name,
      station: request.station ?? null,
      user: acting ? (request.user ?? null) : null,
      pairedAt: isoTime(this.now()),
    };
    await this.changePeers((keys, paired) => {
      if (floorKey) keys[device] = floorKey.device_key;
      paired.push(entry);
    });
    const context = { shopId: c.shopId, branchId: c.branchId, tag: c.tag ?? undefined };
    return offerPairing(host, status, context, request, floorKey, device, undefined, acting ? (request.user ?? null) : null);
  }

  // Unpairs a device: its own key and its peer record leave the hub at once,
  // so its next request is refused.
  unpairDevice(device: string): Promise<void> {
    return this.changePeers((keys, paired) => {
      delete keys[device];
      const at = paired.findIndex((d) => d.device === device);
      if (at >= 0) paired.splice(at, 1);
    });
  }

  private async isSecondTill(device: string): Promise<boolean> {
    return (await this.pairedDevices()).some((d) => d.device === device && d.kind === "till");
  }

  async pairedDevices(): Promise<PairedDevice[]> {
    const c = this.options.context();
    if (!c.shopId || !c.branchId) return [];
    return pairedOf(await this.options.store.get("meta", peersKeyName(c.shopId, c.branchId)));
  }

  private async changePeers(change: (keys: OwnKeys, paired: PairedDevice[]) => void): Promise<void> {
    const c = this.options.context();
    if (!c.shopId || !c.branchId) throw new Error("Choose the shop and branch before pairing a device.");
    const name = peersKeyName(c.shopId, c.branchId);
    await this.options.store.transact(async (tx) => {
      const doc = await tx.get("meta", name);
      const keys = ownKeysOf(doc);
      const paired = pairedOf(doc);
      change(keys, paired);
      tx.put("meta", {
        key: name,
        value: Array.isArray(doc?.value) ? doc.value : [],
        floor: doc?.floor ?? null,
        keys,
        paired,
        derivedFloorKeys: derivedFloorKeysOf(doc),
        updatedAt: isoTime(this.now()),
      });
    });
    const host = this.options.host;
    if (host && this.current?.running) {
      await this.handOverPeers(host, c.shopId, c.branchId).catch((error: unknown) => this.swallow(error));
    }
  }

  // The peers the till adds of its own changed: the hub gets them at once.
  async peersChanged(): Promise<void> {
    const c = this.options.context();
    if (this.options.host && this.current?.running && c.shopId && c.branchId) await this.handOverPeers(this.options.host, c.shopId, c.branchId);
  }

  private async morePeers(shopId: string, branchId: string): Promise<Peer[]> {
    return (await this.options.morePeers?.(shopId, branchId).catch((error: unknown) => (this.swallow(error), []))) ?? [];
  }

  // The till's restaurant records changed (floor devices refresh).
  recordsChanged(): void {
    this.relay?.recordsChanged();
  }

  get floorRelay(): FloorRelay | null {
    return this.relay;
  }

  private async runStart(): Promise<HubStatus | null> {
    const host = this.options.host;
    const c = this.options.context();
    if (!host || !this.eligible() || !c.shopId || !c.branchId) {
      this.stopRelay();
      if (host) await host.invoke("lan_hub_stop").catch((error: unknown) => this.swallow(error));
      this.announce(null);
      return null;
    }
    try {
      const key = await this.branchKey(c.shopId, c.branchId);
      const status = await host.invoke("lan_hub_start", {
        key_b64: key,
        shop: c.shopId,
        branch: c.branchId,
        hub_id: c.deviceId,
        port: this.options.port ?? DEFAULT_HUB_PORT,
        pages_port: this.options.pagesPort ?? null,
      });
      this.announce(status);
      await this.handOverPeers(host, c.shopId, c.branchId);
      this.startRelay(host, c.shopId, c.deviceId);
      void this.register().catch((error: unknown) => this.swallow(error));
      return status;
    } catch (error) {
      this.swallow(error);
      const message = error instanceof Error ? error.message : String(error);
      this.announce({ ...(this.current ?? emptyStatus()), running: false, error: message });
      return this.current;
    }
  }

  // The cached peers, with the floor devices' own keys, and floor
  // authorisation (none: an empty list) to the hub. The cache holds only a
  // list the host accepted; one it refuses (kept by an older version of the
  // till) never stops the hub: the hub runs without peers, and the server
  // is asked for its list again at once.
  private async handOverPeers(host: Host, shopId: string, branchId: string): Promise<void> {
    const key = peersKeyName(shopId, branchId);
    const cached = await this.options.store.get("meta", key).catch((error: unknown) => (this.swallow(error), null));
    const peers = Array.isArray(cached?.value) ? (cached.value as Peer[]) : [];
    const floor = cached?.floor && typeof cached.floor === "object" ? (cached.floor as FloorAuth) : null;
    try {
      await host.invoke("lan_hub_set_peers", {
        peers: [...withOwnKeys(withPairedPeers(peers, pairedOf(cached), floor), ownKeysOf(cached)), ...(await this.morePeers(shopId, branchId))],
        floor,
        derived_floor_keys: derivedFloorKeysOf(cached),
      });
      return;
    } catch (error) {
      this.swallow(error);
    }
    await host.invoke("lan_hub_set_peers", { peers: [], floor: null }).catch((error: unknown) => this.swallow(error));
    this.peersWanted = true;
  }

  private startRelay(host: Host, shopId: string, deviceId: string): void {
    if (this.relay?.isRunning) return;
    this.relay = new FloorRelay({
      host,
      registry: this.registry,
      store: this.options.store,
      shopId,
      deviceId,
      // Operations that cannot be counted may be waiting: the till answers.
      // A second till works the floor only through this till, online or not.
      tillOnline: async (call) =>
        this.options.context().online && !(await this.isSecondTill(call.device).catch(() => false)) && !(await this.opsWaiting().catch(() => true)),
      acceptsKitchenStatus: () => this.options.context().acceptsKitchenStatus,
      onError: (error) => this.swallow(error),
      timing: this.options.relayTiming,
    });
    this.relay.start();
    this.addressTimer ??= setInterval(() => void this.register().catch(() => null), ADDRESS_CHECK_MS);
  }

  private stopRelay(): void {
    this.relay?.stop();
    this.relay = null;
    if (this.addressTimer) clearInterval(this.addressTimer);
    this.addressTimer = null;
  }

  // One registration. `rotatedKey` is the new key of a rotation in progress.
  private async runRegister(force: boolean, rotatedKey: string | null): Promise<void> {
    const host = this.options.host;
    const c = this.options.context();
    const url = this.options.server.url;
    if (!host || !url || !(c.online || c.link) || !this.eligible() || !c.shopId || !c.branchId) return;
    const addresses = this.options.addresses ? await this.options.addresses() : await host.invoke("lan_private_addresses");
    if (addresses.length === 0) return;
    const mark = this.readMark();
    const fresh =
      mark !== null &&
      mark.shop === c.shopId &&
      mark.branch === c.branchId &&
      sameList(mark.addresses, addresses) &&
      this.now() - mark.at < MARK_FRESH_MS;
    if (fresh && !force && rotatedKey === null && !this.peersWanted) return;

    const key = rotatedKey ?? (await this.branchKey(c.shopId, c.branchId));
    const secret = await this.options.store.get("meta", secretKeyName(c.shopId));
    const body: Record<string, unknown> = { key, addresses, port: this.current?.port || (this.options.port ?? DEFAULT_HUB_PORT) };
    // What a device paired through the back office needs to find this hub.
    if (this.options.server.hubDetails && this.current?.running) Object.assign(body, { hubId: this.current.hub_id, branchHash: this.current.branch_hash, pagesPort: this.current.pages_port });
    if (!secret) body.want_secret = true;
    const reply = await this.options.server.transport(url, {
      method: "POST",
      body: JSON.stringify(body),
      timeoutMs: 15_000,
      headers: { "content-type": "application/json", "X-Shop-Id": c.shopId },
    });
    if (reply.status < 200 || reply.status >= 300) throw new Error(`The hub registration was refused (HTTP ${reply.status}).`);
    this.options.server.answered?.(this.now());
    let answer: RegistrationAnswer;
    try {
      answer = JSON.parse(reply.text) as RegistrationAnswer;
    } catch {
      answer = {};
    }
    if (answer === null || typeof answer !== "object") answer = {};
    if (typeof answer.device_secret === "string" && answer.device_secret !== "") {
      const value = answer.device_secret;
      await this.options.store.transact((tx) => tx.put("meta", { key: secretKeyName(c.shopId!), value, updatedAt: isoTime(this.now()) }));
    }
    if (Array.isArray(answer.peers) && this.current?.running) {
      const peers = answer.peers as Peer[];
      const floor = answer.floor && typeof answer.floor === "object" ? (answer.floor as FloorAuth) : null;
      const name = peersKeyName(c.shopId, c.branchId);
      // The host checks the list: only a list it accepted is cached, so
      // that a later start hands over a list that works. A refused list
      // leaves the hub with the last one it accepted, and the registration
      // counts as failed: it is sent again at the next address check.
      const before = await this.options.store.get("meta", name);
      const derivedFloorKeys = typeof answer.derived_floor_keys === "boolean" ? answer.derived_floor_keys : derivedFloorKeysOf(before);
      try {
        const more = await this.morePeers(c.shopId, c.branchId);
        await host.invoke("lan_hub_set_peers", { peers: [...withOwnKeys(withPairedPeers(peers, pairedOf(before), floor), ownKeysOf(before)), ...more], floor, derived_floor_keys: derivedFloorKeys });
      } catch (error) {
        this.peersWanted = true;
        throw new Error(`The kitchen hub refused the list of devices from the server: ${error instanceof Error ? error.message : String(error)}`, { cause: error });
      }
      await this.options.store.transact(async (tx) => {
        // The keys made at pairing stay; the server never sees them.
        const old = await tx.get("meta", name);
        tx.put("meta", { key: name, value: peers, floor, keys: ownKeysOf(old), paired: pairedOf(old), derivedFloorKeys, updatedAt: isoTime(this.now()) });
      });
      // A device paired while the list was on its way gets its key too.
      if (JSON.stringify(ownKeysOf(before)) !== JSON.stringify(ownKeysOf(await this.options.store.get("meta", name)))) await this.handOverPeers(host, c.shopId, c.branchId);
    }
    this.peersWanted = false;
    if ((await this.options.server.keepAnswer?.(answer as Record<string, unknown>, c.shopId, c.branchId)) && this.current?.running) await this.handOverPeers(host, c.shopId, c.branchId);
    if (rotatedKey === null && isBranchKey(answer.branch_key)) await this.adoptKey(c.shopId, c.branchId, key, answer.branch_key);
    this.writeMark({ shop: c.shopId, branch: c.branchId, addresses, at: this.now() });
    if (answer.rotate_key === true && rotatedKey === null) await this.rotate(c.shopId, c.branchId);
  }

  // The branch key the back office holds, when it is not the one this till
  // keeps: kept in its place, and the hub started again with it.
  private async adoptKey(shopId: string, branchId: string, had: string, given: string): Promise<void> {
    if (given === had) return;
    await this.options.store.transact((tx) =>
      tx.put("meta", { key: branchKeyName(shopId, branchId), value: given, createdAt: isoTime(this.now()) }),
    );
    if (this.starting) await this.starting;
    if (!this.current?.running || !this.options.host) return;
    const c = this.options.context();
    const status = await this.options.host.invoke("lan_hub_start", {
      key_b64: given,
      shop: shopId,
      branch: branchId,
      hub_id: c.deviceId,
      port: this.current.port,
      pages_port: this.current.pages_port || (this.options.pagesPort ?? null),
    });
    this.announce(status);
    // A hub started anew holds no peers.
    await this.handOverPeers(this.options.host, shopId, branchId);
  }

  // A new branch key, registered before it is kept; after a failure no
  // rotation for 60 minutes.
  private async rotate(shopId: string, branchId: string): Promise<void> {
    if (this.now() < this.rotationPausedUntil) return;
    const fresh = toBase64(randomBytes(32));
    try {
      await this.runRegister(true, fresh);
    } catch (error) {
      this.rotationPausedUntil = this.now() + ROTATION_PAUSE_MS;
      throw error;
    }
    await this.options.store.transact((tx) =>
      tx.put("meta", { key: branchKeyName(shopId, branchId), value: fresh, createdAt: isoTime(this.now()) }),
    );
    if (this.starting) await this.starting;
    if (this.current?.running) {
      const c = this.options.context();
      const status = await this.options.host!.invoke("lan_hub_start", {
        key_b64: fresh,
        shop: shopId,
        branch: branchId,
        hub_id: c.deviceId,
        port: this.current.port,
        // The device pages stay on their port.
        pages_port: this.current.pages_port || (this.options.pagesPort ?? null),
      });
      this.announce(status);
      // A hub started anew holds no peers.
      await this.handOverPeers(this.options.host!, shopId, branchId);
    }
  }

  // Restaurant operations of this till wait to be sent to the server (the
  // server does not know the till's latest records yet).
  private async opsWaiting(): Promise<boolean> {
    return (await this.options.store.count("journal", { index: "status", anyOf: JOURNAL_UNSENT })) > 0;
  }

  private readMark(): Mark | null {
    try {
      const value = JSON.parse(this.options.storage?.getItem(REGISTRATION_MARK) ?? "null") as Mark | null;
      return value && Array.isArray(value.addresses) && typeof value.at === "number" ? value : null;
    } catch {
      return null;
    }
  }

  private writeMark(mark: Mark): void {
    try {
      this.options.storage?.setItem(REGISTRATION_MARK, JSON.stringify(mark));
    } catch (error) {
      this.swallow(error);
    }
  }

  private announce(status: HubStatus | null): void {
    this.current = status;
    const target = this.options.events ?? (typeof window === "undefined" ? null : window);
    target?.dispatchEvent(new CustomEvent(STATUS_EVENT, { detail: status }));
  }

  private swallow(error: unknown): void {
    this.options.onError?.(error);
  }
}

export function emptyStatus(): HubStatus {
  return {
    running: false,
    port: 0,
    addresses: [],
    hub_id: "",
    branch_hash: "",
    started_at: null,
    epoch: "",
    seq: 0,
    tickets: 0,
    mdns: false,
    requests: 0,
    refused: 0,
    clients: [],
    error: null,
    peers: 0,
    rpc_waiting: 0,
    pages_port: 0,
  };
}
