// Selling over the real store in the headless host: the catalogue, the cart
// kept through a restart, and a sale recorded with its queue entry in one
// transaction, or not at all.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { interpret } from "../../../tests/escpos-interpreter";
import { MemoryStorage } from "../../../tests/browser/store-cases";
import { hostOver } from "../../host/bridge";
import { NodeHost } from "../../../tests/node-host";
import { type LocalStoreDriver, SqliteLocalStore, hostDriver } from "../../store";
import { addProduct, cartTotals, setOrderDiscount, updateLine } from "./cart";
import { CatalogueIndex, EVERY, loadCatalogue, saveCatalogue } from "../catalogue/catalogue";
import { importCsv } from "../catalogue/catalogue-import";
import { CartKeeper, type TillIdentity, cartKey, completeSale, loadCart, storeSentence } from "./order";
import { addTender, newPayment } from "./payment";
import { paperSize } from "../../print/paper";
import type { PrintJob } from "../../print/print-service";
import { receiptJob } from "./receipt";

// The bytes the print service has a receipt job write for an 80 mm printer
// without a character set.
async function printerBytes(job: PrintJob): Promise<Uint8Array> {
  const paper = paperSize("80mm");
  if (paper?.kind !== "thermal" || !job.fallback) throw new Error("no receipt writer");
  return (await job.fallback({ paper, painter: null, codePage: null, drawer: false }))!;
}
import { SaleSession } from "../sell/sale-session";

const hosts: NodeHost[] = [];
const dirs: string[] = [];
afterEach(async () => {
  for (const host of hosts.splice(0)) await host.close();
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

function hostIn(dir: string): NodeHost {
  const host = new NodeHost({ dataDir: dir });
  hosts.push(host);
  return host;
}

function storeOver(driver: LocalStoreDriver): SqliteLocalStore {
  return new SqliteLocalStore(driver, { localStorage: new MemoryStorage(), deviceId: "till-1", oldDatabase: null });
}

const NOW = "2026-12-14T10:00:00.000Z";
const pair = (l: string, r: string) => l + " ".repeat(48 - l.length - r.length) + r;
const TILL: TillIdentity = { shopId: "s1", branchId: "b1", tag: "T1", sessionKey: null, cashier: "Ana" };
const CSV = "name,price,category,barcode,tax\nTea,2.50,Drinks,111,20\nCake,3.99,Food,222,10\nWater,1.00,Drinks,333,\n";

describe("selling over the store", () => {
  it("keeps the cart through a restart and records a paid sale with its queue entry", async () => {
    const dir = mkdtempSync(join(tmpdir(), "vokar-pos-"));
    dirs.push(dir);
    let store = storeOver(hostDriver(hostOver(hostIn(dir))));
    await saveCatalogue(store, importCsv(CSV));
    const index = new CatalogueIndex(await loadCatalogue(store));
    expect(index.find("", "t", 10).map((p) => p.name)).toEqual(["Tea", "Water"]);
    expect(index.find("cat-drinks", "", 10).map((p) => p.name)).toEqual(["Tea", "Water"]);
    expect(index.barcode("222")?.name).toBe("Cake");

    const key = cartKey("s1", "T1");
    let cart = await loadCart(store, key, "s1", NOW);
    const keeper = new CartKeeper(store);
    for (const [code, line] of [["111", "l1"], ["222", "l2"], ["111", "l3"], ["333", "l4"]]) {
      cart = addProduct(cart, index.forSale(index.barcode(code)!), line, NOW);
      void keeper.save(cart);
    }
    cart = updateLine(cart, "l2", { discount: { kind: "percent", value: "10" } }, NOW);
    void keeper.save(cart);
    await keeper.settled();

    // A restart: a new host process and a new store over the same folder.
    await hosts.pop()!.close();
    store = storeOver(hostDriver(hostOver(hostIn(dir))));
    const back = await loadCart(store, key, "s1", NOW);
    expect(back).toEqual(cart);

    const mode = { inclusive: true };
    const totals = cartTotals(back, mode);
    // Tea 2 x 2.50, Cake 3.99 less 10% (0.40), Water 1.00
    expect(totals.total).toBe("9.59");
    const paid = addTender(newPayment(totals.total), "cash", "20.00");
    if (!paid.ok) throw new Error(paid.sentence);
    const { order, entry } = await completeSale(store, back, paid.payment, TILL, mode, NOW);
    expect(order).toMatchObject({ offlineRef: "T1-000001", total: "9.59", paidTotal: "9.59", change: "10.41", status: "completed" });
    expect(await store.get("orders", order.clientUuid)).toEqual(order);
    expect(await store.query("syncQueue", { index: "status", eq: "pending" })).toEqual([entry]);
    expect(entry).toMatchObject({ seq: 1, kind: "order.create", ref: order.clientUuid });
    expect((await loadCart(store, key, "s1", NOW)).lines).toEqual([]);

    const job = receiptJob(order, { name: "Corner Cafe" }, "80mm");
    expect(job.openDrawer).toBe(true);
    const printed = interpret(await printerBytes(job));
    expect(printed.errors).toEqual([]);
    expect(printed.text.filter((t) => t.trim() !== "")).toEqual([
      "Corner Cafe",
      "Receipt T1-000001",
      expect.stringMatching(/^\d{4}-\d\d-\d\d \d\d:\d\d$/),
      "-".repeat(48),
      pair("2 x Tea", "5.00"),
      `   @ 2.50`,
      pair("1 x Cake", "3.99"),
      pair("   Discount", "-0.40"),
      pair("1 x Water", "1.00"),
      "-".repeat(48),
      pair("Subtotal", "9.99"),
      pair("Discounts", "-0.40"),
      pair("Incl. tax 10%", "0.33"),
      pair("Incl. tax 20%", "0.83"),
      pair("TOTAL", "9.59"),
      pair("Cash", "20.00"),
      pair("Change", "10.41"),
      "Thank you for your visit!",
    ]);
    // A copy says so and leaves the drawer shut.
    const copy = receiptJob(order, { name: "Corner Cafe" }, "80mm", true);
    expect(copy.openDrawer).toBe(false);
    expect(interpret(await printerBytes(copy)).text.filter((t) => t.trim() !== "").slice(0, 4).map((t) => t.trim())).toEqual(["Corner Cafe", "Receipt T1-000001", "COPY", expect.stringMatching(/^\d{4}-/)]);
  });

  it("records nothing and keeps the cart when the store refuses the sale", async () => {
    const dir = mkdtempSync(join(tmpdir(), "vokar-pos-"));
    dirs.push(dir);
    const inner = hostDriver(hostOver(hostIn(dir)));
    let refuse = false;
    const store = storeOver({
      ...inner,
      batch: (statements) => (refuse ? Promise.reject(Object.assign(new Error("database or disk is full"), { code: "disk_full" })) : inner.batch(statements)),
    });
    const key = cartKey("s1", "T1");
    let cart = await loadCart(store, key, "s1", NOW);
    cart = setOrderDiscount(addProduct(cart, { id: "tea", name: "Tea", price: "2.50" }, "l1", NOW), { kind: "amount", value: "0.50" }, NOW);
    await new CartKeeper(store).save(cart);
    refuse = true;
    const payment = addTender(newPayment("2.00"), "card", "2.00");
    if (!payment.ok) throw new Error(payment.sentence);
    const failure = await completeSale(store, cart, payment.payment, TILL, { inclusive: true }, NOW).catch((e: unknown) => e);
    expect(storeSentence(failure, "The sale could not be saved on this till")).toBe(
      "The sale could not be saved on this till: the disk of this PC is full. Free some space and try again; nothing typed is lost.",
    );
    const failures: (string | null)[] = [];
    await new CartKeeper(store, (s) => failures.push(s)).save({ ...cart, note: "late" });
    expect(failures).toHaveLength(1);
    refuse = false;
    expect(await store.count("orders", EVERY)).toBe(0);
    expect(await store.count("syncQueue", EVERY)).toBe(0);
    expect(await loadCart(store, key, "s1", NOW)).toEqual(cart);
  });

  it("keeps the payments taken for a sale through a restart, and finishes it after", async () => {
    const dir = mkdtempSync(join(tmpdir(), "vokar-pos-"));
    dirs.push(dir);
    let inclusive = true;
    const printed: string[] = [];
    const notices: (string | null)[] = [];
    const session = async () => {
      const s = new SaleSession({
        store: storeOver(hostDriver(hostOver(hostIn(dir)))),
        feed: null,
        print: (job) => Promise.resolve((printed.push(String(job.title ?? "receipt")), { role: job.role, outcome: "printed", route: "desktop-tcp", mode: "escpos", error: null })),
        till: () => TILL,
        mode: () => ({ inclusive }),
        shop: () => ({ name: "Corner Cafe" }),
        paper: () => "80mm",
      });
      s.on((e) => e.kind === "notice" && notices.push(e.sentence));
      await s.open();
      return s;
    };
    const restart = async () => {
      await sale.saved();
      await hosts.pop()!.close();
      return session();
    };
    const tea = { id: "tea", name: "Tea", price: "2.50", taxRate: "20" };

    // 10.00 to pay: 4.00 by card, then the till stops.
    let sale = await session();
    sale.add(tea, "4");
    expect(sale.startPayment()).toBe(true);
    expect(await sale.tender("card", "4.00")).toBeNull();
    sale = await restart();
    expect(sale.payment?.tenders.map((t) => [t.method, t.amount])).toEqual([["card", "4.00"]]);
    expect(sale.cart.lines.map((l) => l.quantity)).toEqual(["4"]);
    // The rest in cash records the sale with both payments.
    expect(await sale.tender("cash", "10.00")).toBeNull();
    expect(sale.lastOrder).toMatchObject({ total: "10.00", change: "4.00" });
    sale = await restart();
    expect(sale.payment).toBeNull();
    expect(sale.cart.lines).toEqual([]);

    // Payments taken back before the restart are not found again.
    sale.add(tea, "2");
    sale.startPayment();
    await sale.tender("card", "1.00");
    expect(sale.removeTender(0)).toBeNull();
    sale = await restart();
    expect(sale.payment).toBeNull();
    expect(sale.cart.lines).toHaveLength(1);

    // The totals changed meanwhile (the shop now adds tax): the cashier is
    // told what was taken, and the sale is not paid with it.
    sale.startPayment();
    await sale.tender("cash", "2.00");
    inclusive = false;
    const told = "Before the restart these payments were taken for this sale: Cash 2.00. Its total has changed since: take them again, or give them back.";
    sale = await restart();
    expect(sale.payment).toBeNull();
    expect(notices).toEqual([told]);
    // Told again at the next start, until the sale changes.
    sale = await restart();
    expect(notices).toEqual([told, told]);
    sale.add(tea);
    sale = await restart();
    expect(notices).toHaveLength(2);
    expect(printed).toHaveLength(1);
  });
});
