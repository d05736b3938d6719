// The offline document store: its public interface.
//
//   SqliteLocalStore      inside the desktop host, over hostDriver()
//   IndexedDbLocalStore   in a browser
// Both offer get, query, count, transact and info, and fail with the three
// errors below.
export { SqliteLocalStore, hostDriver, type LocalStoreDriver, type SqliteStoreOptions } from "./sqlite-store";
export { IndexedDbLocalStore, DEFAULT_DATABASE, oldBrowserDatabase, type IndexedDbStoreOptions } from "./indexeddb-store";
export { LocalStoreWriteError, LocalStoreUsageError, LocalStoreNotReadyError, type WriteErrorCode } from "./errors";
export { TABLES, TABLE_NAMES, SCHEMA_VERSION, type TableName } from "./schema";
export type { MoveOutcome, MoveState, OldBrowserData, OldBrowserDatabase } from "./migration";
export type { StoreOptions } from "./document-store";
export type { Doc, Filter, IndexValue, Lineage, LocalStore, LocalStoreInfo, LocalStoreReads, LocalStoreTransaction, MirrorStorage, StoreKind } from "./types";
