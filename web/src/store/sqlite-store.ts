// The document store inside the desktop host: SQLite, reached only through
// the host's three local store commands (a driver). The host runs one
// statement kind check per statement and each batch all-or-nothing; this
// store composes every statement itself, passes every value as a
// parameter, and detects concurrent writers through the row revisions and
// the `_guard` table's check constraint ("guard_failed").
import { type Host, pageHost } from "../host/bridge";
import type { SqlRow, SqlValue, Statement, StoreInfo } from "../host/records";
import { planQuery, planSql, tableOf } from "./documents";
import { DocumentStore, type StoreOptions } from "./document-store";
import { fromHostFailure, notReadySentence } from "./errors";
import { MOVED_TABLES, type MoveOutcome, type OldBrowserDatabase, isReady, moveOldBrowserData, releaseOldBrowserData } from "./migration";
import { oldBrowserDatabase } from "./indexeddb-store";
import { SCHEMA, SCHEMA_VERSION, SCHEMA_VERSION_KEY, type TableDef, type TableName, columnOf } from "./schema";
import type { Engine, Guard, StoredRow, Write } from "./transaction";
import type { Doc, Filter, LocalStoreInfo } from "./types";

// The store's way to the database. Failures are the host's StoreError
// values (or errors carrying them).
export interface LocalStoreDriver {
  open(): Promise<StoreInfo>;
  batch(statements: Statement[]): Promise<void>;
  query(sql: string, params: SqlValue[]): Promise<SqlRow[]>;
}

// The driver over the bridge: local_store_info, local_store_batch and
// local_store_query of the given host (this page's by default).
export function hostDriver(host: Host = pageHost): LocalStoreDriver {
  return {
    open: () => host.invoke("local_store_info"),
    batch: async (statements) => {
      await host.invoke("local_store_batch", { statements });
    },
    query: (sql, params) => host.invoke("local_store_query", { sql, params }),
  };
}

export interface SqliteStoreOptions extends StoreOptions {
  // The browser database whose data this device moves in on opening; the
  // page's old IndexedDB database by default (none outside a browser).
  oldDatabase?: OldBrowserDatabase | null;
}

const SYNCHRONOUS = ["OFF", "NORMAL", "FULL", "EXTRA"];
const DIGEST_KEYS = 500;

// The statements of a table never change: each is built once.
function memoByTable(build: (table: TableDef) => string): (table: TableDef) => string {
  const built = new Map<TableDef, string>();
  return (table) => {
    let sql = built.get(table);
    if (sql === undefined) built.set(table, (sql = build(table)));
    return sql;
  };
}

const insertSql = memoByTable((table) => {
  const columns = ["k", ...table.indexed.map(({ field }) => columnOf(field)), "doc", "rev"];
  const marks = [...columns.slice(0, -1).map(() => "?"), "1"];
  return `INSERT INTO "${table.name}" (${columns.join(", ")}) VALUES (${marks.join(", ")})`;
});

const putSql = memoByTable((table) => {
  const sets = [...table.indexed.map(({ field }) => `${columnOf(field)} = excluded.${columnOf(field)}`), "doc = excluded.doc", "rev = rev + 1"];
  return `${insertSql(table)} ON CONFLICT(k) DO UPDATE SET ${sets.join(", ")}`;
});

const updateSql = memoByTable((table) => {
  const sets = [...table.indexed.map(({ field }) => `${columnOf(field)} = ?`), "doc = ?", "rev = rev + 1"];
  return `UPDATE "${table.name}" SET ${sets.join(", ")} WHERE k = ?`;
});

function guardStatement(guard: Guard): Statement {
  const table = guard.table.name;
  return guard.rev === null
    ? { sql: `INSERT INTO _guard (ok) SELECT 0 WHERE EXISTS (SELECT 1 FROM "${table}" WHERE k = ?)`, params: [guard.key] }
    : {
        sql: `INSERT INTO _guard (ok) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM "${table}" WHERE k = ? AND rev = ?)`,
        params: [guard.key, guard.rev],
      };
}

function writeStatement(write: Write): Statement {
  if (write.kind === "delete") return { sql: `DELETE FROM "${write.table.name}" WHERE k = ?`, params: [write.key] };
  const { key, json, columns } = write.row;
  if (write.kind === "update") return { sql: updateSql(write.table), params: [...columns, json, key] };
  return { sql: write.kind === "insert" ? insertSql(write.table) : putSql(write.table), params: [key, ...columns, json] };
}

function parseDoc(row: SqlRow): Doc {
  return JSON.parse(row.doc as string) as Doc;
}

// The documents of a query's rows. One parse of them all is several times
// faster for a large answer (the whole catalogue at start) than one per
// row. A stored text that is not exactly one JSON value can only make the
// joined text invalid or change the count (an empty one leaves ",,"), and
// then each row is parsed alone, failing as a single row would.
function parseDocs(rows: SqlRow[]): Doc[] {
  if (rows.length < 2) return rows.map(parseDoc);
  try {
    const docs = JSON.parse(`[${rows.map((row) => row.doc as string).join(",")}]`) as Doc[];
    if (docs.length === rows.length) return docs;
  } catch {
    // parsed row by row below
  }
  return rows.map(parseDoc);
}

export class SqliteLocalStore extends DocumentStore {
  private readonly driver: LocalStoreDriver;
  private readonly oldDatabase: OldBrowserDatabase | null;
  private schemaVersion = 0;
  private moved: MoveOutcome = { state: "unfinished", error: null };

  constructor(driver: LocalStoreDriver, options: SqliteStoreOptions = {}) {
    super(options);
    this.driver = driver;
    this.oldDatabase =
      options.oldDatabase !== undefined ? options.oldDatabase : typeof indexedDB === "undefined" ? null : oldBrowserDatabase();
  }

  protected async connect(): Promise<Engine> {
    await this.call(() => this.driver.open());
    const hasMeta = await this.sql(`SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?`, ["meta"]);
    let version = 0;
    if (hasMeta.length > 0) {
      const rows = await this.sql(`SELECT doc FROM "meta" WHERE k = ?`, [SCHEMA_VERSION_KEY]);
      const value = rows.length > 0 ? parseDoc(rows[0]).value : 0;
      version = Number.isSafeInteger(value) ? (value as number) : 0;
    }
    for (let next = version + 1; next <= SCHEMA_VERSION; next++) {
      const statements: Statement[] = SCHEMA[next - 1].map((sql) => ({ sql, params: [] }));
      statements.push({
        sql: `INSERT INTO "meta" (k, doc, rev) VALUES (?, ?, 1) ON CONFLICT(k) DO UPDATE SET doc = excluded.doc, rev = rev + 1`,
        params: [SCHEMA_VERSION_KEY, JSON.stringify({ key: SCHEMA_VERSION_KEY, value: next })],
      });
      await this.call(() => this.driver.batch(statements));
    }
    this.schemaVersion = Math.max(version, SCHEMA_VERSION);
    return this.sqlEngine();
  }

  protected override openingWrites(table: TableName): boolean {
    return super.openingWrites(table) || (MOVED_TABLES as readonly string[]).includes(table);
  }

  protected override async afterOpen(engine: Engine): Promise<void> {
    this.moved = await moveOldBrowserData(engine, this.oldDatabase);
  }

  protected override notReady(): string | null {
    return isReady(this.moved) ? null : notReadySentence(this.moved.error);
  }

  // Where the move of old browser data stands.
  async oldDataMove(): Promise<MoveOutcome> {
    await this.engine();
    return { ...this.moved };
  }

  // Releases the old browser copy once nothing is left to send from the new
  // store; true when it is released.
  releaseOldData(): Promise<boolean> {
    return this.chained(async (engine) => {
      const released = await releaseOldBrowserData(engine, this.oldDatabase);
      if (released) this.moved = { state: "released", error: null };
      return released;
    });
  }

  // The host's sha256() of the stored text, 500 keys a statement.
  async digests(table: TableName, keys: readonly string[]): Promise<Map<string, string>> {
    const def = tableOf(table);
    await this.engine();
    const chunks: string[][] = [];
    for (let i = 0; i < keys.length; i += DIGEST_KEYS) chunks.push(keys.slice(i, i + DIGEST_KEYS));
    const out = new Map<string, string>();
    const answers = await Promise.all(chunks.map((chunk) => this.sql(`SELECT k, sha256(doc) AS d FROM "${def.name}" WHERE k IN (${chunk.map(() => "?").join(", ")})`, chunk)));
    for (const rows of answers) for (const r of rows) if (typeof r.d === "string") out.set(String(r.k), r.d);
    return out;
  }

  async info(): Promise<LocalStoreInfo> {
    await this.engine();
    const info = await this.call(() => this.driver.open());
    return {
      kind: "desktop-sqlite",
      path: info.path,
      sizeBytes: info.sizeBytes,
      schemaVersion: this.schemaVersion,
      journalMode: info.journalMode.toLowerCase(),
      synchronous: SYNCHRONOUS[info.synchronous] ?? String(info.synchronous),
      persisted: null,
      sqliteVersion: info.sqliteVersion,
    };
  }

  private async call<T>(step: () => Promise<T>): Promise<T> {
    try {
      return await step();
    } catch (failure) {
      throw fromHostFailure(failure);
    }
  }

  private sql(sql: string, params: unknown[]): Promise<SqlRow[]> {
    return this.call(() => this.driver.query(sql, params as SqlValue[]));
  }

  private sqlEngine(): Engine {
    return {
      readRow: async (table: TableDef, key: string): Promise<StoredRow | null> => {
        const rows = await this.sql(`SELECT doc, rev FROM "${table.name}" WHERE k = ?`, [key]);
        return rows.length === 0 ? null : { doc: parseDoc(rows[0]), rev: rows[0].rev as number };
      },
      query: async (table: TableName, filter: Filter): Promise<Doc[]> => {
        const plan = planQuery(tableOf(table), filter);
        if (plan.condition.kind === "anyOf" && plan.condition.values.length === 0) return [];
        const { sql, params } = planSql(plan, "docs");
        return parseDocs(await this.sql(sql, params));
      },
      count: async (table: TableName, filter: Filter): Promise<number> => {
        const plan = planQuery(tableOf(table), filter);
        if (plan.condition.kind === "anyOf" && plan.condition.values.length === 0) return 0;
        const { sql, params } = planSql(plan, "count");
        const rows = await this.sql(sql, params);
        return (rows[0]?.n as number | undefined) ?? 0;
      },
      commit: async (guards: Guard[], writes: Write[]): Promise<void> => {
        const statements = [...guards.map(guardStatement), ...writes.map(writeStatement)];
        await this.call(() => this.driver.batch(statements));
      },
    };
  }
}
