// One headless host shared by the cases of a test file: between cases its
// database is emptied, which leaves a store as fresh as a new database
// (no rows, no schema version, no lineage, no record of a move).
import { hostOver } from "../src/host/bridge";
import type { NodeHost } from "../src/host/node-host";

export async function emptyDatabase(host: NodeHost): Promise<void> {
  const bridge = hostOver(host);
  const tables = await bridge.invoke("local_store_query", {
    sql: `SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'`,
    params: [],
  });
  await bridge.invoke("local_store_batch", { statements: tables.map((t) => ({ sql: `DELETE FROM "${String(t.name)}"` })) });
}
