// One behaviour table for both flavours of the document store. Each case
// runs against a fresh, empty store and returns a plain JSON outcome; the
// desktop flavour runs it in Node against the real headless host, the
// browser flavour inside chromium (store-page.ts), and the test compares
// the outcome with `expected` (or `byFlavour[flavour]`).
//
// Every refused write is followed by a look at the tables: a refusal must
// leave nothing half-written.
import { type Doc, type LocalStore, type LocalStoreTransaction, type MirrorStorage, SCHEMA_VERSION, type StoreOptions, type TableName } from "../../src/store";

export type Flavour = "sqlite" | "indexeddb";

export interface CaseKit {
  // Another store over the same database (another window, another tab).
  reopen(options?: StoreOptions): LocalStore;
  // The local storage of the case's first store.
  storage: MemoryStorage;
}

export interface StoreCase {
  name: string;
  run(store: LocalStore, kit: CaseKit): Promise<unknown>;
  expected?: unknown;
  byFlavour?: Record<Flavour, unknown>;
}

export class MemoryStorage implements MirrorStorage {
  private readonly items = new Map<string, string>();
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

export interface Settled {
  value?: unknown;
  error?: string;
  code?: string;
  message?: string;
}

// A promise's value, or its error as {error: class name, code, message}.
export async function settle(promise: Promise<unknown>): Promise<Settled> {
  try {
    return { value: await promise };
  } catch (e) {
    const error = e as Error & { code?: string };
    return { error: error.name, ...(error.code ? { code: error.code } : {}), message: error.message };
  }
}

// Runs `fn` as a call that must throw (synchronously or not).
function attempt(fn: () => unknown): Promise<Settled> {
  return settle(
    (async () => {
      await fn();
    })(),
  );
}

const keys = (docs: Doc[], field: string) => docs.map((doc) => doc[field]);

async function everything(store: LocalStore, table: TableName): Promise<Doc[]> {
  return store.query(table, { range: {} });
}

const order = (id: string, extra: Doc = {}): Doc => ({ clientUuid: id, shopId: "s1", status: "open", total: "10.00", ...extra });
const queued = (id: string, seq: number, status = "pending"): Doc => ({ id, seq, status, shopId: "s1", body: { n: seq } });

async function seedQueue(store: LocalStore): Promise<void> {
  await store.transact((tx) => {
    tx.put("syncQueue", queued("q1", 3));
    tx.put("syncQueue", queued("q2", 1, "done"));
    tx.put("syncQueue", queued("q3", 2));
    tx.put("syncQueue", queued("q4", 10, "failed"));
    tx.put("syncQueue", { id: "q5", status: "pending" }); // no seq
    tx.put("syncQueue", { id: "q6", seq: "7", status: "pending" }); // seq as text
  });
}

export const STORE_CASES: StoreCase[] = [
  {
    name: "put and get keep the document as JSON keeps it",
    async run(store) {
      const doc = { clientUuid: "o1", shopId: "s1", total: "12.50", lines: [{ qty: "1.5", name: "Tea" }], at: null, gone: undefined };
      const result = await store.transact((tx) => {
        tx.put("orders", doc);
        return "written";
      });
      return { result, got: await store.get("orders", "o1"), absent: await store.get("orders", "nope") };
    },
    expected: {
      result: "written",
      got: { clientUuid: "o1", shopId: "s1", total: "12.50", lines: [{ qty: "1.5", name: "Tea" }], at: null },
      absent: null,
    },
  },
  {
    name: "queries by key and by index: eq, anyOf, range, order, limit",
    async run(store) {
      await seedQueue(store);
      const ids = async (filter: Parameters<LocalStore["query"]>[1]) => keys(await store.query("syncQueue", filter), "id");
      return {
        byKey: await ids({ eq: "q3" }),
        keyRange: await ids({ range: { gte: "q2", lte: "q4" }, order: "desc" }),
        status: await ids({ index: "status", eq: "pending" }),
        anyOf: await ids({ index: "status", anyOf: ["failed", "done", "failed"] }),
        anyOfEmpty: await ids({ index: "status", anyOf: [] }),
        seqRange: await ids({ index: "seq", range: { gte: 2, lte: 7 } }),
        seqAll: await ids({ index: "seq", range: {}, order: "desc" }),
        seqTextBound: await ids({ index: "seq", range: { gte: "3" } }),
        limited: await ids({ index: "seq", range: {}, limit: 2 }),
        limitZero: await ids({ range: {}, limit: 0 }),
        emptyRange: await ids({ index: "seq", range: { gte: 5, lte: 1 } }),
        eqNull: await ids({ index: "seq", eq: null }),
        counts: [
          await store.count("syncQueue", { index: "status", eq: "pending" }),
          await store.count("syncQueue", { index: "seq", range: {} }),
          await store.count("syncQueue", { index: "status", anyOf: [] }),
          await store.count("syncQueue", { range: {}, limit: 1 }),
        ],
      };
    },
    expected: {
      byKey: ["q3"],
      keyRange: ["q4", "q3", "q2"],
      status: ["q1", "q3", "q5", "q6"],
      anyOf: ["q2", "q4"],
      anyOfEmpty: [],
      seqRange: ["q3", "q1", "q6"],
      seqAll: ["q4", "q6", "q1", "q3", "q2"],
      seqTextBound: ["q1", "q6", "q4"],
      limited: ["q2", "q3"],
      limitZero: [],
      emptyRange: [],
      eqNull: [],
      counts: [4, 5, 0, 6],
    },
  },
  {
    name: "an indexed number in a text field is found by its text",
    async run(store) {
      await store.transact((tx) => tx.put("carts", { key: "c1", shopId: 42, kind: "dine_in" }));
      return {
        asText: keys(await store.query("carts", { index: "shopId", eq: "42" }), "key"),
        asNumber: keys(await store.query("carts", { index: "shopId", eq: 42 }), "key"),
        doc: await store.get("carts", "c1"),
      };
    },
    expected: { asText: ["c1"], asNumber: ["c1"], doc: { key: "c1", shopId: 42, kind: "dine_in" } },
  },
  {
    name: "patch merges, removes members set to undefined, and moves the index",
    async run(store) {
      await store.transact((tx) => tx.put("orders", order("o1", { note: "x", offlineRef: "R1" })));
      await store.transact((tx) => tx.patch("orders", "o1", { status: "paid", note: undefined, paidTotal: "10.00", clientUuid: "o1" }));
      return {
        doc: await store.get("orders", "o1"),
        open: await store.count("orders", { index: "status", eq: "open" }),
        paid: keys(await store.query("orders", { index: "status", eq: "paid" }), "clientUuid"),
      };
    },
    expected: {
      doc: { clientUuid: "o1", shopId: "s1", status: "paid", total: "10.00", offlineRef: "R1", paidTotal: "10.00" },
      open: 0,
      paid: ["o1"],
    },
  },
  {
    name: "patch of a key that does not exist writes nothing; patch after insert in one transaction",
    async run(store) {
      await store.transact((tx) => tx.patch("orders", "ghost", { status: "paid" }));
      await store.transact((tx) => {
        tx.insert("orders", order("o2"));
        tx.patch("orders", "o2", { status: "parked" });
        tx.put("counters", { key: "n", value: 1 });
        tx.delete("counters", "n");
        tx.patch("counters", "n", { value: 2 });
      });
      return {
        ghost: await store.get("orders", "ghost"),
        o2: await store.get("orders", "o2"),
        counters: await everything(store, "counters"),
      };
    },
    expected: { ghost: null, o2: order("o2", { status: "parked" }), counters: [] },
  },
  {
    name: "delete removes the document and its index entries",
    async run(store) {
      await store.transact((tx) => {
        tx.put("idMap", { key: "a", shopId: "s1", serverId: 7 });
        tx.put("idMap", { key: "b", shopId: "s1", serverId: 8 });
      });
      await store.transact((tx) => tx.delete("idMap", "a"));
      await store.transact((tx) => tx.delete("idMap", "never-there"));
      return { left: keys(await store.query("idMap", { index: "shopId", eq: "s1" }), "key"), a: await store.get("idMap", "a") };
    },
    expected: { left: ["b"], a: null },
  },
  {
    name: "document checks refuse the whole transaction with their sentence",
    async run(store) {
      await store.transact((tx) => tx.put("orders", order("kept")));
      const refuse = (table: TableName, doc: unknown) =>
        settle(
          store.transact((tx) => {
            tx.put("orders", order("first-of-batch"));
            tx.put(table, doc as Doc);
          }),
        );
      const refusals = [
        await refuse("orders", "not an object"),
        await refuse("orders", [1, 2]),
        await refuse("orders", { shopId: "s1" }),
        await refuse("orders", { clientUuid: "" }),
        await refuse("orders", { clientUuid: 5 }),
        await refuse("orders", order("o", { total: 12.5 })),
        await refuse("orders", order("o", { paidTotal: "12,50" })),
        await refuse("orders", order("o", { balanceDue: "1e3" })),
        await refuse("orders", order("o", { status: 1.5 })),
        await refuse("orders", order("o", { branchId: true })),
        await refuse("syncQueue", { id: "q", seq: 2 ** 53 }),
        await refuse("orders", order("o", { extra: 10n })),
        await settle(store.transact((tx) => tx.patch("orders", "kept", { total: 3 }))),
      ];
      return { refusals, left: keys(await everything(store, "orders"), "clientUuid"), queue: await everything(store, "syncQueue") };
    },
    expected: {
      refusals: [
        { error: "LocalStoreWriteError", code: "invalid", message: "orders: a row must be an object" },
        { error: "LocalStoreWriteError", code: "invalid", message: "orders: a row must be an object" },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders: a row needs a non-empty string "clientUuid"' },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders: a row needs a non-empty string "clientUuid"' },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders: a row needs a non-empty string "clientUuid"' },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders.total must be an exact decimal string (like "12.50"), got 12.5' },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders.paidTotal must be an exact decimal string (like "12.50"), got "12,50"' },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders.balanceDue must be an exact decimal string (like "12.50"), got "1e3"' },
        { error: "LocalStoreWriteError", code: "invalid", message: "orders.status is indexed and must be text or a whole number, got 1.5" },
        { error: "LocalStoreWriteError", code: "invalid", message: "orders.branchId is indexed and must be text or a whole number, got true" },
        { error: "LocalStoreWriteError", code: "invalid", message: "syncQueue.seq is indexed and must be text or a whole number, got 9007199254740992" },
        { error: "LocalStoreWriteError", code: "invalid", message: "orders: the row cannot be stored as JSON (Do not know how to serialize a BigInt)" },
        { error: "LocalStoreWriteError", code: "invalid", message: 'orders.total must be an exact decimal string (like "12.50"), got 3' },
      ],
      left: ["kept"],
      queue: [],
    },
  },
  {
    name: "usage errors name the mistake and write nothing",
    async run(store) {
      const tx = (fn: (tx: LocalStoreTransaction) => unknown) => settle(store.transact(fn));
      const results = [
        await attempt(() => store.get("tills" as TableName, "x")),
        await attempt(() => store.query("orders", { index: "colour", eq: "red" })),
        await attempt(() => store.query("orders", { eq: "a", anyOf: ["b"] })),
        await attempt(() => store.query("orders", {})),
        await attempt(() => store.count("orders", { range: {}, limit: -1 })),
        await attempt(() => store.query("orders", { range: {}, limit: 1.5 })),
        await tx((t) => t.put("tills" as TableName, { key: "x" })),
        await tx((t) => t.patch("orders", "o1", { clientUuid: "o2" })),
        await tx(async (t) => {
          t.put("orders", order("o1"));
          await t.get("orders", "o1");
        }),
        await tx(async (t) => {
          t.delete("orders", "o1");
          return t.count("orders", { range: {} });
        }),
      ];
      return { results, orders: await everything(store, "orders") };
    },
    expected: {
      results: [
        { error: "LocalStoreUsageError", message: "unknown table tills" },
        { error: "LocalStoreUsageError", message: 'orders has no index "colour"' },
        { error: "LocalStoreUsageError", message: "orders: use one of eq, anyOf or range in a query" },
        { error: "LocalStoreUsageError", message: "orders: use one of eq, anyOf or range in a query" },
        { error: "LocalStoreUsageError", message: "orders: limit must be a whole number" },
        { error: "LocalStoreUsageError", message: "orders: limit must be a whole number" },
        { error: "LocalStoreUsageError", message: "unknown table tills" },
        { error: "LocalStoreUsageError", message: 'orders: a patch cannot change the key "clientUuid"' },
        { error: "LocalStoreUsageError", message: "reads first, writes after: this transaction has already written" },
        { error: "LocalStoreUsageError", message: "reads first, writes after: this transaction has already written" },
      ],
      orders: [],
    },
  },
  {
    name: "query values the database cannot take are refused as invalid",
    async run(store) {
      return [
        await settle(store.query("syncQueue", { index: "seq", eq: 1.5 })),
        await settle(store.query("syncQueue", { index: "status", anyOf: ["a", true as unknown as string] })),
      ];
    },
    expected: [
      { error: "LocalStoreWriteError", code: "invalid", message: "number parameter 1.5 is not an integer: money and quantities are passed as text" },
      { error: "LocalStoreWriteError", code: "invalid", message: "unsupported parameter type: true" },
    ],
  },
  {
    name: "an insert of an existing key fails whole with constraint",
    async run(store) {
      await store.transact((tx) => tx.insert("acks", { key: "a1", shopId: "s1", ackedAt: "t0" }));
      const refused = await settle(
        store.transact((tx) => {
          tx.put("acks", { key: "a2", shopId: "s1" });
          tx.insert("acks", { key: "a1", shopId: "s2" });
        }),
      );
      return { refused: { error: refused.error, code: refused.code }, acks: await everything(store, "acks") };
    },
    expected: {
      refused: { error: "LocalStoreWriteError", code: "constraint" },
      acks: [{ key: "a1", shopId: "s1", ackedAt: "t0" }],
    },
  },
  {
    name: "a failing transaction function writes nothing and its error comes back",
    async run(store) {
      const failed = await settle(
        store.transact((tx) => {
          tx.put("carts", { key: "c1" });
          throw new RangeError("the cart was empty");
        }),
      );
      const late = await settle(
        (async () => {
          let kept: LocalStoreTransaction | undefined;
          await store.transact((tx) => {
            kept = tx;
          });
          kept!.put("carts", { key: "late" });
        })(),
      );
      return { failed, late, carts: await everything(store, "carts") };
    },
    expected: {
      failed: { error: "RangeError", message: "the cart was empty" },
      late: { error: "LocalStoreUsageError", message: "this transaction has already ended" },
      carts: [],
    },
  },
  {
    name: "transactions of one store run one after another",
    async run(store) {
      const bump = () =>
        store.transact(async (tx) => {
          const doc = await tx.get("counters", "n");
          await new Promise((resolve) => setTimeout(resolve, 5));
          tx.put("counters", { key: "n", value: ((doc?.value as number | undefined) ?? 0) + 1 });
        });
      await Promise.all(Array.from({ length: 8 }, bump));
      return await store.get("counters", "n");
    },
    expected: { key: "n", value: 8 },
  },
  {
    name: "a row changed by another writer after the read makes the attempt run again",
    async run(store, kit) {
      const other = kit.reopen();
      await store.transact((tx) => tx.put("counters", { key: "n", value: 1 }));
      const seen: unknown[] = [];
      const result = await store.transact(async (tx) => {
        const doc = await tx.get("counters", "n");
        seen.push(doc?.value);
        if (seen.length === 1) await other.transact((t) => t.put("counters", { key: "n", value: 10 }));
        tx.put("counters", { key: "n", value: (doc!.value as number) + 1 });
        return seen.length;
      });
      return { seen, result, now: await store.get("counters", "n") };
    },
    expected: { seen: [1, 10], result: 2, now: { key: "n", value: 11 } },
  },
  {
    name: "a read of an absent key that loses an insert race sees the row on retry",
    async run(store, kit) {
      const other = kit.reopen();
      const attempts: string[] = [];
      const result = await store.transact(async (tx) => {
        const doc = await tx.get("idMap", "local-1");
        if (doc) {
          attempts.push(`seen ${String(doc.serverId)}`);
          return doc.serverId;
        }
        attempts.push("absent");
        if (attempts.length === 1) await other.transact((t) => t.insert("idMap", { key: "local-1", serverId: 77 }));
        tx.insert("idMap", { key: "local-1", serverId: 99 });
        return 99;
      });
      return { attempts, result, row: await store.get("idMap", "local-1") };
    },
    expected: { attempts: ["absent", "seen 77"], result: 77, row: { key: "local-1", serverId: 77 } },
  },
  {
    name: "a transaction that loses every race fails after 12 attempts",
    async run(store, kit) {
      const other = kit.reopen();
      await store.transact((tx) => tx.put("counters", { key: "n", value: 0 }));
      let attempts = 0;
      const outcome = await settle(
        store.transact(async (tx) => {
          attempts++;
          const doc = await tx.get("counters", "n");
          await other.transact((t) => t.put("counters", { key: "n", value: attempts * 100 }));
          tx.put("counters", { key: "n", value: (doc!.value as number) + 1 });
        }),
      );
      return { attempts, code: outcome.code, now: await store.get("counters", "n") };
    },
    expected: { attempts: 12, code: "guard_failed", now: { key: "n", value: 1200 } },
  },
  {
    name: "the lineage is born once and renewed when the mirror names another database",
    async run(store, kit) {
      const born = await store.lineage();
      const mirror = kit.storage.getItem("vokarpos_store_lineage");
      const again = kit.reopen({ localStorage: kit.storage, deviceId: "till-2" });
      const kept = await again.lineage();
      const foreign = new MemoryStorage();
      foreign.setItem("vokarpos_store_lineage", JSON.stringify({ id: "other-device", generation: 4 }));
      const renewed = await kit.reopen({ localStorage: foreign, deviceId: "till-3" }).lineage();
      const lost = new MemoryStorage();
      lost.setItem("vokarpos_store_lineage", "not json");
      return { born, mirror, kept, renewed, foreignMirror: foreign.getItem("vokarpos_store_lineage"), badMirror: await kit.reopen({ localStorage: lost }).lineage() };
    },
    expected: {
      born: { id: "till-1", generation: 0 },
      mirror: JSON.stringify({ id: "till-1", generation: 0 }),
      kept: { id: "till-1", generation: 0 },
      renewed: { id: "till-3", generation: 5 },
      foreignMirror: JSON.stringify({ id: "till-3", generation: 5 }),
      badMirror: { id: "till-3", generation: 5 },
    },
  },
  {
    name: "info describes the store",
    async run(store) {
      const info = await store.info();
      return { ...info, path: typeof info.path, sizeBytes: typeof info.sizeBytes, sqliteVersion: typeof info.sqliteVersion };
    },
    byFlavour: {
      sqlite: {
        kind: "desktop-sqlite",
        path: "string",
        sizeBytes: "number",
        schemaVersion: SCHEMA_VERSION,
        journalMode: "wal",
        synchronous: "FULL",
        persisted: null,
        sqliteVersion: "string",
      },
      indexeddb: {
        kind: "browser-indexeddb",
        path: "string",
        sizeBytes: "number",
        schemaVersion: SCHEMA_VERSION,
        journalMode: null,
        synchronous: null,
        persisted: false,
        sqliteVersion: "object",
      },
    },
  },
];
