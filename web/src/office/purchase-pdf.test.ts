import { describe, expect, it } from "vitest";
import { pdfText } from "../../tests/pdf-text";
import { type PurchaseOrder, purchaseSheet } from "./purchase-order";
import { purchaseOrderPdf } from "./purchase-pdf";

const ORDER: PurchaseOrder = {
  id: "o1",
  number: 7,
  supplierName: "Brûlerie du Port",
  branchName: "Centre",
  note: "",
  createdAt: "2027-01-02T09:30:00.000Z",
  status: "partial",
  lines: [
    { productId: "p-beans", name: "Grains 1 kg", quantity: "30", cost: "8.125", received: "20", returned: "0", open: "10" },
    { productId: "p-milk", name: "Lait entier", quantity: "2.5", cost: "0.80", received: "0", returned: "0", open: "2.5" },
  ],
};

describe("a purchase order on paper", () => {
  it("computes each line's total to the cent and the order's", () => {
    const sheet = purchaseSheet(ORDER, "EUR", "fr-FR", "Europe/Paris");
    expect(sheet.title).toBe("Purchase order 7");
    expect(sheet.facts).toEqual(["Supplier: Brûlerie du Port", "Deliver to: Centre", "Made: 02/01/2027 10:30", "State: Partly received"]);
    expect(sheet.rows).toEqual([
      ["Grains 1 kg", "30", "8,125\u00a0€", "243,75\u00a0€", "20", "10"],
      ["Lait entier", "2.5", "0,80\u00a0€", "2,00\u00a0€", "0", "2.5"],
    ]);
    expect(sheet.total).toBe("Total: 245,75\u00a0€");
  });

  it("writes the sheet as a PDF whose text holds every line, accents and euro signs kept", async () => {
    const bytes = await purchaseOrderPdf(purchaseSheet(ORDER, "EUR", "fr-FR", "Europe/Paris"));
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe("%PDF-");
    const { pages, title, items } = await pdfText(bytes);
    expect(pages).toBe(1);
    expect(title).toBe("Purchase order 7");
    expect(items).toEqual(expect.arrayContaining(["Purchase order 7", "Supplier: Brûlerie du Port", "Grains 1 kg", "243,75 €", "Lait entier", "2,00 €", "Total: 245,75 €"]));
  });

  it("goes on to a second page, its head repeated, when the lines do not fit one", async () => {
    const lines = Array.from({ length: 60 }, (_, i) => ({ ...ORDER.lines[0], productId: `p${i}`, name: `Produit ${i} — ${"x".repeat(i)}` }));
    const { pages, items } = await pdfText(await purchaseOrderPdf(purchaseSheet({ ...ORDER, lines }, "EUR", "fr-FR")));
    expect(pages).toBe(2);
    expect(items.filter((t) => t === "Still to come")).toHaveLength(2);
    expect(items).toContain("Produit 0 — ");
    // A name too long for its column is cut with an ellipsis.
    expect(items.some((t) => t.startsWith("Produit 59 — xxx") && t.endsWith("…"))).toBe(true);
  });
});
