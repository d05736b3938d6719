// The offline document store's fixed table set and its SQL layout.
//
// Every table keeps JSON documents under a text key; some fields are copied
// into indexed columns named "x_" + field, so that queries on them need no
// JSON parsing. Money fields are only checked (exact decimal text). The
// layout is versioned: SCHEMA[v] holds the statements that bring a database
// from version v - 1 to v, all written with IF NOT EXISTS. Version 1 is the
// offline selling set; version 2 adds the catalogue (products, categories,
// tax rates) that the point-of-sale screens sell from; version 3 the till's
// record of the calls that floor devices relayed to it; version 4 the sales
// records: the sales search terms, the refund tally of each sale, the
// fiscal journal and the staff.

export type ColumnKind = "text" | "integer";

export interface IndexedField {
  field: string;
  kind: ColumnKind;
}

export interface TableDef {
  name: TableName;
  key: string;
  indexed: readonly IndexedField[];
  money: readonly string[];
}

// The tables of each schema version, in creation order.
export const VERSION_1_TABLES = [
  "syncQueue",
  "journal",
  "counters",
  "idMap",
  "acks",
  "orders",
  "carts",
  "registerSessions",
  "meta",
] as const;
export const VERSION_2_TABLES = ["products", "categories", "taxRates"] as const;
export const VERSION_3_TABLES = ["relayCalls"] as const;
export const VERSION_4_TABLES = ["saleTerms", "saleRefunds", "fiscalLog", "staff"] as const;

export const TABLE_NAMES = [...VERSION_1_TABLES, ...VERSION_2_TABLES, ...VERSION_3_TABLES, ...VERSION_4_TABLES] as const;

export type TableName = (typeof TABLE_NAMES)[number];

const text = (field: string): IndexedField => ({ field, kind: "text" });

export const TABLES: Readonly<Record<TableName, TableDef>> = {
  syncQueue: {
    name: "syncQueue",
    key: "id",
    indexed: [text("status"), { field: "seq", kind: "integer" }, text("sessionRef"), text("shopId"), text("createdAt")],
    money: [],
  },
  journal: {
    name: "journal",
    key: "op_id",
    indexed: [text("status"), text("type"), text("ticket_cid"), text("shopId"), text("createdAt")],
    money: [],
  },
  counters: { name: "counters", key: "key", indexed: [], money: [] },
  idMap: { name: "idMap", key: "key", indexed: [text("shopId")], money: [] },
  acks: { name: "acks", key: "key", indexed: [text("shopId"), text("ackedAt")], money: [] },
  orders: {
    name: "orders",
    key: "clientUuid",
    indexed: [text("shopId"), text("branchId"), text("status"), text("offlineRef"), text("createdAt")],
    money: ["total", "subtotal", "taxTotal", "discountTotal", "paidTotal", "balanceDue"],
  },
  carts: { name: "carts", key: "key", indexed: [text("shopId"), text("kind")], money: [] },
  registerSessions: { name: "registerSessions", key: "key", indexed: [text("shopId")], money: [] },
  meta: { name: "meta", key: "key", indexed: [], money: [] },
  // The catalogue. A product's `price` is decimal text in the shop's
  // currency; a tax rate's `rate` is a percentage as decimal text ("20").
  products: { name: "products", key: "id", indexed: [text("categoryId"), text("barcode")], money: ["price"] },
  categories: { name: "categories", key: "id", indexed: [], money: [] },
  taxRates: { name: "taxRates", key: "id", indexed: [], money: ["rate"] },
  // A write relayed by a floor device, by its call id: run once, answered
  // from here ever after. `at` is when it started, as ISO text.
  relayCalls: { name: "relayCalls", key: "id", indexed: [text("at")], money: [] },
  // Version 4, the sales records.
  // One row per search term of a recorded sale or refund; the key is
  // "{term}\u0001{createdAt}\u0001{clientUuid}" so that a key range finds
  // every sale whose term starts with what was typed, newest last.
  saleTerms: { name: "saleTerms", key: "key", indexed: [], money: [] },
  // What has been refunded of a sale, per line: read and raised in the same
  // transaction that records each refund, so two refunds cannot both pass.
  saleRefunds: { name: "saleRefunds", key: "orderClientUuid", indexed: [], money: [] },
  // The fiscal journal: appended only, one entry per fiscal event, each
  // chained by SHA-256 to the one before it.
  fiscalLog: { name: "fiscalLog", key: "id", indexed: [{ field: "seq", kind: "integer" }, text("type"), text("at")], money: [] },
  // The till's staff: name, role and the PIN's salted PBKDF2 hash.
  staff: { name: "staff", key: "id", indexed: [], money: [] },
};

export function tableDef(name: string): TableDef | undefined {
  return Object.hasOwn(TABLES, name) ? TABLES[name as TableName] : undefined;
}

export function columnOf(field: string): string {
  return `x_${field}`;
}

export function indexName(table: TableName, field: string): string {
  return `ix_${table}_${field}`;
}

// The meta document that holds the schema version.
export const SCHEMA_VERSION_KEY = "schemaVersion";

const SQL_TYPE: Record<ColumnKind, string> = { text: "TEXT", integer: "INTEGER" };

function tableStatements(names: readonly TableName[]): string[] {
  const statements: string[] = [];
  for (const name of names) {
    const table = TABLES[name];
    const columns = [
      "k TEXT PRIMARY KEY NOT NULL",
      ...table.indexed.map(({ field, kind }) => `${columnOf(field)} ${SQL_TYPE[kind]}`),
      "doc TEXT NOT NULL",
      "rev INTEGER NOT NULL DEFAULT 1",
    ];
    statements.push(`CREATE TABLE IF NOT EXISTS "${name}" (${columns.join(", ")})`);
    for (const { field } of table.indexed) {
      statements.push(`CREATE INDEX IF NOT EXISTS "${indexName(name, field)}" ON "${name}" (${columnOf(field)})`);
    }
  }
  return statements;
}

function version1(): string[] {
  return [
    "CREATE TABLE IF NOT EXISTS _guard (ok INTEGER NOT NULL, CONSTRAINT _guard_ok CHECK (ok = 1))",
    ...tableStatements(VERSION_1_TABLES),
  ];
}

// SCHEMA[v - 1] brings a database from version v - 1 to version v.
export const SCHEMA: readonly (readonly string[])[] = [version1(), tableStatements(VERSION_2_TABLES), tableStatements(VERSION_3_TABLES), tableStatements(VERSION_4_TABLES)];
export const SCHEMA_VERSION = SCHEMA.length;
