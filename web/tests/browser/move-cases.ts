// Moving a device's old browser data into the desktop store, run inside
// chromium: the old data sits in the page's real IndexedDB, the desktop
// store talks to the real headless host through the page's bridge
// (window.__VOKAR__, wired to the host by the test). Each case starts with
// a fresh browser profile and a fresh host data directory.
import {
  DEFAULT_DATABASE,
  IndexedDbLocalStore,
  SqliteLocalStore,
  hostDriver,
  oldBrowserDatabase,
  type Doc,
  type LocalStoreTransaction,
  type OldBrowserData,
} from "../../src/store";
import { pageHost } from "../../src/host/bridge";
import { settle } from "./store-cases";

export interface MoveKit {
  // Puts documents into the old browser database.
  seedOld(data: Partial<OldBrowserData>): Promise<void>;
  // Puts raw records {k, rev, doc} into a table of the old browser database.
  seedOldRaw(table: string, records: { k: string; rev: number; doc: string }[]): Promise<void>;
  // A desktop store over the page's host; `fresh` stores move nothing.
  desktop(fresh?: boolean): SqliteLocalStore;
  // Runs SQL on the host directly.
  batch(sql: string, params: (string | number)[]): Promise<void>;
}

export interface MoveCase {
  name: string;
  run(kit: MoveKit): Promise<unknown>;
  expected: unknown;
}

const all = (store: SqliteLocalStore, table: "syncQueue" | "journal" | "counters" | "idMap") => store.query(table, { range: {} });
const ids = (docs: Doc[], field = "id") => docs.map((doc) => doc[field]);
const q = (id: string, status: string): Doc => ({ id, status, seq: Number(id.slice(1)), body: { id } });
const j = (op_id: string, status: string, device_seq: number): Doc => ({ op_id, status, device_seq, type: "fire" });

export function moveKit(): MoveKit {
  return {
    async seedOld(data) {
      const old = new IndexedDbLocalStore({ name: DEFAULT_DATABASE, localStorage: null });
      await old.transact((tx) => {
        for (const [table, docs] of Object.entries(data)) for (const doc of docs) tx.put(table as keyof OldBrowserData, doc);
      });
      old.close();
    },
    async seedOldRaw(table, records) {
      const old = new IndexedDbLocalStore({ name: DEFAULT_DATABASE, localStorage: null });
      await old.info(); // creates the database
      old.close();
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open(DEFAULT_DATABASE);
        open.onerror = () => reject(open.error ?? new Error("open failed"));
        open.onsuccess = () => {
          const tx = open.result.transaction(table, "readwrite");
          for (const record of records) tx.objectStore(table).put(record);
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onabort = () => reject(tx.error ?? new Error("aborted"));
        };
      });
    },
    desktop: (fresh = false) => new SqliteLocalStore(hostDriver(), { localStorage: null, ...(fresh ? { oldDatabase: null } : {}) }),
    async batch(sql, params) {
      await pageHost.invoke("local_store_batch", { statements: [{ sql, params }] });
    },
  };
}

// A store of the new database with content of its own but no move yet.
async function seedNew(kit: MoveKit, write: (tx: LocalStoreTransaction) => void): Promise<void> {
  await kit.desktop(true).transact(write);
  await kit.batch(`DELETE FROM "meta" WHERE k = ?`, ["migration.browserData"]);
}

const NOT_READY = (detail: string) =>
  `Offline storage is not ready: moving this device's unsent data to the new database did not finish (${detail}). ` +
  "Nothing was saved. Restart the app; if this stays, export the unsent data from the Sync screen and contact support.";

export const MOVE_CASES: MoveCase[] = [
  {
    name: "unsent data is copied and verified; the old copy is released once everything is sent",
    async run(kit) {
      await kit.seedOld({
        syncQueue: [q("q1", "pending"), q("q2", "done"), q("q3", "failed"), q("q4", "in_progress")],
        journal: [j("j1", "sent", 1), j("j2", "pending", 2)],
        counters: [{ key: "receipt", value: 41 }, { key: "ticket", value: "12" }],
        idMap: [{ key: "local-1", serverId: 5 }],
      });
      const store = kit.desktop();
      const moved = await store.oldDataMove();
      const copied = {
        queue: ids(await all(store, "syncQueue")),
        queueDoc: await store.get("syncQueue", "q1"),
        journal: ids(await all(store, "journal"), "op_id"),
        counters: await all(store, "counters"),
        idMap: await all(store, "idMap"),
      };
      const record = await store.get("meta", "migration.browserData");
      const early = await store.releaseOldData();
      await store.transact((tx) => {
        for (const id of ["q1", "q3", "q4"]) tx.patch("syncQueue", id, { status: "done" });
        tx.patch("journal", "j2", { status: "sent" });
      });
      const released = await store.releaseOldData();
      const old = await oldBrowserDatabase().read();
      return {
        moved,
        copied,
        record: { state: record?.state, counts: record?.counts },
        early,
        released,
        after: await store.oldDataMove(),
        old: { queue: old.syncQueue.length, journal: old.journal.length, counters: old.counters.length, idMap: old.idMap.length },
        reopened: await kit.desktop().oldDataMove(),
      };
    },
    expected: {
      moved: { state: "verified", error: null },
      copied: {
        queue: ["q1", "q3", "q4"],
        queueDoc: q("q1", "pending"),
        journal: ["j1", "j2"],
        counters: [{ key: "receipt", value: 41 }, { key: "ticket", value: "12" }],
        idMap: [{ key: "local-1", serverId: 5 }],
      },
      record: { state: "verified", counts: { syncQueue: 3, journal: 2, idMap: 1, counters: 2 } },
      early: false,
      released: true,
      after: { state: "released", error: null },
      old: { queue: 0, journal: 0, counters: 2, idMap: 1 },
      reopened: { state: "released", error: null },
    },
  },
  {
    name: "with nothing left to send the move is released at once",
    async run(kit) {
      await kit.seedOld({ syncQueue: [q("q1", "done")], journal: [j("j1", "sent", 1)], counters: [{ key: "c", value: 3 }] });
      const store = kit.desktop();
      const moved = await store.oldDataMove();
      const old = await oldBrowserDatabase().read();
      return {
        moved,
        queue: await all(store, "syncQueue"),
        journal: ids(await all(store, "journal"), "op_id"),
        oldQueue: old.syncQueue.length,
        oldJournal: old.journal.length,
        write: await settle(store.transact((tx) => tx.put("carts", { key: "c1" }))),
      };
    },
    expected: {
      moved: { state: "released", error: null },
      queue: [],
      journal: ["j1"],
      oldQueue: 0,
      oldJournal: 0,
      write: { value: undefined },
    },
  },
  {
    name: "counters are inserted when missing and otherwise raised, never lowered",
    async run(kit) {
      await seedNew(kit, (tx) => {
        tx.put("counters", { key: "a", value: 10 });
        tx.put("counters", { key: "b", value: "5" });
        tx.put("counters", { key: "c", value: 7 });
        tx.put("idMap", { key: "local-1", serverId: 1 });
      });
      await kit.seedOld({
        counters: [
          { key: "a", value: 3 },
          { key: "b", value: 9 },
          { key: "c", value: "7" },
          { key: "d", value: 1 },
        ],
        idMap: [{ key: "local-1", serverId: 2 }, { key: "local-2", serverId: 3 }],
      });
      const store = kit.desktop();
      return { moved: await store.oldDataMove(), counters: await all(store, "counters"), idMap: await all(store, "idMap") };
    },
    expected: {
      moved: { state: "released", error: null },
      counters: [
        { key: "a", value: 10 },
        { key: "b", value: "9" },
        { key: "c", value: 7 },
        { key: "d", value: 1 },
      ],
      idMap: [{ key: "local-1", serverId: 1 }, { key: "local-2", serverId: 3 }],
    },
  },
  {
    name: "a difference found by the check refuses every transaction with the not-ready sentence",
    async run(kit) {
      await seedNew(kit, (tx) => tx.put("syncQueue", q("q1", "done")));
      await kit.seedOld({ syncQueue: [q("q1", "pending"), q("q2", "pending")] });
      const store = kit.desktop();
      const refused = await settle(store.transact((tx) => tx.put("carts", { key: "c1" })));
      const readOnly = await settle(store.transact((tx) => tx.get("carts", "c1")));
      const record = await store.get("meta", "migration.browserData");
      return {
        moved: await store.oldDataMove(),
        refused,
        readOnly: readOnly.error,
        reads: ids(await all(store, "syncQueue")),
        record: { state: record?.state, error: record?.error },
        carts: await store.count("carts", { range: {} }),
        reopened: (await kit.desktop().oldDataMove()).state,
        release: await store.releaseOldData(),
      };
    },
    expected: {
      moved: { state: "failed", error: 'queued write q1 has status "done" in the new database instead of "pending"' },
      refused: {
        error: "LocalStoreNotReadyError",
        message: NOT_READY('queued write q1 has status "done" in the new database instead of "pending"'),
      },
      readOnly: "LocalStoreNotReadyError",
      reads: ["q1", "q2"],
      record: { state: "failed", error: 'queued write q1 has status "done" in the new database instead of "pending"' },
      carts: 0,
      reopened: "failed",
      release: false,
    },
  },
  {
    name: "an old row that cannot be copied leaves the move unfinished and nothing copied",
    async run(kit) {
      await kit.seedOldRaw("syncQueue", [
        { k: "q1", rev: 1, doc: JSON.stringify(q("q1", "pending")) },
        { k: "q9", rev: 1, doc: JSON.stringify({ status: "pending" }) },
      ]);
      const store = kit.desktop();
      return {
        moved: await store.oldDataMove(),
        refused: await settle(store.transact((tx) => tx.put("carts", { key: "c1" }))),
        queue: await all(store, "syncQueue"),
        record: await store.get("meta", "migration.browserData"),
      };
    },
    expected: {
      moved: { state: "unfinished", error: 'syncQueue: a row needs a non-empty string "id"' },
      refused: { error: "LocalStoreNotReadyError", message: NOT_READY('syncQueue: a row needs a non-empty string "id"') },
      queue: [],
      record: null,
    },
  },
];
