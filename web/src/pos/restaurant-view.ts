// The restaurant screen: the tables, the open ticket of a table with its
// items and their kitchen stage, adding items, firing, voids with a reason,
// the bill and settling. DOM only; the work is the Restaurant's.
import { FloorFailure } from "../hub/relay-host";
import { formatAmount, formatQuantity } from "../lib/amounts";
import { ALL, type CatalogueIndex } from "./catalogue";
import { type Restaurant, type Ticket, VOID_REASONS } from "./restaurant";
import { storeSentence } from "./order";

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

function button(text: string, run: () => void, label?: string): HTMLButtonElement {
  const b = el("button", { type: "button", textContent: text });
  if (label) b.setAttribute("aria-label", label);
  b.addEventListener("click", run);
  return b;
}

export class RestaurantView {
  private readonly tables: HTMLElement;
  private readonly ticketPane: HTMLElement;
  private readonly message: HTMLElement;
  private index: CatalogueIndex | null = null;
  private table: string | null = null;

  constructor(
    root: HTMLElement,
    private readonly restaurant: Restaurant,
  ) {
    this.tables = el("div", { className: "tables" });
    this.tables.setAttribute("aria-label", "Tables");
    this.tables.setAttribute("role", "group");
    this.ticketPane = el("section", { className: "ticket-pane" });
    this.ticketPane.setAttribute("aria-label", "Ticket");
    this.message = el("p", { className: "notice" });
    this.message.setAttribute("role", "alert");
    root.replaceChildren(el("h2", { textContent: "Tables" }), this.message, el("div", { className: "restaurant" }, this.tables, this.ticketPane));
  }

  setCatalogue(index: CatalogueIndex): void {
    this.index = index;
  }

  async refresh(): Promise<void> {
    const floor = await this.restaurant.getFloor();
    this.tables.replaceChildren(
      ...floor.tables.map((t) => {
        const b = button(t.ticket ? `${t.name}\nTicket ${t.ticket.ticketNo}${t.ticket.status === "billed" ? " (bill)" : ""}` : t.name, () => void this.openTable(t.id));
        b.dataset.table = t.id;
        b.dataset.open = String(!!t.ticket);
        b.setAttribute("aria-pressed", String(t.id === this.table));
        return b;
      }),
    );
    if (this.table) await this.showTicket();
  }

  private async act<T>(work: () => Promise<T>): Promise<T | null> {
    try {
      const result = await work();
      this.message.textContent = "";
      return result;
    } catch (error) {
      this.message.textContent = error instanceof FloorFailure ? error.message : storeSentence(error, "The ticket could not be saved on this till");
      return null;
    } finally {
      await this.refresh().catch(() => undefined);
    }
  }

  private async openTable(table: string): Promise<void> {
    this.table = table;
    await this.refresh();
  }

  private async showTicket(): Promise<void> {
    const open = await this.restaurant.getOpenTicketForTable(this.table);
    if (!open) {
      const covers = el("input", { value: "2", inputMode: "numeric", maxLength: 2, className: "covers" });
      covers.setAttribute("aria-label", "Guests");
      this.ticketPane.replaceChildren(
        el("h3", { textContent: `${this.table} is free` }),
        el("label", {}, "Guests ", covers),
        button("Open ticket", () => void this.act(() => this.restaurant.createTicket({ table: this.table, covers: Number(covers.value) || null }))),
      );
      return;
    }
    const ticket = (await this.restaurant.getTicket(open.cid))!;
    const quote = this.restaurant.quoteTicket(ticket);
    const reason = el("select", { className: "void-reason" });
    reason.setAttribute("aria-label", "Reason for a void");
    for (const r of VOID_REASONS) reason.append(el("option", { value: r, textContent: r }));
    const items = el("ul", { className: "list ticket-items" });
    items.setAttribute("aria-label", `Items of ticket ${ticket.ticketNo}`);
    for (const item of ticket.items) {
      const stage = ticket.kitchen[item.id];
      const li = el(
        "li",
        { className: `ticket-item item-${item.state}` },
        el("span", { textContent: `${formatQuantity(item.qty)} x ${item.name}` }),
        el("span", { textContent: formatAmount(item.unitPrice) }),
        el("span", { className: "item-state", textContent: item.state === "voided" ? `voided: ${item.voidReason}` : item.state === "fired" ? `sent${stage ? `, ${stage}` : ""}` : "new" }),
      );
      li.dataset.line = item.id;
      if (stage) li.dataset.kitchen = stage;
      if (item.state !== "voided") li.append(button("Void", () => void this.act(() => this.restaurant.voidItem(ticket.cid, item.id, reason.value)), `Void ${item.name}`));
      items.append(li);
    }
    const search = el("input", { type: "search", placeholder: "Add a product", className: "ticket-search" });
    search.setAttribute("aria-label", "Add a product to the ticket");
    const found = el("div", { className: "ticket-found" });
    search.addEventListener("input", () => {
      const list = this.index?.find(ALL, search.value, 8) ?? [];
      found.replaceChildren(
        ...list.map((p) =>
          button(`${p.name} ${formatAmount(p.price)}`, () => {
            const sale = this.index!.forSale(p);
            void this.act(() =>
              this.restaurant.addItems(ticket.cid, [
                { productId: p.id, name: p.name, qty: "1", unitPrice: p.price, taxRate: sale.taxRate, stationId: p.stationId, stationName: p.stationName },
              ]),
            );
          }, `Add ${p.name}`),
        ),
      );
    });
    const state = ticket.status === "billed" ? " (bill asked)" : "";
    this.ticketPane.replaceChildren(
      el("h3", { textContent: `Ticket ${ticket.ticketNo}, ${ticket.table ?? ""}${state}` }),
      items,
      el("p", { className: "ticket-total", textContent: `Total ${formatAmount(quote.total)}` }),
      search,
      found,
      el(
        "p",
        { className: "ticket-actions" },
        button("Send to kitchen", () => void this.act(() => this.restaurant.fireAll(ticket.cid))),
        button("Bill", () => void this.bill(ticket)),
        button("Settle cash", () => void this.act(() => this.restaurant.settleTicket(ticket.cid, { method: "cash" }))),
        button("Settle card", () => void this.act(() => this.restaurant.settleTicket(ticket.cid, { method: "card" }))),
        reason,
        button("Void ticket", () => void this.act(() => this.restaurant.voidTicket(ticket.cid, reason.value))),
      ),
    );
  }

  private async bill(ticket: Ticket): Promise<void> {
    await this.act(async () => {
      if (ticket.status === "open") await this.restaurant.requestBill(ticket.cid);
      const printed = await this.restaurant.printBill(ticket.cid);
      if (!printed.printed && printed.message) throw new FloorFailure("print", printed.message);
    });
  }
}
