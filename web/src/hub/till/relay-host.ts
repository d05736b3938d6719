// The till's floor relay: the calls that floor devices relay through the
// hub while the internet is down are taken from the host (lan_hub_rpc_take)
// and answered (lan_hub_rpc_reply) by the till's own offline functions,
// which the point-of-sale screens register here; each write runs once for
// its call id, across restarts (relay-record.ts). The relay also tells
// watching floor devices when the till's restaurant records change
// (lan_hub_touch) and carries the kitchen's progress back into the till's
// journal.
import type { Host, Unlisten } from "../../host/bridge";
import type { RpcCall } from "../../host/records";
import { FloorFailure } from "./floor-failure";
import type { LocalStore } from "../../store";
import { carryKitchenProgress } from "./kitchen-progress";
import { type FloorAnswer, RelayRecord, refusal } from "./relay-record";
import { type SerialRun, serialRun } from "./serial-run";

export type { FloorAnswer } from "./relay-record";

type Access = { kind: "read"; permission: null } | { kind: "write"; permission: string };

const read: Access = { kind: "read", permission: null };
const write = (permission: string): Access => ({ kind: "write", permission });

// The functions a floor device may call, and the permission each write needs.
export const FLOOR_FUNCTIONS: Readonly<Record<string, Access>> = {
  getFloor: read,
  listTickets: read,
  getTicket: read,
  getOpenTicketForTable: read,
  listChecks: read,
  listStations: read,
  listVoidReasons: read,
  listProductModifierGroups: read,
  quoteTicket: read,
  createTicket: write("restaurant.order_manage"),
  addItems: write("restaurant.order_manage"),
  fireAll: write("restaurant.order_manage"),
  requestBill: write("restaurant.order_manage"),
  printBill: write("restaurant.order_manage"),
  reprintReceipt: write("restaurant.order_manage"),
  voidItem: write("restaurant.void"),
  voidTicket: write("restaurant.void"),
  transferTable: write("restaurant.transfer_table"),
  splitTicket: write("restaurant.settle"),
  settleTicket: write("restaurant.settle"),
  settleCheck: write("restaurant.settle"),
  closeTicket: write("restaurant.settle"),
  createAndSettle: write("restaurant.settle"),
};

export const MAX_ARGS = 4;

// Who a relayed call runs for: the hub's checked caller identity.
export interface FloorCaller {
  device: string;
  user: number;
  perms: readonly string[];
  tag: string;
  name: string;
}

export type FloorFunction = (args: readonly unknown[], caller: FloorCaller) => unknown;

// The till's offline implementations of the floor functions, filled by the
// point-of-sale screens. Only names of FLOOR_FUNCTIONS can be registered.
export class FloorRegistry {
  private readonly functions = new Map<string, FloorFunction>();

  register(name: string, fn: FloorFunction): () => void {
    if (!Object.hasOwn(FLOOR_FUNCTIONS, name)) throw new RangeError(`${name} is not a floor function`);
    this.functions.set(name, fn);
    return () => {
      if (this.functions.get(name) === fn) this.functions.delete(name);
    };
  }

  get(name: string): FloorFunction | undefined {
    return this.functions.get(name);
  }
}

// Writes run one after another, never interleaved.
function writeChain(): <T>(job: () => Promise<T>) => Promise<T> {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T>) => {
    const run = tail.then(job, job);
    tail = run.catch(() => null);
    return run;
  };
}

export interface AnswerContext {
  registry: FloorRegistry;
  // The till itself is online for this caller: the product's server
  // answers and none of its restaurant operations waits to be sent.
  tillOnline: (call: RpcCall) => boolean | Promise<boolean>;
  serialWrite: <T>(job: () => Promise<T>) => Promise<T>;
  // The record of the writes already run, by call id (none: every write runs).
  record?: RelayRecord;
}

// The answer to one relayed call, in the order of the checks: unknown
// function, a write already run (answered from its record), till online,
// no user, missing permission, bad arguments; then the till's function in
// the caller's name, a write only once for its call id.
export async function answerCall(call: RpcCall, context: AnswerContext): Promise<FloorAnswer> {
  const access = Object.hasOwn(FLOOR_FUNCTIONS, call.fn) ? FLOOR_FUNCTIONS[call.fn] : undefined;
  const fn = access && context.registry.get(call.fn);
  if (!access || !fn) return refusal("not_allowed");
  // A write this till already ran is answered from its record, whatever
  // changed since (the till went online, the caller's permissions).
  const record = access.kind === "write" ? context.record : undefined;
  const who = call.user === null || call.user === undefined ? null : { id: call.id, device: call.device, user: call.user, fn: call.fn };
  if (record && who) {
    const answered = await record.recorded(who).catch(() => null);
    if (answered) return answered;
  }
  if (await context.tillOnline(call)) return refusal("till_online");
  if (call.user === null || call.user === undefined) return refusal("wrong_user");
  const perms = Array.isArray(call.perms) ? call.perms : [];
  if (access.kind === "write" && !perms.includes("*") && !perms.includes(access.permission)) return refusal("forbidden");
  if (!Array.isArray(call.args) || call.args.length > MAX_ARGS) return refusal("bad_request");
  const caller: FloorCaller = { device: call.device, user: call.user, perms, tag: call.tag, name: call.name };
  const run = () => answerOf(() => fn(call.args, caller));
  if (access.kind === "read") return run();
  return context.serialWrite(() => (record && who ? record.once(who, run) : run()));
}

// The function's value, or its failure, as the answer to the call.
async function answerOf(fn: () => unknown): Promise<FloorAnswer> {
  try {
    const value = await Promise.resolve().then(fn);
    return { ok: true, value: value ?? null };
  } catch (error) {
    if (error instanceof FloorFailure) {
      const answer: FloorAnswer = { ok: false, error: error.code, kind: error.kind, message: error.message };
      if (error.kind === "offline" && error.endpoint !== null) answer.endpoint = error.endpoint;
      return answer;
    }
    const code = typeof (error as { code?: unknown })?.code === "string" ? (error as { code: string }).code : "failed";
    return { ok: false, error: code, kind: "other", message: error instanceof Error ? error.message : String(error) };
  }
}

export interface FloorRelayOptions {
  host: Host;
  registry: FloorRegistry;
  tillOnline: (call: RpcCall) => boolean | Promise<boolean>;
  // Kitchen progress: the store, the shop, this device, and whether the
  // till's records accept kitchen status operations now.
  store: LocalStore;
  shopId: string;
  deviceId: string;
  acceptsKitchenStatus: () => boolean;
  // Reports failures that the relay swallows (none by default).
  onError?: (error: unknown) => void;
  timing?: Partial<typeof TIMING>;
}

export const TIMING = {
  takeEveryMs: 1500,
  touchAfterMs: 120,
  progressAfterMs: 500,
  progressEveryMs: 15_000,
};

export class FloorRelay {
  private readonly options: FloorRelayOptions;
  private readonly timing: typeof TIMING;
  private readonly taking: SerialRun;
  private readonly progress: SerialRun;
  private readonly serialWrite = writeChain();
  private readonly record: RelayRecord;
  private readonly unlisten: Unlisten[] = [];
  private readonly timers: ReturnType<typeof setInterval>[] = [];
  private touchTimer: ReturnType<typeof setTimeout> | null = null;
  private progressTimer: ReturnType<typeof setTimeout> | null = null;
  private running = false;

  constructor(options: FloorRelayOptions) {
    this.options = options;
    this.timing = { ...TIMING, ...options.timing };
    this.record = new RelayRecord(options.store);
    const onError = options.onError ?? (() => {});
    this.taking = serialRun(() => this.takeAll(), onError);
    this.progress = serialRun(async () => {
      if (!this.running || !options.acceptsKitchenStatus()) return;
      await carryKitchenProgress(options.host, options.store, options.shopId, options.deviceId);
    }, onError);
  }

  get isRunning(): boolean {
    return this.running;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    const { host } = this.options;
    this.unlisten.push(host.listen("lan-hub:rpc", () => void this.taking.request()));
    this.unlisten.push(host.listen("lan-hub:changed", () => this.progressSoon()));
    this.timers.push(setInterval(() => void this.taking.request(), this.timing.takeEveryMs));
    this.timers.push(setInterval(() => void this.progress.request(), this.timing.progressEveryMs));
    void this.taking.request();
    void this.progress.request();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    for (const unlisten of this.unlisten.splice(0)) unlisten();
    for (const timer of this.timers.splice(0)) clearInterval(timer);
    for (const timer of [this.touchTimer, this.progressTimer]) if (timer) clearTimeout(timer);
    this.touchTimer = this.progressTimer = null;
  }

  // The till's restaurant records changed: raise the hub's revision once
  // for every change that comes within the next 120 ms.
  recordsChanged(): void {
    if (!this.running || this.touchTimer) return;
    this.touchTimer = setTimeout(() => {
      this.touchTimer = null;
      this.options.host.invoke("lan_hub_touch").catch((error: unknown) => this.options.onError?.(error));
    }, this.timing.touchAfterMs);
  }

  // Takes relayed calls until the host has none and answers them; calls of
  // one batch are answered in parallel.
  takeNow(): Promise<void> {
    return this.taking.request();
  }

  // Carries the kitchen's progress back now (or once more after a run).
  carryProgressNow(): Promise<void> {
    return this.progress.request();
  }

  private progressSoon(): void {
    if (this.progressTimer) clearTimeout(this.progressTimer);
    this.progressTimer = setTimeout(() => {
      this.progressTimer = null;
      void this.progress.request();
    }, this.timing.progressAfterMs);
  }

  private async takeAll(): Promise<void> {
    const { host, registry, tillOnline } = this.options;
    const context: AnswerContext = { registry, tillOnline: (call) => tillOnline(call), serialWrite: this.serialWrite, record: this.record };
    await this.record.prune().catch((error: unknown) => this.options.onError?.(error));
    while (this.running) {
      const calls = await host.invoke("lan_hub_rpc_take");
      if (calls.length === 0) return;
      await Promise.all(
        calls.map(async (call) => {
          const result = await answerCall(call, context);
          await host.invoke("lan_hub_rpc_reply", { id: call.id, result }).catch((error: unknown) => this.options.onError?.(error));
        }),
      );
    }
  }
}
