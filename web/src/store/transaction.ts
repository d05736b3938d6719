// Optimistic transactions, the same for both flavours of the store.
//
// One attempt runs the caller's function against a fresh transaction
// object. Reads come first; every `get` records the row's revision (or that
// it was absent). Writes are only collected. When the function has
// returned, the writes are resolved (patches merged, documents checked) and
// handed to the engine together with one guard per recorded row; the
// engine applies all or nothing and fails with "guard_failed" when a
// guarded row changed since it was read. Such an attempt is run again, up
// to 12 attempts in all, after a short random wait.
import { randomBelow } from "../lib/ids";
import { delay } from "../lib/time";
import { type CheckedDoc, applyPatch, checkDocument, checkPatchUse, tableOf } from "./documents";
import { LocalStoreUsageError, isGuardFailure } from "./errors";
import type { TableDef, TableName } from "./schema";
import type { Doc, Filter, LocalStoreReads, LocalStoreTransaction } from "./types";

export interface StoredRow {
  doc: Doc;
  rev: number;
}

// A row as a get saw it: its revision, or null when it was absent.
export interface Guard {
  table: TableDef;
  key: string;
  rev: number | null;
}

export type Write =
  | { kind: "insert" | "put" | "update"; table: TableDef; row: CheckedDoc }
  | { kind: "delete"; table: TableDef; key: string };

// What a flavour of the store provides.
export interface Engine {
  readRow(table: TableDef, key: string): Promise<StoredRow | null>;
  query(table: TableName, filter: Filter): Promise<Doc[]>;
  count(table: TableName, filter: Filter): Promise<number>;
  // Applies the writes if every guard holds, all or nothing.
  commit(guards: Guard[], writes: Write[]): Promise<void>;
}

export const MAX_ATTEMPTS = 12;

type Collected =
  | { kind: "insert" | "put"; table: TableDef; doc: unknown }
  | { kind: "patch"; table: TableDef; key: string; changes: Doc }
  | { kind: "delete"; table: TableDef; key: string };

const slot = (table: TableDef, key: string) => `${table.name}\u0000${key}`;

class Attempt {
  private readonly seen = new Map<string, { guard: Guard; doc: Doc | null }>();
  private readonly collected: Collected[] = [];
  private ended = false;

  constructor(private readonly engine: Engine) {}

  readonly api: LocalStoreTransaction = {
    get: async <T extends Doc = Doc>(table: TableName, key: string): Promise<T | null> => {
      const def = this.beforeRead(table);
      const row = await this.engine.readRow(def, key);
      this.record(def, key, row);
      return row === null ? null : (structuredClone(row.doc) as T);
    },
    query: async <T extends Doc = Doc>(table: TableName, filter: Filter): Promise<T[]> => {
      this.beforeRead(table);
      return (await this.engine.query(table, filter)) as T[];
    },
    count: async (table: TableName, filter: Filter): Promise<number> => {
      this.beforeRead(table);
      return this.engine.count(table, filter);
    },
    insert: (table: TableName, doc: Doc): void => {
      this.collected.push({ kind: "insert", table: this.beforeWrite(table), doc });
    },
    put: (table: TableName, doc: Doc): void => {
      this.collected.push({ kind: "put", table: this.beforeWrite(table), doc });
    },
    patch: (table: TableName, key: string, changes: Doc): void => {
      const def = this.beforeWrite(table);
      this.collected.push({ kind: "patch", table: def, key, changes: checkPatchUse(def, key, changes) });
    },
    delete: (table: TableName, key: string): void => {
      this.collected.push({ kind: "delete", table: this.beforeWrite(table), key });
    },
  };

  async run<R>(fn: (tx: LocalStoreTransaction) => R | Promise<R>): Promise<R> {
    let result: R;
    try {
      result = await fn(this.api);
    } finally {
      this.ended = true;
    }
    if (this.collected.length === 0) return result;
    const writes = await this.resolve();
    const guards = [...this.seen.values()].map((entry) => entry.guard);
    await this.engine.commit(guards, writes);
    return result;
  }

  private beforeRead(table: TableName): TableDef {
    this.checkOpen();
    const def = tableOf(table);
    if (this.collected.length > 0) {
      throw new LocalStoreUsageError("reads first, writes after: this transaction has already written");
    }
    return def;
  }

  private beforeWrite(table: TableName): TableDef {
    this.checkOpen();
    return tableOf(table);
  }

  private checkOpen(): void {
    if (this.ended) throw new LocalStoreUsageError("this transaction has already ended");
  }

  private record(table: TableDef, key: string, row: StoredRow | null): void {
    const id = slot(table, key);
    if (this.seen.has(id)) return; // the first read is the one the guard protects
    // The engine hands out a fresh document on every read; callers get copies.
    this.seen.set(id, { guard: { table, key, rev: row?.rev ?? null }, doc: row?.doc ?? null });
  }

  // The collected writes in order, with patches merged into the document as
  // last written here, else as read, else as read now.
  private async resolve(): Promise<Write[]> {
    const latest = new Map<string, Doc | null>();
    const writes: Write[] = [];
    for (const write of this.collected) {
      if (write.kind === "insert" || write.kind === "put") {
        const row = checkDocument(write.table, write.doc);
        latest.set(slot(write.table, row.key), row.doc);
        writes.push({ kind: write.kind, table: write.table, row });
      } else if (write.kind === "delete") {
        latest.set(slot(write.table, write.key), null);
        writes.push(write);
      } else if (write.kind === "patch") {
        const id = slot(write.table, write.key);
        let base: Doc | null;
        if (latest.has(id)) base = latest.get(id)!;
        else {
          if (!this.seen.has(id)) this.record(write.table, write.key, await this.engine.readRow(write.table, write.key));
          base = this.seen.get(id)!.doc;
        }
        if (base === null) continue; // nothing to patch
        const row = applyPatch(write.table, base, write.changes);
        latest.set(id, row.doc);
        writes.push({ kind: "update", table: write.table, row });
      }
    }
    return writes;
  }
}

// Runs attempts until one commits, retrying "guard_failed" (see above).
export async function runTransaction<R>(engine: Engine, fn: (tx: LocalStoreTransaction) => R | Promise<R>): Promise<R> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await new Attempt(engine).run(fn);
    } catch (error) {
      if (!isGuardFailure(error) || attempt >= MAX_ATTEMPTS) throw error;
      await delay(randomBelow(4 * attempt));
    }
  }
}

// Reads outside a transaction.
export function engineReads(engine: Engine): LocalStoreReads {
  return {
    get: async <T extends Doc = Doc>(table: TableName, key: string) => {
      const row = await engine.readRow(tableOf(table), key);
      return row === null ? null : (row.doc as T);
    },
    query: <T extends Doc = Doc>(table: TableName, filter: Filter) => engine.query(table, filter) as Promise<T[]>,
    count: (table: TableName, filter: Filter) => engine.count(table, filter),
  };
}
