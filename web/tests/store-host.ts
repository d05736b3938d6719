// Headless hosts for tests of the store and of what is built on it.
import { afterEach } from "vitest";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { MemoryStorage } from "./browser/store-cases";

// A till's stores for the cases of a test file, each over a headless host
// of its own (a new database); the hosts close after each case.
export function tillStores(): () => SqliteLocalStore {
  const hosts: NodeHost[] = [];
  afterEach(async () => {
    for (const host of hosts.splice(0)) await host.close();
  });
  return () => {
    const host = new NodeHost();
    hosts.push(host);
    return new SqliteLocalStore(hostDriver(hostOver(host)), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
  };
}

// One headless host shared by the cases of a test file: between cases its
// database is emptied, which leaves a store as fresh as a new database
// (no rows, no schema version, no lineage, no record of a move).

export async function emptyDatabase(host: NodeHost): Promise<void> {
  const bridge = hostOver(host);
  const tables = await bridge.invoke("local_store_query", {
    sql: `SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'`,
    params: [],
  });
  await bridge.invoke("local_store_batch", { statements: tables.map((t) => ({ sql: `DELETE FROM "${String(t.name)}"` })) });
}
