// An exchange made at a till reaching the real back office
// (vokarstand-server on a real PostgreSQL): the returned line arrives as a
// refund of the original sale, the new line as a sale, the difference as
// the only money, and the branch's stock takes the returned item back and
// the new one out.
import { afterEach, describe, expect, it } from "vitest";
import { hostOver } from "../src/host/bridge";
import { NodeHost } from "./node-host";
import { addProduct, emptyCart } from "../src/pos/shared/cart";
import { OfficeClient } from "../src/pos/sync/office";
import { OfficeSender } from "../src/pos/sync/office-sync";
import { type TillIdentity, completeSale } from "../src/pos/shared/order";
import { addTender, newPayment } from "../src/pos/shared/payment";
import { recordExchange } from "../src/pos/sales/exchange";
import { SqliteLocalStore, hostDriver } from "../src/store";
import { MemoryStorage } from "./browser/store-cases";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

const TEA = { id: "p-tea", name: "Thé vert", price: "2.50", taxRate: "20" };
const CAKE = { id: "p-cake", name: "Gâteau", price: "3.99", taxRate: "10" };

describe.skipIf(!env)("an exchange in the back office", () => {
  it("arrives as a refund of the original and a new sale, with only the difference as money and the stock moved both ways", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const { shopId, branchId, codes } = await setUpShop(server, 1);
    const host = new NodeHost();
    cleanups.push(() => host.close());
    const bridge = hostOver(host);
    const store = new SqliteLocalStore(hostDriver(bridge), { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
    const client = new OfficeClient(bridge, 10_000);
    let clock = Date.parse("2027-01-02T09:00:00.000Z");
    const sender = new OfficeSender({ store, client, now: () => new Date(clock).toISOString(), nowMs: () => (clock += 10), random: () => 0.5, owner: "till-1" });
    await client.enrol(server.origin, codes[0], "Counter", "2027-01-02T08:59:00.000Z");
    const till: TillIdentity = { shopId, branchId, tag: "T1", sessionKey: null, cashier: "Ben" };

    const at = "2027-01-02T09:00:00.000Z";
    const cart = addProduct(emptyCart(`sale:${shopId}:T1`, shopId, at), TEA, "l-tea", at);
    const paid = addTender(newPayment("2.50"), "card", "2.50");
    if (!paid.ok) throw new Error(paid.sentence);
    const { order: sale } = await completeSale(store, cart, paid.payment, till, { inclusive: true }, at);
    const later = "2027-01-02T09:30:00.000Z";
    // The difference as the pay screen takes it: 5.00 handed over.
    const difference = addTender(newPayment("1.49"), "cash", "5.00");
    if (!difference.ok) throw new Error(difference.sentence);
    const { refund, sale: newSale } = await recordExchange(
      store,
      sale.clientUuid,
      { lines: [{ lineId: "l-tea", quantity: "1" }], reason: "Wanted cake", tender: "cash", payment: difference.payment, authorisedBy: "Mia" },
      addProduct(emptyCart(`sale:${shopId}:T1`, shopId, later), CAKE, "l-cake", later),
      { inclusive: true },
      till,
      later,
    );
    expect(await sender.round()).toMatchObject({ kind: "done", sent: 3 });

    expect(db.value("SELECT count(*) FROM orders")).toBe("2");
    expect(db.value(`SELECT o.client_uuid FROM refunds r JOIN orders o ON o.id = r.order_id WHERE r.client_uuid = '${refund.clientUuid}'`)).toBe(sale.clientUuid);
    expect(db.value(`SELECT total FROM refunds WHERE client_uuid = '${refund.clientUuid}'`)).toBe("-2.50");
    expect(db.value(`SELECT string_agg(p.method || ' ' || p.amount || ' ' || p.tendered || ' ' || p.change, ', ' ORDER BY p.position) FROM order_payments p JOIN orders o ON o.id = p.order_id WHERE o.client_uuid = '${newSale.clientUuid}'`)).toBe(
      "exchange 2.50 2.50 0.00, cash 1.49 5.00 3.51",
    );
    // Money by tender across the sales and the refund: the card of the
    // first sale and the cash of the difference; "exchange" nets to nothing.
    expect(
      db.value(`SELECT string_agg(method || ' ' || total, ', ' ORDER BY method) FROM (
        SELECT method, sum(amount) AS total FROM (
          SELECT p.method, p.amount FROM order_payments p
          UNION ALL SELECT x->>'method', (x->>'amount')::numeric FROM refunds r, jsonb_array_elements(r.doc->'payments') x
        ) m GROUP BY method) t`),
    ).toBe("card 2.50, cash 1.49, exchange 0.00");
    // The tea came back into stock, the cake went out.
    expect(db.value(`SELECT string_agg(product_id || ' ' || q, ', ' ORDER BY product_id) FROM (SELECT product_id, sum(quantity) AS q FROM stock_ledger WHERE branch_id = '${branchId}' GROUP BY product_id) s`)).toBe(
      "p-cake -1, p-tea 0",
    );
  });
});
