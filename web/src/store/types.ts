// The document store's interface, the same for the desktop (SQLite through
// the host) and the browser (IndexedDB).
import type { TableName } from "./schema";

// A stored document: a JSON object with its table's key field.
export type Doc = Record<string, unknown>;

// An indexed value: text or a whole number.
export type IndexValue = string | number;

export interface Filter {
  // An indexed field of the table, or its key field (the default).
  index?: string;
  // Exactly one of the three.
  eq?: IndexValue | null;
  anyOf?: readonly (IndexValue | null)[];
  range?: { gte?: IndexValue; lte?: IndexValue };
  order?: "asc" | "desc";
  limit?: number;
}

export interface LocalStoreReads {
  get<T extends Doc = Doc>(table: TableName, key: string): Promise<T | null>;
  query<T extends Doc = Doc>(table: TableName, filter: Filter): Promise<T[]>;
  count(table: TableName, filter: Filter): Promise<number>;
  // The SHA-256 (64 hex digits) of each stored document's JSON text, by
  // key, for the keys that are there: taken where the documents are kept,
  // without reading them out. Only a store that can (the desktop's SQLite).
  digests?(table: TableName, keys: readonly string[]): Promise<Map<string, string>>;
}

// Reads first, writes after. Writes are collected and sent together when
// the transaction's function has returned.
export interface LocalStoreTransaction extends LocalStoreReads {
  insert(table: TableName, doc: Doc): void;
  put(table: TableName, doc: Doc): void;
  // Sets the given members (a member set to undefined is removed).
  patch(table: TableName, key: string, changes: Doc): void;
  delete(table: TableName, key: string): void;
}

export type StoreKind = "desktop-sqlite" | "mobile-sqlite" | "browser-indexeddb";

export interface LocalStoreInfo {
  kind: StoreKind;
  path: string;
  sizeBytes: number | null;
  schemaVersion: number;
  journalMode: string | null;
  synchronous: string | null;
  persisted: boolean | null;
  sqliteVersion: string | null;
}

// The device that created a database, and how often it was renewed.
export interface Lineage {
  id: string;
  generation: number;
}

export interface LocalStore extends LocalStoreReads {
  transact<R>(fn: (tx: LocalStoreTransaction) => R | Promise<R>): Promise<R>;
  info(): Promise<LocalStoreInfo>;
  lineage(): Promise<Lineage | null>;
}

// The local-storage object that keeps the store's lineage mirror.
export type MirrorStorage = Pick<Storage, "getItem" | "setItem">;
