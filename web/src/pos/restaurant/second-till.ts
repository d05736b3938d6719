// A second till of the branch. It sells on its own (its own store, register
// tag and receipt numbers), and works the restaurant's floor through the
// hub's relay on the first till: paired from its Settings with the first
// till's address and the code that till shows for a "second till", it keeps
// the hub configuration and its own key where every paired device keeps
// them, and the restaurant screen's calls go to the first till instead of
// this till's store. Which of the two serves the screen is decided here, at
// every call, so pairing and unpairing take effect at once.
import { HubClient } from "../../hub/device/client";
import { type KeyValueStorage, hubConfigKey, readConfig } from "../../hub/device/config";
import { type PairingPlace, pairThisDevice } from "../../hub/device/pair-device";
import { FloorCallError, relayedCall } from "../../hub/device/relayed-call";
import { FloorFailure } from "../../hub/till/floor-failure";
import type { Transport } from "../../hub/device/transport";
import type { Restaurant } from "./restaurant";

/** What the restaurant screen asks of the floor. */
export type FloorStore = Pick<
  Restaurant,
  | "getFloor"
  | "recentTickets"
  | "reprintReceipt"
  | "getOpenTicketForTable"
  | "createTicket"
  | "getTicket"
  | "quoteTicket"
  | "checkViews"
  | "setItemNote"
  | "listChecks"
  | "splitTicket"
  | "transferTable"
  | "fireAll"
  | "reopenTicket"
  | "closeTicket"
  | "voidItem"
  | "voidTicket"
  | "settleTicket"
  | "settleCheck"
  | "addItems"
  | "requestBill"
  | "printBill"
>;

const FLOOR_METHODS: readonly (keyof FloorStore)[] = [
  "getFloor",
  "recentTickets",
  "reprintReceipt",
  "getOpenTicketForTable",
  "createTicket",
  "getTicket",
  "quoteTicket",
  "checkViews",
  "setItemNote",
  "listChecks",
  "splitTicket",
  "transferTable",
  "fireAll",
  "reopenTicket",
  "closeTicket",
  "voidItem",
  "voidTicket",
  "settleTicket",
  "settleCheck",
  "addItems",
  "requestBill",
  "printBill",
];

export const SECOND_TILL_KEY = "vokar_second_till";

/** This till's pairing with the first till, as kept in local storage. */
export interface SecondTillPairing {
  shop: string;
  branch: string;
  // The device id the first till gave this till.
  device: string;
  // The staff member this till's relayed calls act for.
  user: number;
  // The name it was paired under, and the first till's tag.
  name: string;
  tag: string;
  pairedAt: string;
}

export function readSecondTill(storage: KeyValueStorage): SecondTillPairing | null {
  try {
    const value = JSON.parse(storage.getItem(SECOND_TILL_KEY) ?? "null") as Partial<SecondTillPairing> | null;
    if (value === null || typeof value !== "object") return null;
    const { shop, branch, device, user, name, tag, pairedAt } = value;
    if (typeof shop !== "string" || typeof branch !== "string" || typeof device !== "string" || typeof user !== "number" || !Number.isSafeInteger(user)) return null;
    return { shop, branch, device, user, name: typeof name === "string" ? name : "", tag: typeof tag === "string" ? tag : "", pairedAt: typeof pairedAt === "string" ? pairedAt : "" };
  } catch {
    return null;
  }
}

/** Forgets the pairing and the hub configuration it brought. */
export function forgetSecondTill(storage: KeyValueStorage): void {
  const pairing = readSecondTill(storage);
  if (pairing) storage.removeItem(hubConfigKey(pairing.shop, pairing.branch));
  storage.removeItem(SECOND_TILL_KEY);
}

/**
 * The first till's address as typed ("192.168.1.20" or "192.168.1.20:47321")
 * as the pairing step reads a page's place; null when it is no address.
 */
export function hubPlace(typed: string): PairingPlace | null {
  const match = /^\s*(?:https?:\/\/)?([A-Za-z0-9.-]{1,253}|\[[0-9A-Fa-f:.]{2,45}\])(?::(\d{1,5}))?\/?\s*$/.exec(typed);
  if (!match) return null;
  const params = new URLSearchParams();
  if (match[2] !== undefined) {
    const port = Number(match[2]);
    if (port < 1 || port > 65535) return null;
    params.set("hub", String(port));
  }
  return { hostname: match[1], params };
}

export const PAIR_AS_TILL_FAILURES = {
  address: "Type the first till's address as its hub panel shows it, such as 192.168.1.20.",
  kind: "That code is for another kind of device. At the first till, choose \"Second till\" and show a new code.",
  staff: "The first till did not name a staff member for this till. Pair it again with a staff member's number.",
} as const;

/** Pairs this till with the first till's hub as its second till. */
export async function pairAsSecondTill(
  storage: KeyValueStorage,
  transport: Transport,
  address: string,
  code: string,
  now: () => number = Date.now,
): Promise<SecondTillPairing> {
  const place = hubPlace(address);
  if (!place) throw new Error(PAIR_AS_TILL_FAILURES.address);
  const answer = await pairThisDevice(storage, transport, place, { code }, now);
  const refuse = (sentence: string) => {
    storage.removeItem(hubConfigKey(answer.shop, answer.branch));
    return new Error(sentence);
  };
  if (answer.kind !== "till") throw refuse(PAIR_AS_TILL_FAILURES.kind);
  if (answer.user === null || answer.device === null) throw refuse(PAIR_AS_TILL_FAILURES.staff);
  // The address that reached the first till is tried first from now on.
  const port = place.params.get("hub");
  const config = readConfig(storage, hubConfigKey(answer.shop, answer.branch)) ?? answer.config;
  storage.setItem(hubConfigKey(answer.shop, answer.branch), JSON.stringify({ ...config, manualAddress: port ? `${place.hostname}:${port}` : place.hostname }));
  const pairing: SecondTillPairing = {
    shop: answer.shop,
    branch: answer.branch,
    device: answer.device,
    user: answer.user,
    name: answer.name,
    tag: answer.config.tag ?? "",
    pairedAt: new Date(now()).toISOString(),
  };
  storage.setItem(SECOND_TILL_KEY, JSON.stringify(pairing));
  return pairing;
}

/** The sentence the restaurant screen shows while the first till cannot be reached. */
export function unreachableSentence(tag: string): string {
  const till = tag ? `The first till (${tag})` : "The first till";
  return `${till} cannot be reached over the shop network, so the tables cannot be worked here. Counter sales go on on this till.`;
}

const UNREACHABLE = new Set(["no_answer", "till_no_answer", "unreachable", "not_connected"]);

/** The floor as the first till holds it, through the hub's relay. */
export class RelayedFloor implements FloorStore {
  constructor(
    private readonly client: HubClient,
    private readonly pairing: SecondTillPairing,
    // Totals are worked out here with this till's tax mode.
    private readonly local: Pick<Restaurant, "quoteTicket" | "checkViews">,
  ) {}

  private async call<T>(fn: string, args: unknown[]): Promise<T> {
    try {
      return (await relayedCall(this.client, { fn, args, actor: this.pairing.user, tag: this.pairing.tag })) as T;
    } catch (error) {
      if (!(error instanceof FloorCallError)) throw error;
      const message = UNREACHABLE.has(error.code) && fn === "getFloor" ? unreachableSentence(this.pairing.tag) : error.message;
      throw new FloorFailure(error.code, message, error.kind, error.endpoint);
    }
  }

  private notHere(): Promise<never> {
    const till = this.pairing.tag ? `till ${this.pairing.tag}` : "the first till";
    return Promise.reject(new FloorFailure("not_allowed", `This is done at ${till}.`));
  }

  getFloor: FloorStore["getFloor"] = () => this.call("getFloor", []);
  // Tickets closed lately are listed on the first till.
  recentTickets: FloorStore["recentTickets"] = () => Promise.resolve([]);
  reprintReceipt: FloorStore["reprintReceipt"] = (ref) => this.call("reprintReceipt", [ref]);
  getOpenTicketForTable: FloorStore["getOpenTicketForTable"] = (table) => this.call("getOpenTicketForTable", [table]);
  createTicket: FloorStore["createTicket"] = (args = {}) => this.call("createTicket", [args]);
  getTicket: FloorStore["getTicket"] = (cid) => this.call("getTicket", [cid]);
  quoteTicket: FloorStore["quoteTicket"] = (ticket) => this.local.quoteTicket(ticket);
  checkViews: FloorStore["checkViews"] = (ticket) => this.local.checkViews(ticket);
  setItemNote: FloorStore["setItemNote"] = () => this.notHere();
  listChecks: FloorStore["listChecks"] = (cid) => this.call("listChecks", cid === undefined ? [] : [cid]);
  splitTicket: FloorStore["splitTicket"] = (cid, entries) => this.call("splitTicket", [cid, entries]);
  transferTable: FloorStore["transferTable"] = (cid, table) => this.call("transferTable", [cid, table]);
  fireAll: FloorStore["fireAll"] = (cid) => this.call("fireAll", [cid]);
  reopenTicket: FloorStore["reopenTicket"] = () => this.notHere();
  closeTicket: FloorStore["closeTicket"] = (cid) => this.call("closeTicket", [cid]);
  voidItem: FloorStore["voidItem"] = (cid, lineId, reason) => this.call("voidItem", [cid, lineId, reason]);
  voidTicket: FloorStore["voidTicket"] = (cid, reason) => this.call("voidTicket", [cid, reason]);
  settleTicket: FloorStore["settleTicket"] = (cid, tender = {}) => this.call("settleTicket", [cid, tender]);
  settleCheck: FloorStore["settleCheck"] = (cid, checkNo, tender = {}) => this.call("settleCheck", [cid, checkNo, tender]);
  addItems: FloorStore["addItems"] = (cid, items) => this.call("addItems", [cid, items]);
  requestBill: FloorStore["requestBill"] = (cid) => this.call("requestBill", [cid]);
  printBill: FloorStore["printBill"] = (cid) => this.call("printBill", [cid]);
}

/**
 * The floor the restaurant screen works: the first till's through the relay
 * while this till is paired as its second till, else this till's own.
 */
export function tillFloor(local: Restaurant, storage: KeyValueStorage, transport: Transport): FloorStore {
  let relayed: { key: string; floor: RelayedFloor } | null = null;
  const current = (): FloorStore => {
    const pairing = readSecondTill(storage);
    const config = pairing ? readConfig(storage, hubConfigKey(pairing.shop, pairing.branch)) : null;
    if (!pairing || !config) return local;
    const key = `${pairing.device}|${pairing.pairedAt}`;
    if (relayed?.key !== key) {
      const client = new HubClient({ config, deviceId: config.device_id ?? pairing.device, transport });
      relayed = { key, floor: new RelayedFloor(client, pairing, local) };
    }
    return relayed.floor;
  };
  const floor: Partial<Record<keyof FloorStore, unknown>> = {};
  for (const name of FLOOR_METHODS) {
    floor[name] = (...args: unknown[]) => {
      const target = current();
      return (target[name] as (...a: unknown[]) => unknown).apply(target, args);
    };
  }
  return floor as FloorStore;
}
