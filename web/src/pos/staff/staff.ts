// The till's staff: a name, a role and a 4 to 6 digit PIN kept only as a
// salted PBKDF2-SHA256 hash (600,000 iterations, a 16-byte random salt per
// member; WebCrypto, or @noble/hashes where the page has no crypto.subtle).
// A PIN has at most a million values, so the slow hash and the lock after
// five wrong PINs in a row (a minute) are what keep it from being guessed.
// What each role may do, and the check that asks a manager's PIN once for
// an action above the user's role. Kept in `staff`. No DOM here.
import { pbkdf2Async } from "@noble/hashes/pbkdf2.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { fromBase64, toBase64 } from "../../lib/base64";
import { newId } from "../../lib/ids";
import type { LocalStore } from "../../store";

export type Role = "cashier" | "manager" | "owner";
export const ROLES: readonly Role[] = ["cashier", "manager", "owner"];

export type Action = "discount.overLimit" | "refund" | "void" | "cash.move" | "drawer.open" | "report.z" | "catalogue.change" | "settings.change" | "staff.change";

// The least role that may do each action.
export const LEAST_ROLE: Readonly<Record<Action, Role>> = {
  "discount.overLimit": "manager",
  refund: "manager",
  void: "manager",
  "cash.move": "manager",
  "drawer.open": "manager",
  "report.z": "manager",
  "catalogue.change": "manager",
  "settings.change": "manager",
  "staff.change": "owner",
};

export const ACTION_NAMES: Readonly<Record<Action, string>> = {
  "discount.overLimit": "a discount above the limit",
  refund: "a refund",
  void: "a void",
  "cash.move": "cash in or out",
  "drawer.open": "opening the drawer without a sale",
  "report.z": "closing the Z report",
  "catalogue.change": "changing the catalogue",
  "settings.change": "changing the settings",
  "staff.change": "changing the staff",
};

export const PBKDF2_ITERATIONS = 600_000;
const FIRST_OWNER = "staff.firstOwner";
const MANAGER_PIN_TRIES = "staff.managerPinTries";
export const MAX_FAILURES = 5;
export const LOCK_MS = 60_000;

export interface PinHash {
  alg: "PBKDF2-SHA256";
  iterations: number;
  salt: string;
  hash: string;
}

export interface StaffMember {
  id: string;
  name: string;
  role: Role;
  pin: PinHash;
  failures: number;
  lockedUntil: string | null;
  active: boolean;
  createdAt: string;
  [member: string]: unknown;
}

// Who is doing an action, and the manager who let it through.
export interface Actor {
  cashier: string | null;
  authorisedBy?: string | null;
}

export class StaffRefusal extends Error {}

const rank = (r: Role) => ROLES.indexOf(r);

export function may(role: Role, action: Action): boolean {
  return rank(role) >= rank(LEAST_ROLE[action]);
}

export function validPin(pin: string): boolean {
  return /^\d{4,6}$/.test(pin);
}

async function derive(pin: string, salt: Uint8Array, iterations: number): Promise<Uint8Array> {
  const subtle = globalThis.crypto?.subtle;
  const secret = new TextEncoder().encode(pin);
  if (subtle) {
    const key = await subtle.importKey("raw", secret, "PBKDF2", false, ["deriveBits"]);
    return new Uint8Array(await subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: salt.slice(), iterations }, key, 256));
  }
  return pbkdf2Async(sha256, secret, salt, { c: iterations, dkLen: 32 });
}

export async function hashPin(pin: string, iterations = PBKDF2_ITERATIONS): Promise<PinHash> {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  return { alg: "PBKDF2-SHA256", iterations, salt: toBase64(salt), hash: toBase64(await derive(pin, salt, iterations)) };
}

export async function pinMatches(pin: string, stored: PinHash): Promise<boolean> {
  if (stored.alg !== "PBKDF2-SHA256" || !Number.isSafeInteger(stored.iterations) || stored.iterations < 1) return false;
  const want = fromBase64(stored.hash);
  const salt = fromBase64(stored.salt);
  if (!want || !salt) return false;
  const got = await derive(pin, salt, stored.iterations);
  if (want.length !== got.length) return false;
  let diff = 0;
  for (let i = 0; i < got.length; i++) diff |= got[i] ^ want[i];
  return diff === 0;
}

export function isLocked(m: StaffMember, nowMs: number): boolean {
  return m.lockedUntil !== null && Date.parse(m.lockedUntil) > nowMs;
}

export interface StaffOptions {
  now?: () => number;
  iterations?: number;
}

export class Staff {
  private readonly now: () => number;
  private readonly iterations: number;

  constructor(
    private readonly store: LocalStore,
    options: StaffOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.iterations = options.iterations ?? PBKDF2_ITERATIONS;
  }

  async list(): Promise<StaffMember[]> {
    const all = await this.store.query<StaffMember>("staff", { range: { gte: "" } });
    return all.filter((m) => m.active).sort((a, b) => a.name.localeCompare(b.name));
  }

  // The first start: no one is on the staff yet.
  async isEmpty(): Promise<boolean> {
    return (await this.store.count("staff", { range: { gte: "" } })) === 0;
  }

  // Adds a member. The first member must be the owner; after that only an
  // owner (`by`) adds staff.
  async add(name: string, pin: string, role: Role, by: StaffMember | null): Promise<StaffMember> {
    const clean = name.trim().slice(0, 40);
    if (!clean) throw new StaffRefusal("Enter a name.");
    if (!validPin(pin)) throw new StaffRefusal("A PIN has 4 to 6 digits.");
    const first = await this.isEmpty();
    if (first && role !== "owner") throw new StaffRefusal("The first member of the staff is the owner.");
    if (!first && (!by || !may(by.role, "staff.change"))) throw new StaffRefusal("Only the owner adds staff.");
    if ((await this.list()).some((m) => m.name.toLowerCase() === clean.toLowerCase())) throw new StaffRefusal(`${clean} is on the staff already.`);
    const member: StaffMember = { id: newId(), name: clean, role, pin: await hashPin(pin, this.iterations), failures: 0, lockedUntil: null, active: true, createdAt: new Date(this.now()).toISOString() };
    await this.store.transact(async (tx) => {
      // Two first starts at once: the guarded read of the owner's record
      // lets only one of them through.
      if (first && (await tx.get("meta", FIRST_OWNER))) throw new StaffRefusal("The owner was created meanwhile: sign in.");
      if (first) tx.insert("meta", { key: FIRST_OWNER, id: member.id });
      tx.insert("staff", member);
    });
    return member;
  }

  // Checks a member's PIN; five wrong ones in a row lock them a minute.
  async signIn(id: string, pin: string): Promise<StaffMember> {
    const m = await this.store.get<StaffMember>("staff", id);
    if (!m || !m.active) throw new StaffRefusal("That person is not on the staff of this till.");
    const now = this.now();
    if (isLocked(m, now)) throw new StaffRefusal(`Too many wrong PINs: ${m.name} is locked for a minute.`);
    const ok = validPin(pin) && (await pinMatches(pin, m.pin));
    const failures = ok ? 0 : m.failures + 1;
    const lockedUntil = !ok && failures >= MAX_FAILURES ? new Date(now + LOCK_MS).toISOString() : ok ? null : m.lockedUntil;
    if (failures !== m.failures || lockedUntil !== m.lockedUntil) {
      await this.store.transact((tx) => tx.patch("staff", id, { failures: failures >= MAX_FAILURES ? 0 : failures, lockedUntil }));
    }
    if (!ok) {
      throw new StaffRefusal(failures >= MAX_FAILURES ? `Too many wrong PINs: ${m.name} is locked for a minute.` : `Wrong PIN for ${m.name}.`);
    }
    return { ...m, failures: 0, lockedUntil: null };
  }

  // Lets `user` do `action`: at once when their role allows it, otherwise
  // with the PIN of a manager (or owner), asked for once through
  // `askManagerPin` (null: the cashier gave up).
  async authorise(user: StaffMember | null, action: Action, askManagerPin: (why: string) => Promise<string | null>): Promise<Actor> {
    if (user && may(user.role, action)) return { cashier: user.name, authorisedBy: null };
    const pin = await askManagerPin(`${ACTION_NAMES[action][0].toUpperCase()}${ACTION_NAMES[action].slice(1)} needs a manager's PIN.`);
    if (pin === null) throw new StaffRefusal(`${user?.name ?? "This user"} may not do ${ACTION_NAMES[action]}; no manager's PIN was given.`);
    // Wrong PINs here count too, or the prompt would let anyone try every
    // PIN: five in a row close it for a minute.
    const tries = await this.store.get("meta", MANAGER_PIN_TRIES);
    const failures = typeof tries?.failures === "number" ? tries.failures : 0;
    const lockedUntil = typeof tries?.lockedUntil === "string" ? Date.parse(tries.lockedUntil) : 0;
    const now = this.now();
    if (lockedUntil > now) throw new StaffRefusal("Too many wrong manager's PINs: try again in a minute.");
    const managers = (await this.list()).filter((m) => may(m.role, action));
    for (const m of managers) {
      if (isLocked(m, now)) continue;
      if (validPin(pin) && (await pinMatches(pin, m.pin))) {
        if (failures > 0) await this.store.transact((tx) => tx.put("meta", { key: MANAGER_PIN_TRIES, failures: 0, lockedUntil: null }));
        return { cashier: user?.name ?? null, authorisedBy: m.name };
      }
    }
    const locks = failures + 1 >= MAX_FAILURES;
    await this.store.transact((tx) => tx.put("meta", { key: MANAGER_PIN_TRIES, failures: locks ? 0 : failures + 1, lockedUntil: locks ? new Date(now + LOCK_MS).toISOString() : null }));
    if (locks) throw new StaffRefusal("Too many wrong manager's PINs: try again in a minute.");
    throw new StaffRefusal(`That is not the PIN of a manager who may do ${ACTION_NAMES[action]}.`);
  }
}
