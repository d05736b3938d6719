// The fiscal journal: every fiscal event of this till (sale, refund, void,
// cash movement, shift open, X and Z report, a settings change that touches
// prices or taxes) appended to `fiscalLog` with its sequence number, time,
// cashier, type and content, and a SHA-256 hash over all of it and the hash
// of the entry before. Entries are only ever inserted. The head (last
// sequence number and hash) is kept in `meta` and read with a guarded get in
// the same transaction that appends, so two appends can never share a
// number. A sale's or refund's entry carries the digest of its order as
// stored, so that a changed order is found by verify().
//
// The fiscal-device seam: one FiscalDevice is told of each entry once the
// entry is stored; a country's signing unit plugs in there.
import { bytesToHex } from "@noble/hashes/utils.js";
import { sha256 } from "@noble/hashes/sha2.js";
import type { LocalStore, LocalStoreReads, LocalStoreTransaction } from "../../store";

export type FiscalType = "sale" | "refund" | "void" | "cash" | "drawer" | "shift.open" | "report.x" | "report.z" | "settings";

export interface JournalEntry {
  id: string;
  register: string;
  seq: number;
  at: string;
  // Who did it; `authorisedBy` names the manager whose PIN let it through.
  cashier: string | null;
  authorisedBy: string | null;
  type: FiscalType;
  content: Record<string, unknown>;
  prev: string;
  hash: string;
  [member: string]: unknown;
}

export interface JournalHead {
  seq: number;
  hash: string;
}

export interface FiscalEvent {
  type: FiscalType;
  cashier: string | null;
  authorisedBy?: string | null;
  content: Record<string, unknown>;
}

// Told of every entry after it is stored. No device is behind it yet.
export interface FiscalDevice {
  record(entry: JournalEntry): Promise<void>;
}

export const noFiscalDevice: FiscalDevice = { record: () => Promise.resolve() };

let device: FiscalDevice = noFiscalDevice;

// The device of this till, set once at start.
export function useFiscalDevice(next: FiscalDevice): void {
  device = next;
}

// Tells the device of stored entries; its failures never undo a sale.
export async function tellDevice(entries: readonly JournalEntry[]): Promise<void> {
  for (const e of entries) await device.record(e).catch(() => {});
}

export const JOURNAL_HEAD = "fiscal.head";
export const GENESIS = "0".repeat(64);

const encoder = new TextEncoder();

// The SHA-256 of a document's JSON as the store keeps it: a document read
// back from the store gives the same text (members keep their order), so
// the digest taken when it was recorded is the digest of it unchanged.
export function digest(value: unknown): string {
  return bytesToHex(sha256(encoder.encode(JSON.stringify(value) ?? "null")));
}

export function entryId(register: string, seq: number): string {
  return `${register}:${String(seq).padStart(10, "0")}`;
}

// The text an entry's hash is taken over: everything in it but the hash
// itself, as a JSON array. The back office is sent this text with the hash
// and checks the chain over the same bytes.
export function hashedText(e: Omit<JournalEntry, "id" | "hash">): string {
  return JSON.stringify([e.register, e.seq, e.at, e.cashier, e.authorisedBy, e.type, e.content, e.prev]);
}

export function entryHash(e: Omit<JournalEntry, "id" | "hash">): string {
  return bytesToHex(sha256(encoder.encode(hashedText(e))));
}

function readHead(doc: Record<string, unknown> | null): JournalHead {
  const seq = doc?.seq;
  const hash = doc?.hash;
  return typeof seq === "number" && Number.isSafeInteger(seq) && seq >= 0 && typeof hash === "string" ? { seq, hash } : { seq: 0, hash: GENESIS };
}

// The journal's reads, to be made in a transaction before its writes.
export async function journalHead(tx: LocalStoreReads): Promise<JournalHead> {
  return readHead(await tx.get("meta", JOURNAL_HEAD));
}

// Writes the next entry after `head` (as read in the same transaction).
export function appendEntry(tx: LocalStoreTransaction, head: JournalHead, register: string, at: string, event: FiscalEvent): JournalEntry {
  const seq = head.seq + 1;
  const body = { register, seq, at, cashier: event.cashier, authorisedBy: event.authorisedBy ?? null, type: event.type, content: event.content, prev: head.hash };
  const entry: JournalEntry = { id: entryId(register, seq), ...body, hash: entryHash(body) };
  tx.insert("fiscalLog", entry);
  tx.put("meta", { key: JOURNAL_HEAD, seq, hash: entry.hash });
  return entry;
}

// The content of a sale's or refund's entry: what it was and the digest of
// the order document as stored.
export function orderContent(order: { clientUuid: string; offlineRef: string; total: string }): Record<string, unknown> {
  return { order: order.clientUuid, receipt: order.offlineRef, total: order.total, digest: digest(order) };
}

// Appends one event in a transaction of its own; tells the device after.
export async function record(store: LocalStore, register: string, event: FiscalEvent, now = () => new Date().toISOString()): Promise<JournalEntry> {
  const entry = await store.transact(async (tx) => appendEntry(tx, await journalHead(tx), register, now(), event));
  await tellDevice([entry]);
  return entry;
}

export type Verdict = { ok: true; entries: number } | { ok: false; entries: number; seq: number; sentence: string };

const PAGE = 5000;
const ORDER_CHUNK = 500;

// The digest of each order of `keys` that is stored: taken by the store
// where it can (the desktop host hashes the stored text), else computed
// here from the documents read.
async function orderDigests(store: LocalStoreReads, keys: string[]): Promise<Map<string, string>> {
  if (store.digests) return store.digests("orders", keys);
  const chunks: string[][] = [];
  for (let i = 0; i < keys.length; i += ORDER_CHUNK) chunks.push(keys.slice(i, i + ORDER_CHUNK));
  const out = new Map<string, string>();
  for (const found of await Promise.all(chunks.map((chunk) => store.query("orders", { anyOf: chunk })))) {
    for (const o of found) out.set(String(o.clientUuid), digest(o));
  }
  return out;
}

// Whether the order `key` as stored has the digest `wanted`. The store's
// digest is of the text it keeps; one that differs is checked again over
// the document as read, which is what the entry's digest was taken of.
async function orderMatches(store: LocalStoreReads, key: string, got: string, wanted: unknown): Promise<boolean> {
  if (got === wanted) return true;
  if (!store.digests) return false;
  const order = await store.get("orders", key);
  return order !== null && digest(order) === wanted;
}

// Recomputes the chain from the first entry and compares each sale's and
// refund's order as stored with the digest its entry keeps. The first
// missing, changed or out-of-chain entry, or changed order, is named.
export async function verify(store: LocalStoreReads): Promise<Verdict> {
  const head = readHead(await store.get("meta", JOURNAL_HEAD));
  // The next page (and its orders' digests) is read while this one is
  // checked.
  const read = async (from: number) => {
    const page = await store.query<JournalEntry>("fiscalLog", { index: "seq", range: { gte: from }, limit: PAGE });
    const wanted = page.flatMap((e) => (typeof e.content?.order === "string" ? [e.content.order] : []));
    return { page, orders: await orderDigests(store, wanted) };
  };
  let prev = GENESIS;
  let expected = 1;
  let next = read(1);
  for (;;) {
    const { page, orders } = await next;
    if (page.length === PAGE) next = read(page[page.length - 1].seq + 1);
    for (const e of page) {
      if (e.seq !== expected) return { ok: false, entries: expected - 1, seq: expected, sentence: `Journal entry ${expected} is missing.` };
      if (e.prev !== prev || entryHash(e) !== e.hash || e.id !== entryId(e.register, e.seq)) {
        return { ok: false, entries: expected - 1, seq: e.seq, sentence: `Journal entry ${e.seq} (${e.type}) was changed after it was written.` };
      }
      const ref = e.content.order;
      if (typeof ref === "string") {
        const got = orders.get(ref);
        const receipt = String(e.content.receipt);
        if (got === undefined) return { ok: false, entries: expected - 1, seq: e.seq, sentence: `Receipt ${receipt} of journal entry ${e.seq} is missing from the sales.` };
        if (!(await orderMatches(store, ref, got, e.content.digest))) return { ok: false, entries: expected - 1, seq: e.seq, sentence: `Receipt ${receipt} was changed after it was recorded (journal entry ${e.seq}).` };
      }
      prev = e.hash;
      expected++;
    }
    if (page.length < PAGE) break;
  }
  const entries = expected - 1;
  if (head.seq > entries) return { ok: false, entries, seq: entries + 1, sentence: `Journal entry ${entries + 1} is missing.` };
  if (head.seq < entries || head.hash !== prev) return { ok: false, entries, seq: head.seq + 1, sentence: `The journal's last entry does not match its record (entry ${head.seq}).` };
  return { ok: true, entries };
}

// The sentence for the cashier.
export function verdictSentence(v: Verdict): string {
  return v.ok ? `The journal is intact: ${v.entries} ${v.entries === 1 ? "entry" : "entries"} checked.` : `The journal is broken: ${v.sentence}`;
}
