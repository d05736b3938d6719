// A till under Node: the real headless host, the document store over its
// SQLite, and a TillHub on a free loopback port.
import { type Host, hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { TillHub, type TillContext, type TillHubOptions } from "../src/hub/till/hub-host";
import { fetchTransport } from "../src/hub/device/transport";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { BRANCH, SHOP } from "./hub-fixture";
import { memoryStorage } from "./memory-storage";

export interface Till {
  raw: NodeHost;
  host: Host;
  store: SqliteLocalStore;
  context: TillContext;
  storage: ReturnType<typeof memoryStorage>;
  hub: TillHub;
  errors: unknown[];
  close(): Promise<void>;
}

export function openTill(options: Partial<TillHubOptions> & { serverUrl?: string | null; dataDir?: string } = {}): Till {
  const raw = new NodeHost(options.dataDir === undefined ? {} : { dataDir: options.dataDir });
  const host = hostOver(raw);
  const store = new SqliteLocalStore(hostDriver(host), { localStorage: null, oldDatabase: null, deviceId: "till-1" });
  const context: TillContext = {
    shopId: SHOP,
    branchId: BRANCH,
    role: "master",
    deviceId: "till-1",
    online: false,
    link: false,
    acceptsKitchenStatus: true,
  };
  const storage = memoryStorage();
  const errors: unknown[] = [];
  const hub = new TillHub({
    host,
    store,
    storage,
    context: () => context,
    server: { url: options.serverUrl ?? null, transport: fetchTransport() },
    port: 0,
    pagesPort: 0,
    events: new EventTarget(),
    onError: (error) => errors.push(error),
    ...options,
  });
  return {
    raw,
    host,
    store,
    context,
    storage,
    hub,
    errors,
    async close() {
      await hub.stop();
      await raw.close();
    },
  };
}
