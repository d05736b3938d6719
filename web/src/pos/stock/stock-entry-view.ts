// The Settings section "Stock at this till": a delivery of a purchase order
// the till last pulled, received line by line, and a count sheet of the
// products that keep stock. Both are queued on the till and sent to the
// back office when it can be reached. DOM, and its wiring to the writes of
// till-stock-store (as office-view wires the sender).
import { el, labelled } from "../../lib/dom";
import { formatQuantity } from "../../lib/amounts";
import type { LocalStore } from "../../store";
import { storeSentence } from "../shared/order";
import { type CountLine, type DeliveryLine, StockEntryRefusal, type TillPurchaseOrder, enterCount, pulledStock, purchaseOrders, receiveDelivery } from "./till-stock-store";
import { readCounted, readReceived } from "./till-stock";

export interface StockEntryDeps {
  purchaseOrders: () => Promise<TillPurchaseOrder[]>;
  // The products that keep stock, by name.
  products: () => Promise<{ id: string; name: string }[]>;
  // Queue the write; the sentence to show.
  receive: (purchaseOrderId: string, lines: DeliveryLine[]) => Promise<string>;
  count: (lines: CountLine[]) => Promise<string>;
}

// The section over the till's store: the products listed are those of the
// catalogue that the last pull gave a level; `written` runs after a write
// was queued.
export function startStockEntry(
  root: HTMLElement,
  till: { store: LocalStore; shopId: () => string; cashier: () => string | null; products: () => readonly { id: string; name: string }[]; written: () => void },
): StockEntryView {
  const { store } = till;
  const done = (sentence: string) => {
    till.written();
    return sentence;
  };
  const failed = (what: string) => (error: unknown) => (error instanceof StockEntryRefusal ? error.message : storeSentence(error, what));
  return new StockEntryView(root, {
    purchaseOrders: () => purchaseOrders(store),
    products: async () => {
      const levels = (await pulledStock(store))?.levels ?? [];
      const names = new Map(till.products().map((p) => [p.id, p.name]));
      return levels.filter((l) => names.has(l.productId)).map((l) => ({ id: l.productId, name: names.get(l.productId)! })).sort((a, b) => a.name.localeCompare(b.name));
    },
    receive: (purchaseOrderId, lines) =>
      receiveDelivery(store, till.shopId(), { purchaseOrderId, lines, by: till.cashier() }, new Date().toISOString()).then(
        () => done("The delivery is recorded on this till; it goes to the back office with the sales."),
        failed("The delivery could not be recorded on this till"),
      ),
    count: (lines) =>
      enterCount(store, till.shopId(), { lines, by: till.cashier() }, new Date().toISOString()).then(
        () => done(`The count of ${lines.length === 1 ? "1 product" : `${lines.length} products`} is recorded on this till; it goes to the back office with the sales.`),
        failed("The count could not be recorded on this till"),
      ),
  });
}

export class StockEntryView {
  private readonly status: HTMLElement;
  private readonly orderSelect: HTMLSelectElement;
  private readonly orderLines: HTMLElement;
  private readonly countLines: HTMLElement;
  private readonly receiveButton: HTMLButtonElement;
  private readonly countButton: HTMLButtonElement;
  private orders: TillPurchaseOrder[] = [];

  constructor(
    root: HTMLElement,
    private readonly deps: StockEntryDeps,
  ) {
    this.status = el("p", { className: "settings-status stock-status" });
    this.status.setAttribute("role", "status");
    this.orderSelect = el("select", { name: "purchase-order" });
    this.orderSelect.addEventListener("change", () => this.renderOrder());
    this.orderLines = el("div", { className: "stock-lines" });
    this.receiveButton = el("button", { type: "button", textContent: "Receive delivery" });
    this.receiveButton.addEventListener("click", () => void this.receive());
    this.countLines = el("div", { className: "stock-lines" });
    this.countButton = el("button", { type: "button", textContent: "Book count" });
    this.countButton.addEventListener("click", () => void this.count());
    root.classList.add("stock-entry");
    root.replaceChildren(
      el("h2", { textContent: "Stock at this till" }),
      el("h3", { textContent: "Receive a delivery" }),
      labelled("Purchase order ", this.orderSelect),
      this.orderLines,
      el("p", {}, this.receiveButton),
      el("h3", { textContent: "Count stock" }),
      this.countLines,
      el("p", {}, this.countButton),
      this.status,
    );
  }

  async refresh(): Promise<void> {
    const [orders, products] = await Promise.all([this.deps.purchaseOrders(), this.deps.products()]);
    this.orders = orders;
    const chosen = this.orderSelect.value;
    this.orderSelect.replaceChildren(
      ...(orders.length === 0 ? [el("option", { value: "", textContent: "No purchase order to receive" })] : orders.map((o) => el("option", { value: o.id, textContent: `No. ${o.number} from ${o.supplierName}` }))),
    );
    if (orders.some((o) => o.id === chosen)) this.orderSelect.value = chosen;
    this.orderSelect.disabled = orders.length === 0;
    this.receiveButton.disabled = orders.length === 0;
    this.renderOrder();
    this.countLines.replaceChildren(
      ...(products.length === 0
        ? [el("p", { textContent: "No product keeps stock at this till yet." })]
        : products.map((p) => {
            const input = el("input", { inputMode: "decimal", autocomplete: "off", className: "stock-qty" });
            input.dataset.product = p.id;
            input.dataset.name = p.name;
            return labelled(`Counted ${p.name} `, input);
          })),
    );
    this.countButton.disabled = products.length === 0;
  }

  private renderOrder(): void {
    const order = this.orders.find((o) => o.id === this.orderSelect.value);
    this.orderLines.replaceChildren(
      ...(order?.lines ?? []).map((l) => {
        const input = el("input", { inputMode: "decimal", autocomplete: "off", className: "stock-qty", placeholder: formatQuantity(l.open) });
        input.dataset.product = l.productId;
        input.dataset.name = l.name;
        return labelled(`Received ${l.name} (${formatQuantity(l.open)} to come) `, input);
      }),
    );
  }

  // The filled fields, each read, or the sentence naming the first bad one.
  private read<T>(box: HTMLElement, parse: (typed: string) => string | null, line: (productId: string, quantity: string) => T): T[] | string {
    const out: T[] = [];
    for (const input of box.querySelectorAll<HTMLInputElement>("input[data-product]")) {
      if (input.value.trim() === "") continue;
      const q = parse(input.value);
      if (q === null) {
        input.focus();
        return `${input.dataset.name}: "${input.value.trim()}" is not a quantity: write a number like 12 or 2.5.`;
      }
      out.push(line(input.dataset.product!, q));
    }
    return out.length ? out : "Fill in at least one product.";
  }

  private async receive(): Promise<void> {
    const lines = this.read(this.orderLines, readReceived, (productId, quantity) => ({ productId, quantity }));
    if (typeof lines === "string") return void (this.status.textContent = lines);
    this.status.textContent = await this.deps.receive(this.orderSelect.value, lines);
    await this.refresh();
  }

  private async count(): Promise<void> {
    const lines = this.read(this.countLines, readCounted, (productId, counted) => ({ productId, counted }));
    if (typeof lines === "string") return void (this.status.textContent = lines);
    this.status.textContent = await this.deps.count(lines);
    for (const input of this.countLines.querySelectorAll("input")) input.value = "";
  }
}
