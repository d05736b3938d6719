// The restaurant screen: the tables, the open ticket of a table with its
// items, their notes and their kitchen stage, adding items from the
// category grid or a search (choosing a product's options first when it
// has some), firing, voids confirmed with a reason, the bill and reopening
// a billed ticket, splitting items or part of their quantity onto checks
// and settling them (cash with the amount tendered and the change, then the
// receipt), moving the ticket to another table, closing it, and reprinting
// the receipts of tickets closed lately. DOM only; the work is the
// Restaurant's.
import { FloorFailure } from "../../hub/till/floor-failure";
import { formatAmount, formatQuantity } from "../../lib/amounts";
import { compare, isZero } from "../../lib/decimal";
import { parseQuantity } from "../shared/cart";
import { ALL, type CatalogueIndex } from "../catalogue/catalogue";
import { type ModifierGroup, type Product, modifierGroups } from "../catalogue/catalogue-import";
import { type Restaurant, VOID_REASONS } from "./restaurant";
import type { Ticket, TicketItem } from "./ticket";
import type { FloorStore } from "./second-till";
import { type OrderDoc, storeSentence } from "../shared/order";
import { parseAmount } from "../shared/payment";
import { type SplitEntry, checksOf, itemCheck, unpaidItems } from "./ticket-checks";
import { el } from "../../lib/dom";

function button(text: string, run: () => void, label?: string): HTMLButtonElement {
  const b = el("button", { type: "button", textContent: text });
  if (label) b.setAttribute("aria-label", label);
  b.addEventListener("click", run);
  return b;
}

// A product of the ticket's grid, named by what it shows (its name and
// price, as on the sell screen).
function productButton(name: string, price: string, run: () => void): HTMLButtonElement {
  const b = el("button", { type: "button", className: "ticket-product" }, el("span", { className: "product-name", textContent: name }), " ", el("span", { className: "product-price", textContent: price }));
  b.dataset.product = name;
  b.addEventListener("click", run);
  return b;
}

// What a group asks for, after its name: "choose 1", "up to 3", "choose 1 to 2".
function groupRule(g: ModifierGroup): string {
  if (g.min === g.max) return `choose ${g.min}`;
  return g.min === 0 ? `up to ${g.max}` : `choose ${g.min} to ${g.max}`;
}

function optionText(name: string, price: string): string {
  return isZero(price) ? name : `${name} +${formatAmount(price)}`;
}

// A product being added whose options are being chosen.
interface Choosing {
  cid: string;
  product: Product;
  groups: ModifierGroup[];
  // "groupId\u0000optionId" of every option ticked.
  chosen: Set<string>;
}

const optionKey = (groupId: string, optionId: string) => `${groupId}\u0000${optionId}`;

// A void being confirmed: of one item, or of the whole ticket (lineId null).
interface Voiding {
  cid: string;
  lineId: string | null;
  what: string;
  // The reason chosen so far, kept across redraws.
  reason?: string;
}

// Cash being taken for a ticket, or for one check of it.
interface TakingCash {
  cid: string;
  check: number | null;
  due: string;
  // What the cashier has typed so far: a redraw of the pane (the kitchen's
  // progress arriving) keeps it, and the focus in the field.
  typed?: string;
}

// A ticket as the pane shows it, with the kitchen's stages.
type ShownTicket = NonNullable<Awaited<ReturnType<Restaurant["getTicket"]>>>;

// An item ticked to move to a new check, with the quantity to move.
interface Pick {
  pick: HTMLInputElement;
  item: TicketItem;
  howMany: HTMLInputElement | null;
}

// What the screen needs of the till besides the Restaurant.
export interface RestaurantTill {
  // Prints the receipt of an order just paid (the drawer opens for cash);
  // the sentence of a failure, or null.
  printSale?: (order: OrderDoc) => Promise<string | null>;
  // What of a ticket the kitchen printers did not print yet, as a sentence
  // (null: nothing waits).
  kitchenPrints?: (cid: string) => Promise<string | null>;
}

const GRID_SIZE = 60;

const NOT_SENT = "Not sent to the kitchen yet";
const UNSENT_WARNING = `${NOT_SENT}: the kitchen hub did not take these items. The till sends them by itself as soon as the hub runs again.`;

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
  // The number of the refresh begun last.
  private drawing = 0;
  // Kept across redraws, so that a refresh does not lose the options ticked.
  private choosing: Choosing | null = null;
  private voiding: Voiding | null = null;
  private takingCash: TakingCash | null = null;
  private category = ALL;
  // The sentence shown when the floor could not be read, until it can.
  private floorFailure: string | null = null;

  constructor(
    private readonly root: HTMLElement,
    private readonly restaurant: FloorStore,
    private readonly till: RestaurantTill = {},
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

  // Draws the screen from the records. Refreshes may overlap (an action's,
  // the kitchen's news): only the one begun last draws, so an earlier one
  // that ends later never puts back what was true before.
  async refresh(): Promise<void> {
    const drawing = ++this.drawing;
    // A floor that cannot be read (the first till out of reach) says so,
    // and shows no tables or ticket that may no longer be true.
    const floor = await this.restaurant.getFloor().catch((error: unknown) => {
      if (drawing !== this.drawing) return null;
      this.message.textContent = this.floorFailure = error instanceof FloorFailure ? error.message : storeSentence(error, "The tables could not be read on this till");
      this.tables.replaceChildren();
      this.ticketPane.replaceChildren();
      return null;
    });
    if (drawing !== this.drawing || !floor) return;
    if (this.floorFailure !== null && this.message.textContent === this.floorFailure) this.message.textContent = "";
    this.floorFailure = null;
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
    await this.showRecent(drawing);
    // The floor names the table's open ticket: the ticket pane reads only
    // that ticket, once.
    const table = floor.tables.find((t) => t.id === this.table);
    if (this.table) await this.showTicket(drawing, table ? table.ticket : undefined);
  }

  private async showRecent(drawing: number): Promise<void> {
    const closed = (await this.restaurant.recentTickets(5)).filter((t) => t.status === "settled");
    if (drawing !== this.drawing) return;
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
    if (table !== this.table) this.choosing = this.voiding = this.takingCash = null;
    this.table = table;
    await this.refresh();
  }

  // `open`: the table's open ticket as the floor gave it (null: none;
  // undefined: a table the floor does not hold, read here).
  private async showTicket(drawing: number, open: { cid: string } | null | undefined): Promise<void> {
    if (open === undefined) open = await this.restaurant.getOpenTicketForTable(this.table);
    if (drawing !== this.drawing) return;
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
    const [ticket, unprinted] = await Promise.all([this.restaurant.getTicket(open.cid), this.till.kitchenPrints?.(open.cid).catch(() => null) ?? null]);
    if (drawing !== this.drawing || !ticket) return;
    const quote = this.restaurant.quoteTicket(ticket);
    const checks = checksOf(ticket);
    const split = checks.length > 1;
    const unpaid = new Set(unpaidItems(ticket).map((i) => i.id));
    const items = el("ul", { className: "list ticket-items" });
    items.setAttribute("aria-label", `Items of ticket ${ticket.ticketNo}`);
    const picks: Pick[] = [];
    const unsentRounds = new Set(ticket.unsentRounds);
    const notSent = (item: TicketItem) => item.state === "fired" && item.round !== null && unsentRounds.has(item.round);
    for (const item of ticket.items) items.append(this.itemRow(ticket, item, { split, unpaid, notSent, picks }));
    const [search, categories, found] = this.productFinder(ticket.cid);
    const state = ticket.status === "billed" ? " (bill asked)" : "";
    const total = quote.due === quote.total ? `Total ${formatAmount(quote.total)}` : `Total ${formatAmount(quote.total)}, still to pay ${formatAmount(quote.due)}`;
    const checkList = this.checkList(ticket, split);
    const moveTo = el("select", { className: "move-table" });
    moveTo.setAttribute("aria-label", "Table to move the ticket to");
    for (const t of this.freeTables) moveTo.append(el("option", { value: t.id, textContent: t.name }));
    const splitChosen = () => void this.act(() => this.restaurant.splitTicket(ticket.cid, splitEntries(picks)));
    const move = async () => {
      const to = moveTo.selectedOptions[0]?.textContent ?? moveTo.value;
      // The screen follows the ticket to its new table as soon as it moved.
      const moved = await this.act(async () => {
        const t = await this.restaurant.transferTable(ticket.cid, moveTo.value);
        this.table = t.table;
        return t;
      });
      if (moved) this.status.textContent = `Ticket ${moved.ticketNo} moved to ${to}.`;
    };
    this.ticketPane.replaceChildren(
      el("h3", { textContent: `Ticket ${ticket.ticketNo}${ticket.table ? `, ${this.tableName(ticket.table)}` : ""}${state}` }),
      ...(ticket.items.some(notSent) ? [el("p", { className: "kitchen-unsent", textContent: UNSENT_WARNING })] : []),
      ...(unprinted ? [el("p", { className: "kitchen-unsent kitchen-unprinted", textContent: unprinted })] : []),
      items,
      el("p", { className: "ticket-total", textContent: total }),
      ...(split ? [checkList] : []),
      ...(this.voiding?.cid === ticket.cid ? [this.voidForm(this.voiding)] : []),
      ...(this.takingCash?.cid === ticket.cid ? [this.cashForm(this.takingCash)] : []),
      search,
      categories,
      found,
      ...(this.choosing?.cid === ticket.cid ? [this.optionsForm(this.choosing)] : []),
      el(
        "p",
        { className: "ticket-actions" },
        button("Send to kitchen", () => void this.act(() => this.restaurant.fireAll(ticket.cid))),
        button("Bill", () => void this.bill(ticket)),
        ...(ticket.status === "billed" ? [button("Reopen ticket", () => void this.act(() => this.restaurant.reopenTicket(ticket.cid)), "Reopen the ticket to add items")] : []),
        button(split ? "Settle the rest cash" : "Settle cash", () => this.askCash({ cid: ticket.cid, check: null, due: quote.due })),
        button(split ? "Settle the rest card" : "Settle card", () => void this.settle(ticket.cid, null, { method: "card" })),
        button("Move ticked items to a new check", splitChosen),
      ),
      el(
        "p",
        { className: "ticket-actions" },
        moveTo,
        button("Move ticket", () => void move(), "Move ticket to the chosen table"),
        button("Close ticket", () => void this.act(() => this.restaurant.closeTicket(ticket.cid)), "Close ticket with nothing left to pay"),
        button("Void ticket", () => this.askVoid({ cid: ticket.cid, lineId: null, what: `ticket ${ticket.ticketNo}` })),
      ),
    );
  }

  // One item of the ticket: what it is, where it stands, and what can be
  // done with it (ticked for a new check, voided, given a note).
  private itemRow(ticket: ShownTicket, item: TicketItem, on: { split: boolean; unpaid: Set<string>; notSent: (item: TicketItem) => boolean; picks: Pick[] }): HTMLLIElement {
    const { split, unpaid, notSent, picks } = on;
    const stage = ticket.kitchen[item.id];
    const shown = item.state === "voided" ? `voided: ${item.voidReason}` : notSent(item) ? NOT_SENT : item.state === "fired" ? `sent${stage ? `, ${stage}` : ""}` : "new";
    const li = el(
      "li",
      { className: `ticket-item item-${item.state}` },
      el("span", { textContent: `${formatQuantity(item.qty)} x ${item.name}` }),
      el("span", { textContent: formatAmount(item.unitPrice) }),
      el("span", { className: "item-state", textContent: shown }),
    );
    li.dataset.line = item.id;
    if (notSent(item)) li.dataset.sent = "false";
    if (stage) li.dataset.kitchen = stage;
    if (split && item.state !== "voided") {
      li.append(el("span", { className: "item-check", textContent: `check ${itemCheck(item)}${unpaid.has(item.id) ? "" : ", paid"}` }));
    }
    if (unpaid.has(item.id)) {
      const pick = el("input", { type: "checkbox", className: "split-pick", value: item.id });
      pick.setAttribute("aria-label", `Move ${item.name} to a new check`);
      li.append(el("label", { className: "split-label" }, pick, " New check"));
      picks.push({ pick, item, howMany: compare(item.qty, "1") > 0 ? this.howMany(li, item, pick) : null });
      li.append(button("Void", () => this.askVoid({ cid: ticket.cid, lineId: item.id, what: `${formatQuantity(item.qty)} x ${item.name}` }), `Void ${item.name}`));
    }
    if (item.modifiers?.length) {
      li.append(el("span", { className: "item-options", textContent: item.modifiers.map((m) => optionText(m.name, m.price)).join(", ") }));
    }
    if (item.state === "new") {
      const note = el("input", { className: "item-note", value: item.notes, maxLength: 200, placeholder: "Note for the kitchen" });
      note.setAttribute("aria-label", `Note for ${item.name}`);
      note.addEventListener("change", () => void this.act(() => this.restaurant.setItemNote(ticket.cid, item.id, note.value)));
      li.append(note);
    } else if (item.notes) {
      li.append(el("span", { className: "item-notes", textContent: `Note: ${item.notes}` }));
    }
    return li;
  }

  // The search, categories and products to add to the ticket.
  private productFinder(cid: string): [HTMLInputElement, HTMLElement, HTMLElement] {
    const search = el("input", { type: "search", placeholder: "Add a product", className: "ticket-search" });
    search.setAttribute("aria-label", "Add a product to the ticket");
    const found = el("div", { className: "ticket-found" });
    found.setAttribute("aria-label", "Products");
    found.setAttribute("role", "group");
    const showFound = () => {
      const list = this.index?.find(this.category, search.value, GRID_SIZE) ?? [];
      found.replaceChildren(
        ...list.map((p) => productButton(p.name, formatAmount(p.price), () => void this.pickProduct(cid, p))),
        ...(list.length === 0 ? [el("p", { className: "empty", textContent: "No product matches." })] : []),
      );
    };
    search.addEventListener("input", showFound);
    const categories = el("div", { className: "ticket-categories" });
    categories.setAttribute("aria-label", "Categories");
    categories.setAttribute("role", "group");
    const showCategories = () =>
      categories.replaceChildren(
        ...[{ id: ALL, name: "All" }, ...(this.index?.categories ?? [])].map((c) => {
          const b = button(c.name, () => {
            this.category = c.id;
            showCategories();
            showFound();
          });
          b.setAttribute("aria-pressed", String(c.id === this.category));
          return b;
        }),
      );
    if (this.index && !this.index.categories.some((c) => c.id === this.category)) this.category = ALL;
    showCategories();
    showFound();
    return [search, categories, found];
  }

  // The checks of a split ticket, each with its total and how to pay it.
  private checkList(ticket: ShownTicket, split: boolean): HTMLUListElement {
    const checkList = el("ul", { className: "list ticket-checks" });
    checkList.setAttribute("aria-label", `Checks of ticket ${ticket.ticketNo}`);
    if (!split) return checkList;
    for (const c of this.restaurant.checkViews(ticket)) {
      const li = el("li", { className: `ticket-check check-${c.status}` }, el("span", { textContent: `Check ${c.no}: ${formatAmount(c.total)}${c.status === "settled" ? `, paid (${c.orderRef ?? ""})` : ""}` }));
      li.dataset.check = String(c.no);
      if (c.status === "open" && c.items.length > 0) {
        li.append(
          button("Cash", () => this.askCash({ cid: ticket.cid, check: c.no, due: c.total }), `Settle check ${c.no} in cash`),
          button("Card", () => void this.settle(ticket.cid, c.no, { method: "card" }), `Settle check ${c.no} by card`),
        );
      }
      if (c.status === "settled" && c.orderRef) {
        const ref = c.orderRef;
        li.append(button("Reprint", () => void this.reprint(ref), `Reprint the receipt of check ${c.no}`));
      }
      checkList.append(li);
    }
    return checkList;
  }

  private askVoid(voiding: Voiding): void {
    this.voiding = voiding;
    this.takingCash = null;
    void this.refresh().then(() => this.ticketPane.querySelector<HTMLElement>(".void-confirm select")?.focus());
  }

  // The void asks for its reason and a second press before it is done;
  // Escape or Keep leaves without voiding.
  private voidForm(v: Voiding): HTMLFormElement {
    const form = el("form", { className: "void-confirm" });
    form.setAttribute("aria-label", `Void ${v.what}`);
    const reason = el("select", { className: "void-reason" });
    reason.setAttribute("aria-label", "Reason for the void");
    reason.append(el("option", { value: "", textContent: "Choose a reason" }), ...VOID_REASONS.map((r) => el("option", { value: r, textContent: r })));
    reason.value = v.reason ?? "";
    reason.addEventListener("change", () => (v.reason = reason.value));
    const confirm = el("button", { type: "submit", textContent: "Void" });
    confirm.setAttribute("aria-label", `Confirm: void ${v.what}`);
    const keep = () => {
      this.voiding = null;
      void this.refresh();
    };
    form.append(
      el("p", { textContent: `Void ${v.what}? This cannot be undone.` }),
      el("label", {}, "Reason ", reason),
      el("p", { className: "ticket-actions" }, confirm, button("Keep", keep, `Keep ${v.what}`)),
    );
    form.addEventListener("keydown", (e) => {
      if (e.key === "Escape") keep();
    });
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.act(async () => {
        const ticket = v.lineId === null ? await this.restaurant.voidTicket(v.cid, reason.value) : await this.restaurant.voidItem(v.cid, v.lineId, reason.value);
        this.voiding = null;
        return ticket;
      });
    });
    return form;
  }

  private askCash(taking: TakingCash): void {
    this.takingCash = taking;
    this.voiding = null;
    void this.refresh().then(() => this.ticketPane.querySelector<HTMLInputElement>(".cash-tendered")?.select());
  }

  // The amount the guest hands over; the change shows once it is taken.
  private cashForm(c: TakingCash): HTMLFormElement {
    const form = el("form", { className: "cash-form" });
    form.setAttribute("aria-label", "Cash payment");
    const amount = el("input", { className: "cash-tendered", value: c.typed ?? c.due, inputMode: "decimal", maxLength: 12 });
    amount.setAttribute("aria-label", "Amount tendered");
    amount.addEventListener("input", () => (c.typed = amount.value));
    if (c.typed !== undefined) queueMicrotask(() => amount.isConnected && amount.focus());
    const take = el("button", { type: "submit", textContent: "Take cash" });
    const cancel = () => {
      this.takingCash = null;
      void this.refresh();
    };
    form.append(
      el("p", { textContent: `To pay ${formatAmount(c.due)}${c.check === null ? "" : ` (check ${c.check})`}` }),
      el("label", {}, "Amount tendered ", amount),
      el("p", { className: "ticket-actions" }, take, button("Cancel", cancel, "Cancel the cash payment")),
    );
    form.addEventListener("keydown", (e) => {
      if (e.key === "Escape") cancel();
    });
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const typed = parseAmount(amount.value);
      if (typed === null) {
        this.message.textContent = 'Write the amount tendered like "20" or "20.50".';
        return;
      }
      void this.settle(c.cid, c.check, { method: "cash", amount: typed });
    });
    return form;
  }

  // Settles the ticket (or a check) with one tender, then shows the change
  // and prints the receipt, the drawer opening for cash.
  private async settle(cid: string, check: number | null, tender: { method: "cash" | "card"; amount?: string }): Promise<void> {
    const paid = await this.act(async () => {
      const result = check === null ? await this.restaurant.settleTicket(cid, tender) : await this.restaurant.settleCheck(cid, check, tender);
      this.takingCash = null;
      return result;
    });
    if (!paid) return;
    const { order, ticket } = paid;
    const what = check === null ? `Ticket ${ticket.ticketNo}` : `Check ${check} of ticket ${ticket.ticketNo}`;
    const change = tender.method === "cash" ? ` Change ${formatAmount(order.change)}.` : "";
    this.status.textContent = `${what} is paid.${change}`;
    if (!this.till.printSale) return;
    const failure = await this.till.printSale(order);
    if (failure) this.message.textContent = `The receipt did not print: ${failure}`;
    else this.status.textContent = `${what} is paid.${change} The receipt was printed.`;
  }

  // The box for how many of an item to move to a new check (the whole
  // quantity to begin with); typing in it ticks the item.
  private howMany(li: HTMLElement, item: TicketItem, pick: HTMLInputElement): HTMLInputElement {
    const input = el("input", { className: "split-qty", value: formatQuantity(item.qty), inputMode: "decimal", maxLength: 9 });
    input.setAttribute("aria-label", `How many of ${item.name} to move`);
    input.addEventListener("input", () => (pick.checked = true));
    li.append(input);
    return input;
  }

  // Adds a product; one with options asks for them first.
  private async pickProduct(cid: string, product: Product): Promise<void> {
    const groups = modifierGroups(product);
    if (groups.length === 0) {
      await this.act(() => this.restaurant.addItems(cid, [this.itemOf(product, [])]));
      return;
    }
    this.choosing = { cid, product, groups, chosen: new Set() };
    await this.refresh();
    this.ticketPane.querySelector<HTMLElement>(".ticket-options input")?.focus();
  }

  private itemOf(product: Product, modifiers: { groupId: string; optionId: string }[]): Record<string, unknown> {
    const sale = this.index?.forSale(product);
    return { productId: product.id, name: product.name, qty: "1", unitPrice: product.price, taxRate: sale?.taxRate ?? "0", stationId: product.stationId, stationName: product.stationName, modifiers };
  }

  // The options of the product being added: a group that takes one option
  // is a set of radio buttons (with "None" when it may be left out), any
  // other a set of check boxes. Escape or Cancel leaves without adding.
  private optionsForm(c: Choosing): HTMLFormElement {
    const form = el("form", { className: "ticket-options" });
    form.setAttribute("aria-label", `Options of ${c.product.name}`);
    for (const g of c.groups) {
      const set = el("fieldset", {}, el("legend", { textContent: `${g.name} (${groupRule(g)})` }));
      const single = g.max === 1;
      if (single && g.min === 0) set.append(this.optionInput(c, g, null, "None"));
      for (const o of g.options) set.append(this.optionInput(c, g, o.id, optionText(o.name, o.price)));
      if (single && g.min === 0 && !g.options.some((o) => c.chosen.has(optionKey(g.id, o.id)))) set.querySelector("input")!.checked = true;
      form.append(set);
    }
    const cancel = () => {
      this.choosing = null;
      void this.refresh().then(() => this.ticketPane.querySelector<HTMLElement>(".ticket-search")?.focus());
    };
    const add = el("button", { type: "submit", textContent: `Add ${c.product.name}` });
    add.setAttribute("aria-label", `Add ${c.product.name} with these options`);
    form.append(el("p", { className: "ticket-actions" }, add, button("Cancel", cancel, `Cancel adding ${c.product.name}`)));
    form.addEventListener("keydown", (e) => {
      if (e.key === "Escape") cancel();
    });
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.addChosen(c);
    });
    return form;
  }

  private optionInput(c: Choosing, g: ModifierGroup, optionId: string | null, text: string): HTMLLabelElement {
    const single = g.max === 1;
    const input = el("input", { type: single ? "radio" : "checkbox", name: `option-${g.id}`, checked: optionId !== null && c.chosen.has(optionKey(g.id, optionId)) });
    input.addEventListener("change", () => {
      if (single) for (const o of g.options) c.chosen.delete(optionKey(g.id, o.id));
      if (optionId !== null && input.checked) c.chosen.add(optionKey(g.id, optionId));
      else if (optionId !== null) c.chosen.delete(optionKey(g.id, optionId));
    });
    return el("label", { className: "option-label" }, input, ` ${text}`);
  }

  private async addChosen(c: Choosing): Promise<void> {
    const modifiers = c.groups.flatMap((g) => g.options.filter((o) => c.chosen.has(optionKey(g.id, o.id))).map((o) => ({ groupId: g.id, optionId: o.id })));
    const added = await this.act(async () => {
      const ticket = await this.restaurant.addItems(c.cid, [this.itemOf(c.product, modifiers)]);
      this.choosing = null;
      return ticket;
    });
    this.ticketPane.querySelector<HTMLElement>(added ? ".ticket-search" : ".ticket-options input")?.focus();
  }

  private async bill(ticket: Ticket): Promise<void> {
    await this.act(async () => {
      if (ticket.status === "open") await this.restaurant.requestBill(ticket.cid);
      const printed = await this.restaurant.printBill(ticket.cid);
      if (!printed.printed && printed.message) throw new FloorFailure("print", printed.message);
    });
  }
}

// The split the cashier chose: an item ticked moves whole, or the quantity
// typed for it when that is less.
function splitEntries(picks: readonly Pick[]): SplitEntry[] {
  return picks
    .filter((p) => p.pick.checked)
    .map(({ item, howMany }) => {
      if (!howMany) return item.id;
      const qty = parseQuantity(howMany.value);
      if (qty === null) throw new FloorFailure("bad_request", `Write how many of ${item.name} to move, like 1.`);
      return compare(qty, item.qty) === 0 ? item.id : { id: item.id, qty };
    });
}
