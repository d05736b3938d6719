// The catalogue and purchases pages in chromium against the real back
// office: a CSV saved by a French spreadsheet (Windows-1252, ";", decimal
// commas, accents) previewed and imported, a category's prices raised by a
// percentage from its preview, each change pulled by a till (a headless host
// with its sender), and a purchase order printed and downloaded as a PDF
// whose text holds its lines. Every page passes axe-core.
import { readFileSync } from "node:fs";
import iconv from "iconv-lite";
import { type Browser, chromium } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { artifactPath } from "./artifacts";
import { CHROMIUM } from "./chromium";
import { checkOfficePage } from "./office-check";
import { OfficeDatabase, OfficeServer, freePort, officeEnvironment, setUpShop } from "./office-server";
import { officeTill } from "./office-till";
import { pdfText } from "./pdf-text";

const env = officeEnvironment();
const cleanups: (() => Promise<unknown> | void)[] = [];
const till = (name: string) => officeTill(name, cleanups);
afterEach(async () => {
  for (const c of cleanups.splice(0).reverse()) await c();
});

const CSV = "Désignation;Prix TTC;Catégorie;TVA;EAN\r\nCafé crème;3,20;Boissons;10;\r\nThé à la menthe;2,90;Boissons;10;\r\nÉclair au café;4,15;Pâtisseries;5,5;3760000000017\r\n";

describe.skipIf(!env)("the catalogue and purchase pages", () => {
  it("imports a spreadsheet's CSV, raises a category's prices for the tills, and prints a purchase order as PDF", async () => {
    const db = new OfficeDatabase(env!.pgDir);
    cleanups.push(() => db.drop());
    const server = new OfficeServer(env!.server, db, await freePort());
    cleanups.push(() => server.kill());
    await server.start();
    const shop = await setUpShop(server, 1);
    const t = till("till-1");
    await t.client.enrol(server.origin, shop.codes[0], "Counter", new Date().toISOString());

    const browser: Browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
    cleanups.push(() => browser.close());
    const page = await (await browser.newContext({ locale: "fr-FR", timezoneId: "Europe/Paris", acceptDownloads: true })).newPage();
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto(`${server.origin}/office/`);
    await page.getByLabel("Email").fill(shop.email);
    await page.getByLabel("Password").fill(shop.password);
    await page.getByRole("button", { name: "Sign in" }).click();
    await page.getByRole("button", { name: "Catalogue" }).click();
    await expect.poll(() => page.locator(".office-catalogue p").first().textContent()).toBe("The catalogue has no product yet: import a file below.");

    // The file, previewed: the encoding found, the columns mapped, the rows.
    await page.locator("#catalogue-file").setInputFiles({ name: "catalogue.csv", mimeType: "text/csv", buffer: iconv.encode(CSV, "win1252") });
    await expect.poll(() => page.locator(".import-encoding").textContent()).toBe("catalogue.csv: read as Windows-1252 (Excel, Western Europe), as found from the file.");
    expect(await page.locator(".import-rows thead th").allTextContents()).toEqual(["Désignation→ name", "Prix TTC→ price", "Catégorie→ category", "TVA→ tax", "EAN→ barcode"]);
    expect(await page.locator(".import-rows tbody tr").allTextContents()).toEqual(["Café crème3,20Boissons10", "Thé à la menthe2,90Boissons10", "Éclair au café4,15Pâtisseries5,53760000000017"]);
    expect(await page.locator(".import-summary").textContent()).toBe("Ready: 3 products, 2 categories and 2 tax rates.");
    await checkOfficePage(page, "catalogue-import-preview");
    await page.getByRole("button", { name: "Import 3 products" }).click();
    await expect.poll(() => page.locator(".import-result").textContent()).toBe("3 products, 2 categories and 2 tax rates were imported.");
    const products = page.getByRole("table", { name: "3 products at the prices of Café Léa" });
    expect(await products.locator("tbody tr").allTextContents()).toEqual(["Café crèmeBoissons3,20\u00a0€10 %", "Éclair au caféPâtisseries4,15\u00a0€5,5 %3760000000017", "Thé à la mentheBoissons2,90\u00a0€10 %"]);
    await checkOfficePage(page, "catalogue-imported");
    expect(db.value("SELECT string_agg(c.doc->>'name' || '=' || p.price, ', ' ORDER BY p.price) FROM catalogue_items c JOIN prices p ON p.product_id = c.item_id")).toBe(
      "Thé à la menthe=2.90, Café crème=3.20, Éclair au café=4.15",
    );

    // The till pulls the catalogue.
    const ids = new Map((await shop.owner.get<{ products: { id: string; name: string }[] }>(`/api/v1/catalogue/export?shop=${shop.shopId}`)).products.map((p) => [p.name, p.id]));
    expect((await t.sender.round()).kind).toBe("done");
    expect(await t.store.get("products", ids.get("Café crème")!)).toMatchObject({ name: "Café crème", price: "3.20" });

    // Drinks up by 10 %, to the nearest 0.05: previewed, then applied.
    await page.locator('select[name="category"]').selectOption({ label: "Boissons" });
    await page.getByLabel("Change in %").fill("10");
    await page.locator('select[name="step"]').selectOption("0.05");
    await page.getByRole("button", { name: "Preview new prices" }).click();
    const preview = page.getByRole("table", { name: "New prices of Boissons in Café Léa" });
    await expect.poll(() => preview.locator("tbody tr").allTextContents()).toEqual(["Café crème3,20\u00a0€3,50\u00a0€", "Thé à la menthe2,90\u00a0€3,20\u00a0€"]);
    expect(await page.locator(".office-bulk .office-summary").textContent()).toBe("2 prices go up by 10 %, each rounded to the nearest 0.05 (halves up).");
    await checkOfficePage(page, "catalogue-bulk-preview");
    // Nothing is written by the preview.
    expect(db.value("SELECT sum(price) FROM prices")).toBe("10.25");
    await page.getByRole("button", { name: "Apply the new prices" }).click();
    await expect.poll(() => page.locator("#office-notice").textContent()).toBe("2 prices are changed in Café Léa; the tills take them at their next pull.");
    expect(await products.locator("tbody tr").first().textContent()).toBe("Café crèmeBoissons3,50\u00a0€10 %");
    expect(db.value("SELECT sum(price) FROM prices")).toBe("10.85");
    // The till's next pull brings the two new prices, and only them.
    expect(await t.sender.round()).toMatchObject({ kind: "done", pulled: 2 });
    expect(await t.store.get("products", ids.get("Café crème")!)).toMatchObject({ price: "3.50" });
    expect(await t.store.get("products", ids.get("Thé à la menthe")!)).toMatchObject({ price: "3.20" });
    expect(await t.store.get("products", ids.get("Éclair au café")!)).toMatchObject({ price: "4.15" });

    // A barcode the catalogue already gives another product (another id):
    // the server refuses the file whole, naming the line.
    await page.locator("#catalogue-file").setInputFiles({ name: "tartes.csv", mimeType: "text/csv", buffer: Buffer.from("id,name,price,barcode\np-tarte,Tarte au citron,\"3,90\",3760000000017\np-flan,Flan,\"2,80\",\n") });
    await page.getByRole("button", { name: "Import 2 products" }).click();
    await expect.poll(() => page.locator(".import-result p").allTextContents()).toEqual([
      "1 row was refused; nothing was imported.",
      "Line 2: the barcode 3760000000017 of Tarte au citron is already used by Éclair au café in the catalogue.",
    ]);
    await checkOfficePage(page, "catalogue-import-refused");
    expect(db.value("SELECT count(*) FROM catalogue_items WHERE kind = 'products'")).toBe("3");

    // The CSV export reads back into the same catalogue: nothing changes.
    const csv = await page.evaluate(async (href) => (await fetch(href!)).text(), await page.getByRole("link", { name: "Download the catalogue as CSV" }).getAttribute("href"));
    expect(csv.split("\r\n")[0]).toBe("id,name,price,category,barcode,tax,unit,station,sku");
    await page.locator("#catalogue-file").setInputFiles({ name: "export.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await page.getByRole("button", { name: "Import 3 products" }).click();
    await expect.poll(() => page.locator(".import-result").textContent()).toBe("3 products, 2 categories and 2 tax rates were imported.");
    expect(await t.sender.round()).toMatchObject({ kind: "done" });
    expect(db.value("SELECT count(*) FROM catalogue_items")).toBe("7");
    expect(db.value("SELECT sum(price) FROM prices")).toBe("10.85");

    // A purchase order, printed and downloaded as PDF.
    await shop.owner.put("/api/v1/catalogue", { products: [{ id: "p-grains", name: "Grains 1 kg", trackStock: true, unit: "pcs" }] });
    const supplier = await shop.owner.post<{ id: string }>("/api/v1/suppliers", { name: "Brûlerie du Port" });
    await shop.owner.post("/api/v1/purchase-orders", { supplierId: supplier.id, branchId: shop.branchId, lines: [{ productId: "p-grains", quantity: "30", cost: "8.125" }] });
    await page.getByRole("button", { name: "Purchases" }).click();
    await page.getByRole("button", { name: "Open purchase order 1" }).click();
    await expect.poll(() => page.locator(".office-purchase h2").textContent()).toBe("Purchase order 1");
    await checkOfficePage(page, "purchase-order-actions");
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Download as PDF" }).click()]);
    expect(download.suggestedFilename()).toBe("purchase-order-1.pdf");
    const { items, title } = await pdfText(new Uint8Array(readFileSync(await download.path())));
    expect(title).toBe("Purchase order 1");
    expect(items).toEqual(expect.arrayContaining(["Purchase order 1", "Supplier: Brûlerie du Port", "Deliver to: Centre", "Grains 1 kg", "30", "8,125 €", "243,75 €", "Total: 243,75 €"]));
    // On paper only the order shows, without its controls.
    await page.emulateMedia({ media: "print" });
    await page.screenshot({ path: artifactPath("office", "purchase-order-print.png"), fullPage: true });
    expect(await page.locator(".office-top").evaluate((e) => getComputedStyle(e).visibility)).toBe("hidden");
    const paper = page.locator(".office-paper");
    expect(await paper.evaluate((e) => [getComputedStyle(e).display, getComputedStyle(e).visibility])).toEqual(["block", "visible"]);
    expect(await paper.locator("tbody tr").allTextContents()).toEqual(["Grains 1 kg308,125\u00a0€243,75\u00a0€030"]);
    expect(await paper.locator("p").textContent()).toBe("Total: 243,75\u00a0€");
    for (const hidden of [".office-purchase .office-count", ".office-purchase .office-actions"]) {
      expect(await page.locator(hidden).evaluate((e) => getComputedStyle(e).display), hidden).toBe("none");
    }
    await page.emulateMedia({ media: "screen" });
  }, 120_000);
});
