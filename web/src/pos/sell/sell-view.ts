// The sell screen: categories, search and barcode entry, the product grid,
// and the cart with quantities, discounts and notes. DOM only; the sale
// itself is the SaleSession's.
import { formatAmount, formatQuantity } from "../../lib/amounts";
import { isZero, sum } from "../../lib/decimal";
import { ALL, type CatalogueIndex } from "../catalogue/catalogue";
import { type CartLine, discountText, parseDiscount, parseQuantity } from "../shared/cart";
import type { SaleSession } from "./sale-session";
import { ScanDetector } from "./scan";
import type { TaxRate } from "../catalogue/catalogue-import";
import { parseAmount } from "../shared/payment";
import type { Product } from "../catalogue/catalogue-import";
import { lastOneQuestion, leftText } from "../stock/till-stock";
import { el } from "../../lib/dom";

// Products shown at once; "Show more" shows the next as many.
export const GRID_LIMIT = 60;

function labelled<T extends HTMLElement>(node: T, label: string): T {
  node.setAttribute("aria-label", label);
  return node;
}

interface ProductCard {
  button: HTMLButtonElement;
  name: HTMLSpanElement;
  price: HTMLSpanElement;
  // "3 left" for a product that keeps stock, after a space of its own.
  left: HTMLSpanElement;
  gap: Text;
}

export interface SellViewOptions {
  say: (sentence: string | null) => void;
  // Asks for a manager's PIN for a discount above the till's limit (none
  // needed for a user whose role may); false when none was given.
  overLimit?: () => Promise<boolean>;
  pay: () => void;
  inclusive: () => boolean;
  // The pay screen is taking a payment.
  paying: () => boolean;
  // The shift: sales are paid only while one is open.
  shift: { isOpen: () => boolean; open: () => Promise<void> };
  // The catalogue's tax rates, offered for a custom amount.
  taxRates: () => readonly TaxRate[];
  // Opens the cash drawer without a sale; the sentence to show.
  noSale: () => Promise<string>;
  // What an empty catalogue offers to do first.
  firstSteps: { label: string; run: () => void }[];
  // Starts an exchange: the sale in progress is what the customer takes.
  exchange?: () => void;
}

export class SellView {
  readonly search: HTMLInputElement;
  private readonly categories: HTMLElement;
  private readonly grid: HTMLElement;
  private readonly lines: HTMLOListElement;
  private readonly totals: HTMLElement;
  private readonly orderDiscount: HTMLInputElement;
  private readonly note: HTMLInputElement;
  private readonly payButton: HTMLButtonElement;
  private index: CatalogueIndex | null = null;
  private category = ALL;
  private shown: { id: string }[] = [];
  private readonly cards: ProductCard[] = [];
  private readonly emptyNote = el("div", { className: "empty" });
  private readonly more: HTMLElement;
  private readonly moreButton: HTMLButtonElement;
  private readonly moreCount: HTMLElement;
  private limit = GRID_LIMIT;
  // The levels of the products that keep stock, as the till knows them.
  private stock: ReadonlyMap<string, string> = new Map();
  private readonly scanner = new ScanDetector();
  // The field a run of fast digits began in and its text before it: a scan
  // leaves the field as it was.
  private before: { field: HTMLInputElement | HTMLTextAreaElement; value: string } | null = null;
  // Each line's quantity as last drawn; null before the first drawing.
  private quantities: Map<string, string> | null = null;
  private readonly shiftBanner: HTMLElement;
  private readonly customRow: HTMLElement;

  constructor(
    private readonly root: HTMLElement,
    private readonly session: SaleSession,
    private readonly options: SellViewOptions,
  ) {
    this.search = labelled(el("input", { type: "search", id: "sell-search", placeholder: "Search or scan a barcode", autocomplete: "off" }), "Search products or scan a barcode");
    this.categories = labelled(el("div", { className: "categories" }), "Categories");
    this.categories.setAttribute("role", "toolbar");
    this.grid = labelled(el("div", { className: "product-grid" }), "Products");
    this.lines = labelled(el("ol", { className: "cart-lines" }), "Cart");
    this.totals = el("dl", { className: "cart-totals" });
    this.orderDiscount = labelled(el("input", { className: "order-discount", placeholder: "e.g. 10% or 5.00", inputMode: "decimal" }), "Order discount");
    this.note = labelled(el("input", { className: "order-note", placeholder: "Note for this sale", maxLength: 500 }), "Note for this sale");
    this.payButton = el("button", { type: "button", className: "pay", textContent: "Pay (F9)" });
    this.payButton.setAttribute("aria-keyshortcuts", "F9");

    this.moreCount = el("span", { className: "grid-count" });
    this.moreCount.setAttribute("role", "status");
    this.moreButton = el("button", { type: "button", className: "grid-more", textContent: "Show more" });
    this.more = el("p", { className: "grid-more-row" }, this.moreCount, this.moreButton);
    this.moreButton.addEventListener("click", () => {
      this.limit += GRID_LIMIT;
      this.renderGrid();
    });
    const left = el("div", { className: "sell-left" }, this.search, this.categories, this.grid, this.more);
    const orderRow = el(
      "div",
      { className: "order-row" },
      el("label", {}, "Order discount ", this.orderDiscount),
      el("label", {}, "Note ", this.note),
    );
    const clear = el("button", { type: "button", className: "clear-cart", textContent: "Clear sale" });
    const custom = el("button", { type: "button", className: "custom-amount", textContent: "Custom amount" });
    const noSale = el("button", { type: "button", className: "no-sale", textContent: "No sale" });
    noSale.addEventListener("click", () => void this.options.noSale().then((s) => this.options.say(s)));
    this.customRow = el("div", { className: "custom-row", hidden: true });
    custom.addEventListener("click", () => this.openCustom());
    const openShift = el("button", { type: "button", className: "open-shift", textContent: "Open shift" });
    openShift.addEventListener("click", () => void this.options.shift.open().then(() => this.renderShift()));
    this.shiftBanner = el("p", { className: "shift-banner", hidden: true }, "No shift is open: sales are paid only in a shift. ", openShift);
    const payRow = el("div", { className: "pay-row" }, clear, custom, noSale, this.payButton);
    const exchange = this.options.exchange;
    if (exchange) {
      const b = el("button", { type: "button", className: "start-exchange", textContent: "Exchange" });
      b.addEventListener("click", () => exchange());
      this.payButton.before(b);
    }
    const right = el("div", { className: "sell-right" }, this.shiftBanner, this.lines, this.customRow, orderRow, this.totals, payRow);
    root.replaceChildren(el("div", { className: "sell" }, left, right));

    this.wireProducts();
    this.wireCart(clear);
    session.on((e) => {
      if (e.kind === "changed") this.renderCart();
    });
  }

  // Searching, the categories and the product grid, and the scanner.
  private wireProducts(): void {
    this.search.addEventListener("input", () => {
      this.limit = GRID_LIMIT;
      this.renderGrid();
    });
    this.search.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        this.enter();
      } else if (e.key === "ArrowDown") {
        e.preventDefault();
        this.grid.querySelector<HTMLButtonElement>("button")?.focus();
      }
    });
    this.categories.addEventListener("click", (e) => {
      const button = (e.target as HTMLElement).closest("button");
      if (!button) return;
      this.category = button.dataset.category ?? ALL;
      this.limit = GRID_LIMIT;
      this.renderCategories();
      this.renderGrid();
    });
    this.grid.addEventListener("click", (e) => {
      const button = (e.target as HTMLElement).closest<HTMLButtonElement>("button[data-product]");
      const product = button && this.index?.product(button.dataset.product!);
      if (product) this.sell(product);
    });
    this.grid.addEventListener("keydown", (e) => this.gridKeys(e));
    // A scanner types wherever the focus is, the page itself included: its
    // keys are read before any field sees them, while this screen shows.
    document.addEventListener("keydown", (e) => this.scanKeys(e), true);
  }

  // The cart's lines, its discount and note, and clearing it.
  private wireCart(clear: HTMLButtonElement): void {
    this.lines.addEventListener("change", (e) => this.lineChanged(e.target as HTMLInputElement));
    this.lines.addEventListener("click", (e) => {
      const button = (e.target as HTMLElement).closest<HTMLButtonElement>("button[data-remove]");
      if (button) this.session.remove(button.dataset.remove!);
    });
    this.orderDiscount.addEventListener("change", () => this.orderDiscountChanged());
    this.note.addEventListener("change", () => this.session.setNote(this.note.value));
    clear.addEventListener("click", () => {
      if (this.session.cart.lines.length > 0 && confirm("Clear this sale? Its lines will be removed.")) this.session.clear();
      // The keyboard is back where sales are made once the question closes.
      this.search.focus();
    });
    this.payButton.addEventListener("click", () => this.options.pay());
  }

  // A discount typed for the whole order: refused beyond the till's limit
  // unless a manager allows it.
  private orderDiscountChanged(): void {
    const d = parseDiscount(this.orderDiscount.value);
    if (d === "bad") {
      this.options.say("Write the order discount as a percentage like 10% or an amount like 5.00.");
      this.orderDiscount.value = discountText(this.session.cart.orderDiscount);
      return;
    }
    const refusal = this.session.setOrderDiscount(d);
    if (refusal) {
      const undo = () => {
        this.options.say(refusal);
        this.orderDiscount.value = discountText(this.session.cart.orderDiscount);
      };
      if (!this.options.overLimit) return undo();
      void this.options.overLimit().then((allowed) => {
        // Refused even so (the whole price): the till's own limit is said.
        if (allowed ? this.session.setOrderDiscount(d, true) : refusal) {
          this.options.say(refusal);
          this.orderDiscount.value = discountText(this.session.cart.orderDiscount);
        }
      });
    }
  }

  // An open-price item: the amount and its tax rate, typed in.
  private openCustom(): void {
    const amount = el("input", { className: "custom-price", inputMode: "decimal", placeholder: "0.00", autocomplete: "off" });
    amount.setAttribute("aria-label", "Custom amount");
    const tax = el("select", { className: "custom-tax" });
    tax.setAttribute("aria-label", "Tax of the custom amount");
    for (const t of this.options.taxRates()) tax.append(el("option", { value: t.rate, textContent: `Tax ${t.rate}%` }));
    tax.append(el("option", { value: "0", textContent: "No tax" }));
    const add = el("button", { type: "button", className: "custom-add", textContent: "Add to the sale" });
    const cancel = el("button", { type: "button", textContent: "Cancel" });
    const done = () => {
      this.customRow.hidden = true;
      this.customRow.replaceChildren();
      this.search.focus();
    };
    const take = () => {
      const price = parseAmount(amount.value);
      if (price === null || isZero(price)) {
        this.options.say("Write the custom amount like 4.50.");
        amount.focus();
        return;
      }
      this.session.add({ id: "custom-amount", name: "Custom amount", price, taxRate: tax.value });
      this.options.say(null);
      done();
    };
    add.addEventListener("click", take);
    amount.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        take();
      } else if (e.key === "Escape") done();
    });
    cancel.addEventListener("click", done);
    this.customRow.replaceChildren(amount, tax, add, cancel);
    this.customRow.hidden = false;
    amount.focus();
  }

  // One more of the product into the sale, asked first when that takes
  // the last one in stock (selling on is allowed). False when not sold.
  private sell(product: Product): boolean {
    if (!this.index) return false;
    const inSale = sum(this.session.cart.lines.filter((l) => l.productId === product.id).map((l) => l.quantity));
    const question = lastOneQuestion(product.name, this.stock.get(product.id), inSale);
    if (question && !confirm(question)) return false;
    this.session.add(this.index.forSale(product));
    return true;
  }

  // The stock levels changed (a pull, a sale, a delivery): the buttons say so.
  setStock(levels: ReadonlyMap<string, string>): void {
    this.stock = levels;
    this.shown = [];
    this.renderGrid();
  }

  // Shows or hides the banner that offers to open a shift.
  renderShift(): void {
    this.shiftBanner.hidden = this.options.shift.isOpen();
  }

  setCatalogue(index: CatalogueIndex): void {
    this.index = index;
    // The same products may have new names or prices: every card is drawn again.
    this.shown = [];
    this.renderCategories();
    this.renderGrid();
  }

  // A key anywhere while this screen shows. Digits that begin a run go where
  // they go (a person typing), except that outside a text field they start
  // a search; Enter ending a scanner's run takes the run back out of the
  // field it went into and looks its code up instead of letting the field
  // have it (a barcode in a Discount field would make the item free).
  private scanKeys(e: KeyboardEvent): void {
    if (this.root.hidden || e.ctrlKey || e.altKey || e.metaKey) return;
    const seen = this.scanner.key(e.key, e.timeStamp);
    if (seen.kind === "first") {
      const target = e.target;
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) {
        this.before = { field: target, value: target.value };
      } else if (target instanceof HTMLSelectElement || this.options.paying()) {
        this.before = null;
      } else {
        this.search.value = "";
        this.search.focus();
        this.before = { field: this.search, value: "" };
      }
      return;
    }
    if (seen.kind !== "scan") return;
    e.preventDefault();
    e.stopPropagation();
    const before = this.before;
    this.before = null;
    if (before) {
      before.field.value = before.value;
      if (before.field === this.search) this.renderGrid();
    }
    this.lookup(seen.code);
  }

  // A scanned code: its product goes into the sale.
  private lookup(code: string): void {
    if (this.options.paying()) {
      this.options.say("This sale is being paid: finish the payment, or go back to the sale, before scanning.");
      return;
    }
    const product = this.index?.barcode(code);
    if (!product || !this.index) {
      this.options.say(`No product with barcode ${code}.`);
      return;
    }
    if (this.sell(product)) this.options.say(null);
  }

  // Barcode (digits then Enter) or the only product found.
  private enter(): void {
    const text = this.search.value.trim();
    if (!text || !this.index) return;
    const byCode = this.index.barcode(text);
    const found = byCode ? [byCode] : this.index.find(this.category, text, 2);
    if (found.length === 1) {
      if (!this.sell(found[0])) return;
      this.search.value = "";
      this.renderGrid();
      this.options.say(null);
    } else if (/^\d+$/.test(text) && found.length === 0) {
      this.options.say(`No product with barcode ${text}.`);
      this.search.select();
    } else if (found.length === 0) {
      this.options.say(`No product matches "${text}".`);
    } else {
      this.grid.querySelector<HTMLButtonElement>("button")?.focus();
    }
  }

  private gridKeys(e: KeyboardEvent): void {
    const buttons = [...this.grid.querySelectorAll<HTMLButtonElement>("button")];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const columns = Math.max(1, Math.round(this.grid.clientWidth / (buttons[0]?.offsetWidth || 1)));
    const move = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns }[e.key];
    if (move === undefined) return;
    e.preventDefault();
    const next = at + move;
    if (next < 0) this.search.focus();
    else buttons[Math.min(next, buttons.length - 1)]?.focus();
  }

  private lineChanged(input: HTMLInputElement): void {
    const id = input.dataset.line;
    const line = this.session.cart.lines.find((l) => l.id === id);
    if (!id || !line) return;
    if (input.dataset.field === "quantity") {
      const q = parseQuantity(input.value);
      if (q === null) {
        this.options.say(`The quantity of ${line.name} must be a number above zero, like 2 or 0.5.`);
        input.value = line.quantity;
      } else this.session.setQuantity(id, q);
    } else if (input.dataset.field === "discount") {
      const d = parseDiscount(input.value);
      if (d === "bad") {
        this.options.say(`Write the discount on ${line.name} as a percentage like 10% or an amount like 1.50.`);
        input.value = discountText(line.discount);
      } else {
        const refusal = this.session.setLineDiscount(id, d);
        if (refusal && !this.options.overLimit) {
          this.options.say(refusal);
          input.value = discountText(line.discount);
        } else if (refusal && this.options.overLimit) {
          void this.options.overLimit().then((allowed) => {
            // Refused even so (the whole price): the till's own limit is said.
            if (allowed ? this.session.setLineDiscount(id, d, true) : refusal) {
              this.options.say(refusal);
              input.value = discountText(line.discount);
            }
          });
        }
      }
    } else if (input.dataset.field === "note") {
      this.session.setLineNote(id, input.value);
    }
  }

  renderCategories(): void {
    const all = [{ id: ALL, name: "All" }, ...(this.index?.categories ?? [])];
    this.categories.replaceChildren(
      ...all.map((c) => {
        const b = el("button", { type: "button", textContent: c.name });
        b.dataset.category = c.id;
        b.setAttribute("aria-pressed", String(c.id === this.category));
        return b;
      }),
    );
  }

  // The grid keeps its product buttons and rewrites only the ones whose
  // product changed: a keystroke costs a few text changes, not a new grid.
  renderGrid(): void {
    if (!this.index) return;
    const all = this.index.find(this.category, this.search.value, Number.MAX_SAFE_INTEGER);
    const found = all.length > this.limit ? all.slice(0, this.limit) : all;
    this.more.hidden = all.length <= GRID_LIMIT;
    this.moreButton.hidden = found.length === all.length;
    this.moreCount.textContent = `${found.length} of ${all.length} products shown`;
    const empty = found.length === 0;
    if (found.length === this.shown.length && found.every((p, i) => p.id === this.shown[i].id) && empty === this.emptyNote.isConnected) return;
    this.shown = found;
    found.forEach((p, i) => {
      const card = this.cards[i] ?? this.newCard();
      const price = formatAmount(p.price);
      const level = this.stock.get(p.id);
      const left = level === undefined ? "" : leftText(level);
      if (card.button.dataset.product !== p.id || card.name.textContent !== p.name || card.price.textContent !== price || card.left.textContent !== left) {
        card.button.dataset.product = p.id;
        card.name.textContent = p.name;
        card.price.textContent = price;
        card.left.textContent = left;
        card.left.hidden = left === "";
        card.gap.data = left === "" ? "" : " ";
        card.button.setAttribute("aria-label", left ? `${p.name}, ${price}, ${left}` : `${p.name}, ${price}`);
      }
    });
    const showing = this.grid.childElementCount - (this.emptyNote.isConnected ? 1 : 0);
    for (let i = showing; i < found.length; i++) this.grid.append(this.cards[i].button);
    for (let i = showing - 1; i >= found.length; i--) this.cards[i].button.remove();
    if (found.length === 0) {
      if (this.index.size === 0) {
        const steps = this.options.firstSteps.map(({ label, run }) => {
          const b = el("button", { type: "button", className: "first-step", textContent: label });
          b.addEventListener("click", run);
          return b;
        });
        this.emptyNote.replaceChildren(el("p", { textContent: "No products yet. To start selling:" }), el("div", { className: "first-steps" }, ...steps));
      } else {
        this.emptyNote.replaceChildren("No product matches.");
      }
      this.grid.append(this.emptyNote);
    } else {
      this.emptyNote.remove();
    }
  }

  private newCard(): ProductCard {
    const name = el("span", { className: "product-name" });
    const price = el("span", { className: "product-price" });
    const left = el("span", { className: "product-left", hidden: true });
    const gap = document.createTextNode("");
    // The space keeps the name and the price apart in the name read out.
    const card = { button: el("button", { type: "button", className: "product" }, name, " ", price, gap, left), name, price, left, gap };
    this.cards.push(card);
    return card;
  }

  renderCart(): void {
    const focus = document.activeElement as HTMLInputElement | null;
    const again = focus && this.lines.contains(focus) ? { line: focus.dataset.line, field: focus.dataset.field } : null;
    const { cart, totals } = this.session;
    this.lines.replaceChildren(...cart.lines.map((line, i) => this.lineRow(line, totals.lines[i].amount)));
    if (cart.lines.length === 0) this.lines.append(el("li", { className: "empty", textContent: "Scan or choose a product to start a sale." }));
    if (again) this.lines.querySelector<HTMLElement>(`[data-line="${again.line}"][data-field="${again.field}"]`)?.focus();
    // The line just added (or added to) is scrolled into sight; the lines
    // of a cart read back at start are not "added".
    const before = this.quantities;
    const first = before === null;
    const added = first ? undefined : cart.lines.find((l) => before.get(l.id) !== l.quantity);
    this.quantities = new Map(cart.lines.map((l) => [l.id, l.quantity]));
    if (added) this.lines.querySelector<HTMLElement>(`li[data-line="${added.id}"]`)?.scrollIntoView({ block: "nearest" });
    if (document.activeElement !== this.orderDiscount) this.orderDiscount.value = discountText(cart.orderDiscount);
    if (document.activeElement !== this.note) this.note.value = cart.note;
    const rows: [string, string, string][] = [["Subtotal", totals.subtotal, "subtotal"]];
    if (!isZero(totals.discountTotal)) rows.push(["Discounts", `-${formatAmount(totals.discountTotal)}`, "discounts"]);
    const inclusive = this.options.inclusive();
    for (const t of totals.taxes) rows.push([`${inclusive ? "Incl. tax" : "Tax"} ${t.rate}%`, t.tax, "tax"]);
    rows.push(["Total", totals.total, "total"]);
    this.totals.replaceChildren(
      ...rows.flatMap(([label, value, key]) => {
        const dt = el("dt", { textContent: label });
        const dd = el("dd", { textContent: value.startsWith("-") ? value : formatAmount(value) });
        dd.dataset.total = key;
        return [dt, dd];
      }),
    );
    this.payButton.disabled = cart.lines.length === 0;
  }

  private lineRow(line: CartLine, amount: string): HTMLLIElement {
    const field = (name: string, value: string, label: string, extra: Partial<HTMLInputElement> = {}) => {
      const input = labelled(el("input", { value, ...extra }), label);
      input.dataset.line = line.id;
      input.dataset.field = name;
      return input;
    };
    const unit = line.unit && line.unit !== "piece" ? line.unit : "";
    const li = el(
      "li",
      { className: "cart-line" },
      el("span", { className: "line-name", textContent: line.name }),
      field("quantity", formatQuantity(line.quantity), `Quantity of ${line.name}`, { className: "qty", inputMode: "decimal" }),
      el("span", { className: "line-unit", textContent: unit }),
      el("span", { className: "line-amount", textContent: formatAmount(amount) }),
      field("discount", discountText(line.discount), `Discount on ${line.name}`, { className: "line-discount", placeholder: "Discount" }),
      field("note", line.note, `Note for ${line.name}`, { className: "line-note", placeholder: "Note", maxLength: 200 }),
      labelled(el("button", { type: "button", className: "remove", textContent: "\u00d7" }), `Remove ${line.name}`),
    );
    (li.lastElementChild as HTMLElement).dataset.remove = line.id;
    li.dataset.line = line.id;
    return li;
  }
}
