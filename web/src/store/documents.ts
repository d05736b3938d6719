// Checks of documents and query filters, shared by both flavours of the
// store. Pure: no database, no host.
import { isDecimalText } from "../lib/decimal";
import { LocalStoreUsageError, LocalStoreWriteError } from "./errors";
import { type ColumnKind, type TableDef, columnOf, tableDef } from "./schema";
import type { Doc, Filter, IndexValue } from "./types";

// A value as it appears in messages.
export function show(value: unknown): string {
  if (typeof value === "bigint") return `${value}n`;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function tableOf(name: string): TableDef {
  const table = tableDef(name);
  if (!table) throw new LocalStoreUsageError(`unknown table ${name}`);
  return table;
}

function invalid(message: string): LocalStoreWriteError {
  return new LocalStoreWriteError("invalid", message);
}

function isIndexable(value: unknown): boolean {
  return value === undefined || value === null || typeof value === "string" || Number.isSafeInteger(value);
}

function checkFields(table: TableDef, doc: Doc, only?: (field: string) => boolean): void {
  for (const { field } of table.indexed) {
    if (only && !only(field)) continue;
    const value = doc[field];
    if (!isIndexable(value)) {
      throw invalid(`${table.name}.${field} is indexed and must be text or a whole number, got ${show(value)}`);
    }
  }
  for (const field of table.money) {
    if (only && !only(field)) continue;
    const value = doc[field];
    if (value !== undefined && value !== null && !isDecimalText(value)) {
      throw invalid(`${table.name}.${field} must be an exact decimal string (like "12.50"), got ${show(value)}`);
    }
  }
}

function isPlainObject(value: unknown): value is Doc {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A document ready to be written: its key, its JSON text and the values of
// its indexed columns (null when absent), in the table's column order.
export interface CheckedDoc {
  key: string;
  doc: Doc;
  json: string;
  columns: (IndexValue | null)[];
}

function serialise(table: TableDef, doc: Doc): string {
  try {
    const json = JSON.stringify(doc);
    if (typeof json !== "string") throw new TypeError("not a JSON value");
    return json;
  } catch (error) {
    throw invalid(`${table.name}: the row cannot be stored as JSON (${error instanceof Error ? error.message : String(error)})`);
  }
}

function columnsOf(table: TableDef, doc: Doc): (IndexValue | null)[] {
  return table.indexed.map(({ field }) => (doc[field] ?? null) as IndexValue | null);
}

// A whole document for insert and put.
export function checkDocument(table: TableDef, doc: unknown): CheckedDoc {
  if (!isPlainObject(doc)) throw invalid(`${table.name}: a row must be an object`);
  const key = doc[table.key];
  if (typeof key !== "string" || key.length === 0) {
    throw invalid(`${table.name}: a row needs a non-empty string "${table.key}"`);
  }
  checkFields(table, doc);
  return { key, doc, json: serialise(table, doc), columns: columnsOf(table, doc) };
}

// The members a patch sets; the key may be given only unchanged.
export function checkPatchUse(table: TableDef, key: string, changes: unknown): Doc {
  if (!isPlainObject(changes)) throw invalid(`${table.name}: a row must be an object`);
  if (Object.hasOwn(changes, table.key) && changes[table.key] !== key) {
    throw new LocalStoreUsageError(`${table.name}: a patch cannot change the key "${table.key}"`);
  }
  return changes;
}

// `base` with `changes` merged in; only the fields the patch sets are checked.
export function applyPatch(table: TableDef, base: Doc, changes: Doc): CheckedDoc {
  const set = new Set(Object.keys(changes).filter((member) => changes[member] !== undefined));
  checkFields(table, changes, (field) => set.has(field));
  const doc: Doc = { ...base };
  for (const [member, value] of Object.entries(changes)) {
    if (value === undefined) delete doc[member];
    else doc[member] = value;
  }
  return { key: doc[table.key] as string, doc, json: serialise(table, doc), columns: columnsOf(table, doc) };
}

// --- Filters -------------------------------------------------------------------

export type Condition =
  | { kind: "eq"; value: unknown }
  | { kind: "anyOf"; values: readonly unknown[] }
  | { kind: "range"; gte?: unknown; lte?: unknown };

export interface Plan {
  table: TableDef;
  // The filtered column: "k" for the key field.
  column: string;
  // The column's kind; the key column is text.
  kind: ColumnKind;
  // False for the key field (every row has a key).
  indexed: boolean;
  condition: Condition;
  descending: boolean;
  limit: number | null;
}

export function planQuery(table: TableDef, filter: Filter | undefined): Plan {
  const f: Filter = filter ?? {};
  const index = f.index ?? table.key;
  let column = "k";
  let kind: ColumnKind = "text";
  const indexed = index !== table.key;
  if (indexed) {
    const field = table.indexed.find((entry) => entry.field === index);
    if (!field) throw new LocalStoreUsageError(`${table.name} has no index ${show(index)}`);
    column = columnOf(field.field);
    kind = field.kind;
  }
  const given = [f.eq !== undefined, f.anyOf !== undefined, f.range !== undefined].filter(Boolean).length;
  if (given !== 1) throw new LocalStoreUsageError(`${table.name}: use one of eq, anyOf or range in a query`);
  let condition: Condition;
  if (f.eq !== undefined) condition = { kind: "eq", value: f.eq };
  else if (f.anyOf !== undefined) {
    if (!Array.isArray(f.anyOf)) throw new LocalStoreUsageError(`${table.name}: anyOf must be a list of values`);
    condition = { kind: "anyOf", values: f.anyOf };
  } else {
    const range = f.range ?? {};
    if (range === null || typeof range !== "object") throw new LocalStoreUsageError(`${table.name}: range must be an object`);
    condition = { kind: "range", gte: range.gte, lte: range.lte };
  }
  const order = f.order ?? "asc";
  if (order !== "asc" && order !== "desc") throw new LocalStoreUsageError(`${table.name}: order must be "asc" or "desc"`);
  let limit: number | null = null;
  if (f.limit !== undefined) {
    if (!Number.isSafeInteger(f.limit) || f.limit < 0) throw new LocalStoreUsageError(`${table.name}: limit must be a whole number`);
    limit = f.limit;
  }
  return { table, column, kind, indexed, condition, descending: order === "desc", limit };
}

// The SQL of a planned query: SELECT doc (or COUNT(*) AS n) with its
// conditions, order and limit, and its parameters.
export function planSql(plan: Plan, what: "docs" | "count"): { sql: string; params: unknown[] } {
  const { column, condition } = plan;
  const where: string[] = [];
  const params: unknown[] = [];
  if (condition.kind === "eq") {
    where.push(`${column} = ?`);
    params.push(condition.value);
  } else if (condition.kind === "anyOf") {
    where.push(`${column} IN (${condition.values.map(() => "?").join(", ")})`);
    params.push(...condition.values);
  } else {
    if (condition.gte !== undefined) {
      where.push(`${column} >= ?`);
      params.push(condition.gte);
    }
    if (condition.lte !== undefined) {
      where.push(`${column} <= ?`);
      params.push(condition.lte);
    }
  }
  if (plan.indexed) where.push(`${column} IS NOT NULL`);
  const direction = plan.descending ? "DESC" : "ASC";
  const order = column === "k" ? `k ${direction}` : `${column} ${direction}, k ${direction}`;
  const head = what === "docs" ? "SELECT doc" : "SELECT COUNT(*) AS n";
  let sql = `${head} FROM "${plan.table.name}"`;
  if (where.length > 0) sql += ` WHERE ${where.join(" AND ")}`;
  sql += ` ORDER BY ${order}`;
  if (what === "docs" && plan.limit !== null) sql += ` LIMIT ${plan.limit}`;
  return { sql, params };
}
