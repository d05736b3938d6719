// The restaurant screen: the tables, the open ticket of a table with its
// items and their kitchen stage, adding items, firing, voids with a reason,
// the bill, splitting onto checks and settling them, moving the ticket to
// another table, closing it, and reprinting the receipts of tickets closed
// lately. DOM only; the work is the Restaurant's.
import { FloorFailure } from "../hub/relay-host";
import { formatAmount, formatQuantity } from "../lib/amounts";
import { ALL, type CatalogueIndex } from "./catalogue";
import { type Restaurant, type Ticket, VOID_REASONS } from "./restaurant";
import { storeSentence } from "./order";
import { checksOf, itemCheck, unpaidItems } from "./ticket-checks";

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
  private readonly status: HTMLElement;
  private readonly recent: HTMLElement;
  private freeTables: { id: string; name: string }[] = [];
  private tableNames = new Map<string, string>();
  private index: CatalogueIndex | null = null;
  private table: string | null = null;

  constructor(
    private readonly root: HTMLElement,
    private readonly restaurant: Restaurant,
  ) {
    this.tables = el("div", { className: "tables" });
    this.tables.setAttribute("aria-label", "Tables");
    this.tables.setAttribute("role", "group");
    this.ticketPane = el("section", { className: "ticket-pane" });
    this.ticketPane.setAttribute("aria-label", "Ticket");
    this.message = el("p", { className: "notice" });
    this.message.setAttribute("role", "alert");
    this.status = el("p", { className: "restaurant-status" });
    this.status.setAttribute("role", "status");
    this.recent = el("section", { className: "recent-tickets" });
    this.recent.setAttribute("aria-label", "Tickets closed lately");
    root.replaceChildren(
      el("h2", { textContent: "Tables" }),
      this.message,
      this.status,
      el("div", { className: "restaurant" }, el("div", {}, this.tables, this.recent), this.ticketPane),
    );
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
    this.freeTables = floor.tables.filter((t) => !t.ticket).map((t) => ({ id: t.id, name: t.name }));
    this.tableNames = new Map(floor.tables.map((t) => [t.id, t.name]));
    await this.showRecent();
    if (this.table) await this.showTicket();
  }

  private async showRecent(): Promise<void> {
    const closed = (await this.restaurant.recentTickets(5)).filter((t) => t.status === "settled");
    const list = el("ul", { className: "list" });
    list.setAttribute("aria-label", "Paid tickets");
    for (const t of closed) {
      const where = t.table ? `, ${this.tableName(t.table)}` : "";
      list.append(el("li", {}, el("span", { textContent: `Ticket ${t.ticketNo}${where}, paid` }), button("Reprint receipt", () => void this.reprint(t.cid), `Reprint the receipt of ticket ${t.ticketNo}`)));
    }
    this.recent.replaceChildren(...(closed.length > 0 ? [el("h3", { textContent: "Paid lately" }), list] : []));
  }

  private async reprint(ref: string): Promise<void> {
    const result = await this.act(() => this.restaurant.reprintReceipt(ref));
    if (!result) return;
    if (result.message) this.message.textContent = `The receipt did not print: ${result.message}`;
    else this.status.textContent = result.printed === 1 ? "The receipt was printed again." : `${result.printed} receipts were printed again.`;
  }

  private async act<T>(work: () => Promise<T>): Promise<T | null> {
    this.status.textContent = "";
    try {
      const result = await work();
      this.message.textContent = "";
      return result;
    } catch (error) {
      this.message.textContent = error instanceof FloorFailure ? error.message : storeSentence(error, "The ticket could not be saved on this till");
      return null;
    } finally {
      // The screen is drawn again: keep the keyboard where it was.
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const name = focused?.getAttribute("aria-label") ?? focused?.textContent ?? null;
      await this.refresh().catch(() => undefined);
      if (focused && !focused.isConnected) this.refocus(name);
    }
  }

  private refocus(name: string | null): void {
    const controls = [...this.root.querySelectorAll<HTMLElement>("button, select, input")];
    const same = name ? controls.find((c) => (c.getAttribute("aria-label") ?? c.textContent) === name) : undefined;
    (same ?? this.ticketPane.querySelector<HTMLElement>("button, input") ?? this.tables.querySelector<HTMLElement>('button[aria-pressed="true"]'))?.focus();
  }

  private tableName(id: string | null): string {
    return (id && this.tableNames.get(id)) ?? id ?? "";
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
        el("h3", { textContent: `${this.tableName(this.table)} is free` }),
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
    const checks = checksOf(ticket);
    const split = checks.length > 1;
    const unpaid = new Set(unpaidItems(ticket).map((i) => i.id));
    const items = el("ul", { className: "list ticket-items" });
    items.setAttribute("aria-label", `Items of ticket ${ticket.ticketNo}`);
    const picks: HTMLInputElement[] = [];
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
      if (split && item.state !== "voided") {
        li.append(el("span", { className: "item-check", textContent: `check ${itemCheck(item)}${unpaid.has(item.id) ? "" : ", paid"}` }));
      }
      if (unpaid.has(item.id)) {
        const pick = el("input", { type: "checkbox", className: "split-pick", value: item.id });
        pick.setAttribute("aria-label", `Move ${item.name} to a new check`);
        picks.push(pick);
        li.append(el("label", { className: "split-label" }, pick, " New check"));
        li.append(button("Void", () => void this.act(() => this.restaurant.voidItem(ticket.cid, item.id, reason.value)), `Void ${item.name}`));
      }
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
    const total = quote.due === quote.total ? `Total ${formatAmount(quote.total)}` : `Total ${formatAmount(quote.total)}, still to pay ${formatAmount(quote.due)}`;
    const checkList = el("ul", { className: "list ticket-checks" });
    checkList.setAttribute("aria-label", `Checks of ticket ${ticket.ticketNo}`);
    if (split) {
      for (const c of await this.restaurant.listChecks(ticket.cid)) {
        const li = el("li", { className: `ticket-check check-${c.status}` }, el("span", { textContent: `Check ${c.no}: ${formatAmount(c.total)}${c.status === "settled" ? `, paid (${c.orderRef ?? ""})` : ""}` }));
        li.dataset.check = String(c.no);
        if (c.status === "open" && c.items.length > 0) {
          li.append(
            button("Cash", () => void this.act(() => this.restaurant.settleCheck(ticket.cid, c.no, { method: "cash" })), `Settle check ${c.no} in cash`),
            button("Card", () => void this.act(() => this.restaurant.settleCheck(ticket.cid, c.no, { method: "card" })), `Settle check ${c.no} by card`),
          );
        }
        if (c.status === "settled" && c.orderRef) {
          const ref = c.orderRef;
          li.append(button("Reprint", () => void this.reprint(ref), `Reprint the receipt of check ${c.no}`));
        }
        checkList.append(li);
      }
    }
    const moveTo = el("select", { className: "move-table" });
    moveTo.setAttribute("aria-label", "Table to move the ticket to");
    for (const t of this.freeTables) moveTo.append(el("option", { value: t.id, textContent: t.name }));
    const splitChosen = () =>
      void this.act(() =>
        this.restaurant.splitTicket(
          ticket.cid,
          picks.filter((p) => p.checked).map((p) => p.value),
        ),
      );
    const move = async () => {
      const moved = await this.act(() => this.restaurant.transferTable(ticket.cid, moveTo.value));
      if (moved) {
        this.table = moved.table;
        this.status.textContent = `Ticket ${moved.ticketNo} moved to ${moveTo.selectedOptions[0]?.textContent ?? moved.table}.`;
        await this.refresh();
      }
    };
    this.ticketPane.replaceChildren(
      el("h3", { textContent: `Ticket ${ticket.ticketNo}${ticket.table ? `, ${this.tableName(ticket.table)}` : ""}${state}` }),
      items,
      el("p", { className: "ticket-total", textContent: total }),
      ...(split ? [checkList] : []),
      search,
      found,
      el(
        "p",
        { className: "ticket-actions" },
        button("Send to kitchen", () => void this.act(() => this.restaurant.fireAll(ticket.cid))),
        button("Bill", () => void this.bill(ticket)),
        button(split ? "Settle the rest cash" : "Settle cash", () => void this.act(() => this.restaurant.settleTicket(ticket.cid, { method: "cash" }))),
        button(split ? "Settle the rest card" : "Settle card", () => void this.act(() => this.restaurant.settleTicket(ticket.cid, { method: "card" }))),
        button("Move ticked items to a new check", splitChosen),
      ),
      el(
        "p",
        { className: "ticket-actions" },
        moveTo,
        button("Move ticket", () => void move(), "Move the ticket to the chosen table"),
        button("Close ticket", () => void this.act(() => this.restaurant.closeTicket(ticket.cid)), "Close the ticket with nothing left to pay"),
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
