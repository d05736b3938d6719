// The document store in a browser (kitchen screens, waiters' devices, the
// interface outside the desktop host): IndexedDB, with the same interface,
// the same optimistic transactions and the same errors as the desktop
// store.
//
// Each table is an object store of records {k, rev, doc, x_<field>...}:
// the key, the revision, the document as JSON text (so what comes back is
// exactly what JSON keeps, as on the desktop) and the indexed fields. An
// indexed value is converted the way SQLite's column affinity converts it
// (a number in a text field is kept as text, and so on), so that queries
// find the same documents in both flavours. A commit is one read-write
// transaction that first checks the guards (the revisions the reads saw).
import { show, planQuery, tableOf, type Plan } from "./documents";
import { DocumentStore, type StoreOptions } from "./document-store";
import { GUARD_FAILED_MESSAGE, LocalStoreWriteError, fromBrowserFailure } from "./errors";
import { MOVED_TABLES, type OldBrowserData, type OldBrowserDatabase } from "./migration";
import { type ColumnKind, SCHEMA_VERSION, TABLE_NAMES, type TableDef, type TableName, columnOf, indexName } from "./schema";
import type { Engine, Guard, StoredRow, Write } from "./transaction";
import type { Doc, Filter, LocalStoreInfo } from "./types";

export const DEFAULT_DATABASE = "vokarpos-offline";

interface StoredRecord {
  k: string;
  rev: number;
  doc: string;
  [column: string]: unknown;
}

export interface IndexedDbStoreOptions extends StoreOptions {
  // The database name; DEFAULT_DATABASE by default.
  name?: string;
  // The IndexedDB factory; the page's by default.
  factory?: IDBFactory;
}

function done<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new DOMException("request failed", "UnknownError"));
  });
}

function pageFactory(): IDBFactory {
  if (typeof indexedDB === "undefined") throw new LocalStoreWriteError("io", "IndexedDB is not available here");
  return indexedDB;
}

// --- Values as SQLite's column affinity would keep them ----------------------------

const NUMERIC_TEXT = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?\s*$/;

function columnValue(kind: ColumnKind, value: unknown): string | number | undefined {
  if (value === null || value === undefined) return undefined;
  if (kind === "text") return typeof value === "number" ? String(value) : (value as string);
  if (typeof value === "string" && NUMERIC_TEXT.test(value)) return Number(value);
  return value as string | number;
}

// The host refuses these parameters; so does this store, in the same words.
function parameterProblem(value: unknown): string | null {
  if (value === null || value === undefined || typeof value === "string") return null;
  if (typeof value === "number") {
    return Number.isInteger(value) && Math.abs(value) < 2 ** 63
      ? null
      : `number parameter ${String(value)} is not an integer: money and quantities are passed as text`;
  }
  return `unsupported parameter type: ${show(value)}`;
}

function checkParameters(values: readonly unknown[]): void {
  for (const value of values) {
    const problem = parameterProblem(value);
    if (problem) throw new LocalStoreWriteError("invalid", problem);
  }
}

function toRecord(table: TableDef, key: string, doc: Doc, json: string, rev: number): StoredRecord {
  const record: StoredRecord = { k: key, rev, doc: json };
  for (const { field, kind } of table.indexed) {
    const value = columnValue(kind, doc[field]);
    if (value !== undefined) record[columnOf(field)] = value;
  }
  return record;
}

// The key ranges a planned query reads, in the order of its results; null
// bounds and values match nothing (as "= NULL" in SQL).
function rangesOf(plan: Plan, factory: IDBFactory): (IDBKeyRange | undefined)[] {
  const convert = (value: unknown) => columnValue(plan.kind, value);
  const { condition } = plan;
  if (condition.kind === "eq") {
    checkParameters([condition.value]);
    const value = convert(condition.value);
    return value === undefined ? [] : [IDBKeyRange.only(value)];
  }
  if (condition.kind === "anyOf") {
    checkParameters(condition.values);
    const values: (string | number)[] = [];
    for (const value of condition.values.map(convert)) {
      if (value !== undefined && !values.some((v) => factory.cmp(v, value) === 0)) values.push(value);
    }
    values.sort((a, b) => factory.cmp(a, b) * (plan.descending ? -1 : 1));
    return values.map((value) => IDBKeyRange.only(value));
  }
  checkParameters([condition.gte, condition.lte]);
  if (condition.gte === null || condition.lte === null) return [];
  const gte = convert(condition.gte);
  const lte = convert(condition.lte);
  if (gte !== undefined && lte !== undefined) {
    return factory.cmp(gte, lte) > 0 ? [] : [IDBKeyRange.bound(gte, lte)];
  }
  if (gte !== undefined) return [IDBKeyRange.lowerBound(gte)];
  if (lte !== undefined) return [IDBKeyRange.upperBound(lte)];
  return [undefined];
}

function openDatabase(factory: IDBFactory, name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(name, SCHEMA_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      const upgrade = request.transaction!;
      for (const tableName of TABLE_NAMES) {
        const table = tableOf(tableName);
        const store = db.objectStoreNames.contains(tableName)
          ? upgrade.objectStore(tableName)
          : db.createObjectStore(tableName, { keyPath: "k" });
        for (const { field } of table.indexed) {
          const index = indexName(tableName, field);
          if (!store.indexNames.contains(index)) store.createIndex(index, columnOf(field));
        }
      }
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another page upgrading the database: let it; this one fails "busy".
      db.onversionchange = () => db.close();
      resolve(db);
    };
    request.onerror = () => reject(fromBrowserFailure(request.error));
    request.onblocked = () => {}; // waits until older connections close
  });
}

export class IndexedDbLocalStore extends DocumentStore {
  private readonly name: string;
  private readonly factoryOption: IDBFactory | undefined;
  private db: IDBDatabase | null = null;

  constructor(options: IndexedDbStoreOptions = {}) {
    super(options);
    this.name = options.name ?? DEFAULT_DATABASE;
    this.factoryOption = options.factory;
  }

  private get factory(): IDBFactory {
    return this.factoryOption ?? pageFactory();
  }

  protected async connect(): Promise<Engine> {
    this.db = await openDatabase(this.factory, this.name);
    return this.idbEngine(this.db);
  }

  async info(): Promise<LocalStoreInfo> {
    await this.engine();
    const storage = typeof navigator === "undefined" ? undefined : navigator.storage;
    let sizeBytes: number | null = null;
    let persisted: boolean | null = null;
    try {
      sizeBytes = (await storage?.estimate())?.usage ?? null;
      persisted = storage?.persisted ? await storage.persisted() : null;
    } catch {
      // not offered here
    }
    return {
      kind: "browser-indexeddb",
      path: this.name,
      sizeBytes,
      schemaVersion: this.db!.version,
      journalMode: null,
      synchronous: null,
      persisted,
      sqliteVersion: null,
    };
  }

  // Closes the connection; the next use opens it again.
  close(): void {
    this.db?.close();
  }

  private idbEngine(db: IDBDatabase): Engine {
    const factory = this.factory;
    const read = async <T>(tables: TableName[], step: (tx: IDBTransaction) => Promise<T>): Promise<T> => {
      try {
        return await step(db.transaction(tables, "readonly"));
      } catch (error) {
        throw fromBrowserFailure(error);
      }
    };
    const collect = async (table: TableName, filter: Filter, counting: boolean): Promise<{ docs: Doc[]; count: number }> => {
      const plan = planQuery(tableOf(table), filter);
      const ranges = rangesOf(plan, factory);
      return read([table], async (tx) => {
        const store = tx.objectStore(table);
        const source: IDBObjectStore | IDBIndex = plan.indexed ? store.index(indexName(table, plan.column.slice(2))) : store;
        if (counting) {
          let count = 0;
          for (const range of ranges) count += await done(source.count(range));
          return { docs: [], count };
        }
        const docs: Doc[] = [];
        const limit = plan.limit ?? Infinity;
        for (const range of ranges) {
          if (docs.length >= limit) break;
          await new Promise<void>((resolve, reject) => {
            const cursor = source.openCursor(range, plan.descending ? "prev" : "next");
            cursor.onerror = () => reject(cursor.error ?? new DOMException("cursor failed", "UnknownError"));
            cursor.onsuccess = () => {
              const at = cursor.result;
              if (!at || docs.length >= limit) return resolve();
              docs.push(JSON.parse((at.value as StoredRecord).doc) as Doc);
              at.continue();
            };
          });
        }
        return { docs, count: docs.length };
      });
    };

    return {
      readRow: (table: TableDef, key: string): Promise<StoredRow | null> => {
        checkParameters([key]);
        return read([table.name], async (tx) => {
          const record = (await done(tx.objectStore(table.name).get(String(key)))) as StoredRecord | undefined;
          return record ? { doc: JSON.parse(record.doc) as Doc, rev: record.rev } : null;
        });
      },
      query: async (table, filter) => (await collect(table, filter, false)).docs,
      count: async (table, filter) => (await collect(table, filter, true)).count,
      commit: (guards: Guard[], writes: Write[]) => commit(db, guards, writes),
    };
  }
}

function commit(db: IDBDatabase, guards: Guard[], writes: Write[]): Promise<void> {
  const tables = [...new Set([...guards.map((g) => g.table.name), ...writes.map((w) => w.table.name)])];
  return new Promise<void>((resolve, reject) => {
    let failure: LocalStoreWriteError | null = null;
    let tx: IDBTransaction;
    try {
      tx = db.transaction(tables, "readwrite", { durability: "strict" });
    } catch (error) {
      reject(fromBrowserFailure(error));
      return;
    }
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(failure ?? fromBrowserFailure(tx.error ?? new DOMException("aborted", "AbortError")));
    const fail = (error: LocalStoreWriteError) => {
      failure ??= error;
      try {
        tx.abort();
      } catch {
        // already finished
      }
    };
    const steps = async () => {
      for (const guard of guards) {
        const record = (await done(tx.objectStore(guard.table.name).get(guard.key))) as StoredRecord | undefined;
        const holds = guard.rev === null ? record === undefined : record !== undefined && record.rev === guard.rev;
        if (!holds) return fail(new LocalStoreWriteError("guard_failed", GUARD_FAILED_MESSAGE));
      }
      for (const write of writes) {
        const store = tx.objectStore(write.table.name);
        if (write.kind === "delete") {
          await done(store.delete(write.key));
          continue;
        }
        const { key, doc, json } = write.row;
        if (write.kind === "insert") {
          try {
            await done(store.add(toRecord(write.table, key, doc, json, 1)));
          } catch (error) {
            const named = error instanceof DOMException && error.name === "ConstraintError";
            return fail(named ? new LocalStoreWriteError("constraint", `UNIQUE constraint failed: ${write.table.name}.k`) : fromBrowserFailure(error));
          }
          continue;
        }
        const existing = (await done(store.get(key))) as StoredRecord | undefined;
        if (write.kind === "update" && !existing) continue;
        await done(store.put(toRecord(write.table, key, doc, json, existing ? existing.rev + 1 : 1)));
      }
    };
    steps().catch((error: unknown) => fail(fromBrowserFailure(error)));
  });
}

// --- The old browser database --------------------------------------------------------

// Opens a database only if it exists (an open that would create it is
// undone).
function openExisting(factory: IDBFactory, name: string): Promise<IDBDatabase | null> {
  return new Promise((resolve, reject) => {
    let created = false;
    const request = factory.open(name);
    request.onupgradeneeded = (event) => {
      if (event.oldVersion === 0) {
        created = true;
        request.transaction!.abort();
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = (event) => {
      if (created) {
        event.preventDefault();
        resolve(null);
      } else reject(request.error ?? new DOMException("open failed", "UnknownError"));
    };
  });
}


// The browser database of this device as the desktop store's source of old
// data: all rows of the moved tables; clearing empties its queue and
// journal.
export function oldBrowserDatabase(name: string = DEFAULT_DATABASE, factory?: IDBFactory): OldBrowserDatabase {
  const use = async <T>(empty: T, step: (db: IDBDatabase) => Promise<T>): Promise<T> => {
    const db = await openExisting(factory ?? pageFactory(), name);
    if (!db) return empty;
    try {
      return await step(db);
    } finally {
      db.close();
    }
  };
  return {
    read: () =>
      use<OldBrowserData>({ syncQueue: [], journal: [], counters: [], idMap: [] }, async (db) => {
        const present = MOVED_TABLES.filter((table) => db.objectStoreNames.contains(table));
        const data: OldBrowserData = { syncQueue: [], journal: [], counters: [], idMap: [] };
        if (present.length === 0) return data;
        const tx = db.transaction(present, "readonly");
        for (const table of present) {
          const records = (await done(tx.objectStore(table).getAll())) as StoredRecord[];
          data[table] = records.map((record) => JSON.parse(record.doc) as Doc);
        }
        return data;
      }),
    clear: () =>
      use<void>(undefined, async (db) => {
        const present = (["syncQueue", "journal"] as const).filter((table) => db.objectStoreNames.contains(table));
        if (present.length === 0) return;
        const tx = db.transaction(present, "readwrite", { durability: "strict" });
        for (const table of present) tx.objectStore(table).clear();
        await new Promise<void>((resolve, reject) => {
          tx.oncomplete = () => resolve();
          tx.onabort = () => reject(tx.error ?? new DOMException("aborted", "AbortError"));
        });
      }),
  };
}
