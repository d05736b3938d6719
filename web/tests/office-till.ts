// A till of the back office tests: a headless host with its own store, the
// back office client and its sender; and card sales recorded on it.
import { hostOver } from "../src/host/bridge";
import { addProduct, emptyCart } from "../src/pos/shared/cart";
import { completeSale } from "../src/pos/shared/order";
import { addTender, newPayment } from "../src/pos/shared/payment";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeSender } from "../src/pos/sync/office-sync";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { MemoryStorage } from "./browser/store-cases";
import { NodeHost } from "./node-host";

export type Cleanups = (() => Promise<unknown> | void)[];

export interface TillProduct {
  id: string;
  name: string;
  price: string;
  taxRate: string;
}

// A till named `name` (its device id and its sender's lease), closed by
// `cleanups`; its client waits `timeoutMs` for an answer.
export function officeTill(name: string, cleanups: Cleanups, timeoutMs = 10_000) {
  const host = new NodeHost();
  cleanups.push(() => host.close());
  const bridge = hostOver(host);
  const store = new SqliteLocalStore(hostDriver(bridge), { localStorage: new MemoryStorage(), deviceId: name, oldDatabase: null });
  const client = new OfficeClient(bridge, timeoutMs);
  const sender = new OfficeSender({ store, client, now: () => new Date().toISOString(), nowMs: () => Date.now(), random: () => 0.5, owner: name });
  return { host, store, client, sender };
}

// One sale a product, each paid by card, by `cashier` at register `tag`.
export async function sellByCard(store: SqliteLocalStore, shopId: string, tag: string, products: readonly TillProduct[], cashier: string | null): Promise<void> {
  for (const [i, p] of products.entries()) {
    const now = new Date().toISOString();
    const cart = addProduct(emptyCart(`sale:${shopId}:${tag}`, shopId, now), p, `l${i}`, now);
    const paid = addTender(newPayment(p.price), "card", p.price);
    if (!paid.ok) throw new Error(paid.sentence);
    await completeSale(store, cart, paid.payment, { shopId, branchId: null, tag, sessionKey: null, cashier }, { inclusive: true }, now);
  }
}
