// The purchases page of the back office: suppliers, purchase orders (a new
// one with its lines), and one order with what was received of each line,
// a delivery booked from it, the order printed (the page's print style
// leaves only the order) and downloaded as PDF or CSV. DOM only; every
// figure comes from the API.
import { el, labelled } from "../lib/dom";
import { type OfficeApi, query } from "./api";
import { localTime, money } from "./format";
import { type PurchaseOrder, PURCHASE_STATUS as STATUS, purchaseSheet } from "./purchase-order";
import { countEntry, quantity } from "./stock";
import type { StockBranch } from "./stock-view";
import { input, table } from "./widgets";

interface Supplier {
  id: string;
  name: string;
  email: string;
}

export class PurchasesPage {
  private branchId = "";

  constructor(
    private readonly api: OfficeApi,
    private readonly into: HTMLElement,
    private readonly say: (e: unknown) => void,
    private readonly canManage: boolean,
    private readonly currency: string,
  ) {}

  async show(branches: StockBranch[]): Promise<void> {
    if (branches.length === 0) {
      this.into.replaceChildren(el("p", { textContent: "Add a shop with a branch first: deliveries come into a branch." }));
      return;
    }
    if (!branches.some((b) => b.id === this.branchId)) this.branchId = branches[0].id;
    const [{ suppliers }, { purchaseOrders }, { stock }] = await Promise.all([
      this.api.get<{ suppliers: Supplier[] }>("/api/v1/suppliers"),
      this.api.get<{ purchaseOrders: PurchaseOrder[] }>(`/api/v1/purchase-orders${query({ branch: this.branchId })}`),
      this.api.get<{ stock: { productId: string; name: string }[] }>(`/api/v1/branches/${encodeURIComponent(this.branchId)}/stock`),
    ]);
    const branch = el("select", { name: "branch" }, ...branches.map((b) => el("option", { value: b.id, textContent: `${b.shopName}, ${b.name}`, selected: b.id === this.branchId })));
    const pick = el("form", { className: "office-form inline" }, labelled("Branch", branch), el("button", { type: "submit", textContent: "Show" }));
    pick.addEventListener("submit", (e) => {
      e.preventDefault();
      this.branchId = branch.value;
      void this.show(branches).catch((err: unknown) => this.say(err));
    });
    const detail = el("section", { className: "office-purchase" });
    detail.setAttribute("aria-label", "Purchase order");
    const rows = purchaseOrders.map((o) => {
      const open = el("button", { type: "button", textContent: `Order ${o.number}` });
      open.setAttribute("aria-label", `Open purchase order ${o.number}`);
      open.addEventListener("click", () => void this.showOrder(o.id, detail, branches).catch((err: unknown) => this.say(err)));
      return [open, localTime(o.createdAt), o.supplierName, STATUS[o.status]];
    });
    const blocks: Node[] = [pick, purchaseOrders.length ? table("Purchase orders, newest first", ["Order", "Made", "Supplier", "State"], rows) : el("p", { textContent: "No purchase order for this branch yet." })];
    if (this.canManage) blocks.push(this.newOrderForm(suppliers, stock, branches), this.supplierForm(branches));
    blocks.push(detail);
    this.into.replaceChildren(...blocks);
  }

  private supplierForm(branches: StockBranch[]): HTMLElement {
    const name = input("supplierName", { required: true });
    const email = input("supplierEmail", { type: "email" });
    const form = el("form", { className: "office-form inline" }, labelled("New supplier", name), labelled("Email", email), el("button", { type: "submit", textContent: "Add supplier" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.api.post("/api/v1/suppliers", { name: name.value.trim(), email: email.value.trim() }).then(
        () => void this.show(branches),
        (err: unknown) => this.say(err),
      );
    });
    return el("section", {}, el("h2", { textContent: "Suppliers" }), form);
  }

  private newOrderForm(suppliers: Supplier[], products: { productId: string; name: string }[], branches: StockBranch[]): HTMLElement {
    const section = el("section", {}, el("h2", { textContent: "New purchase order" }));
    if (suppliers.length === 0 || products.length === 0) {
      section.append(el("p", { textContent: suppliers.length === 0 ? "Add a supplier first." : "No product of the catalogue keeps stock." }));
      return section;
    }
    const supplier = el("select", { name: "supplier" }, ...suppliers.map((s) => el("option", { value: s.id, textContent: s.name })));
    const fields = products.map((p) => {
      const qty = input(`order-${p.productId}`, { inputMode: "decimal", size: 6 });
      qty.setAttribute("aria-label", `Order ${p.name}`);
      const cost = input(`cost-${p.productId}`, { inputMode: "decimal", size: 8 });
      cost.setAttribute("aria-label", `Unit cost of ${p.name}`);
      return { p, qty, cost };
    });
    const form = el(
      "form",
      { className: "office-count" },
      el("div", { className: "office-form inline" }, labelled("Supplier", supplier)),
      table("Lines: leave a product empty to leave it out", ["Product", "Quantity", "Unit cost"], fields.map(({ p, qty, cost }) => [p.name, qty, cost])),
      el("button", { type: "submit", textContent: "Make purchase order" }),
    );
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const lines: { productId: string; quantity: string; cost: string }[] = [];
      for (const { p, qty, cost } of fields) {
        const q = countEntry(qty.value);
        const c = countEntry(cost.value);
        if (!q.ok || !c.ok) {
          this.say(new Error(`${p.name}: ${!q.ok ? q.sentence : !c.ok ? c.sentence : ""}`));
          return;
        }
        if (q.value !== null) lines.push({ productId: p.productId, quantity: q.value, cost: c.value ?? "0" });
      }
      void this.api.post<PurchaseOrder>("/api/v1/purchase-orders", { supplierId: supplier.value, branchId: this.branchId, lines }).then(
        (o) => void this.show(branches).then(() => this.say(new Error(`Purchase order ${o.number} is made.`))),
        (err: unknown) => this.say(err),
      );
    });
    section.append(form);
    return section;
  }

  private async showOrder(id: string, into: HTMLElement, branches: StockBranch[]): Promise<void> {
    const o = await this.api.get<PurchaseOrder>(`/api/v1/purchase-orders/${encodeURIComponent(id)}`);
    const fields = o.lines.map((l) => {
      const f = input(`receive-${l.productId}`, { inputMode: "decimal", size: 6, disabled: l.open === "0" || !this.canManage });
      f.setAttribute("aria-label", `Received ${l.name}`);
      return { l, f };
    });
    const csv = el("a", { href: `/api/v1/purchase-orders/${encodeURIComponent(id)}/csv`, textContent: "Download as CSV", className: "office-link" });
    csv.setAttribute("download", `purchase-order-${o.number}.csv`);
    const form = el(
      "form",
      { className: "office-count" },
      table(
        `Purchase order ${o.number} to ${o.supplierName}, for ${o.branchName}: ${STATUS[o.status].toLowerCase()}`,
        ["Product", "Ordered", "Unit cost", "Received", "Returned", "Still to come", "Received now"],
        fields.map(({ l, f }) => [l.name, quantity(l.quantity), money(l.cost, this.currency), quantity(l.received), quantity(l.returned), quantity(l.open), f]),
      ),
    );
    if (this.canManage && o.status !== "received") form.append(el("button", { type: "submit", textContent: "Book delivery" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const lines: { productId: string; quantity: string }[] = [];
      for (const { l, f } of fields) {
        const read = countEntry(f.value);
        if (!read.ok) {
          this.say(new Error(`${l.name}: ${read.sentence}`));
          f.focus();
          return;
        }
        if (read.value !== null && read.value !== "0") lines.push({ productId: l.productId, quantity: read.value });
      }
      if (lines.length === 0) {
        this.say(new Error("Enter what came of at least one product."));
        return;
      }
      void this.api.post<PurchaseOrder>(`/api/v1/purchase-orders/${encodeURIComponent(id)}/receipts`, { lines }).then(
        (after) =>
          void this.show(branches)
            .then(() => this.showOrder(id, this.into.querySelector<HTMLElement>(".office-purchase")!, branches))
            .then(() => this.say(new Error(`The delivery is booked: purchase order ${after.number} is ${STATUS[after.status].toLowerCase()}.`))),
        (err: unknown) => this.say(err),
      );
    });
    const print = el("button", { type: "button", textContent: "Print" });
    print.addEventListener("click", () => window.print());
    const pdf = el("button", { type: "button", textContent: "Download as PDF" });
    pdf.addEventListener("click", () => void this.downloadPdf(o).catch((err: unknown) => this.say(err)));
    // On paper the order shows as its PDF does, with each line's total.
    const sheet = purchaseSheet(o, this.currency);
    // (Without a caption of its own: the heading above names it.)
    const lines = el(
      "table",
      { className: "office-table" },
      el("thead", {}, el("tr", {}, ...sheet.head.map((h) => el("th", { scope: "col", textContent: h })))),
      el("tbody", {}, ...sheet.rows.map((r) => el("tr", {}, ...r.map((c) => el("td", { textContent: c }))))),
    );
    const paper = el("div", { className: "office-paper" }, lines, el("p", { textContent: sheet.total }));
    into.replaceChildren(el("h2", { textContent: sheet.title }), el("p", { className: "office-facts", textContent: sheet.facts.join(" · ") }), form, paper, el("p", { className: "office-actions" }, print, pdf, csv));
    into.tabIndex = -1;
    into.focus();
  }

  // The PDF is drawn here, by a module loaded only now (pdf-lib is large).
  private async downloadPdf(o: PurchaseOrder): Promise<void> {
    const { purchaseOrderPdf } = await import("./purchase-pdf");
    const bytes = await purchaseOrderPdf(purchaseSheet(o, this.currency));
    const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
    const a = el("a", { href: url, download: `purchase-order-${o.number}.pdf` });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
}
