// The stock page of the back office: a branch's levels (all, or only the
// products under their low-stock level), one product's ledger with its
// running balance, an adjustment with its reason, and a count sheet that
// books what was counted. DOM only; every figure comes from the API.
import { el, labelled } from "../lib/dom";
import { type OfficeApi, query } from "./api";
import { localTime } from "./format";
import { ADJUSTMENT_REASONS, countEntry, movementLabel, quantity } from "./stock";
import { input, table } from "./widgets";

export interface StockBranch {
  id: string;
  name: string;
  shopName: string;
}

interface Level {
  productId: string;
  name: string;
  level: string;
  lowLevel: string | null;
  below: boolean;
  unit: string;
}

interface Movement {
  kind: string;
  quantity: string;
  reason: string;
  note: string;
  at: string;
  by: string | null;
  cashier: string | null;
  balance: string;
}

export class StockPage {
  private branchId = "";
  private onlyBelow = false;

  constructor(
    private readonly api: OfficeApi,
    private readonly into: HTMLElement,
    private readonly say: (e: unknown) => void,
    private readonly canManage: boolean,
  ) {}

  async show(branches: StockBranch[]): Promise<void> {
    if (branches.length === 0) {
      this.into.replaceChildren(el("p", { textContent: "Add a shop with a branch first: stock is kept per branch." }));
      return;
    }
    if (!branches.some((b) => b.id === this.branchId)) this.branchId = branches[0].id;
    const branch = el("select", { name: "branch" }, ...branches.map((b) => el("option", { value: b.id, textContent: `${b.shopName}, ${b.name}`, selected: b.id === this.branchId })));
    const below = input("below", { type: "checkbox", checked: this.onlyBelow });
    const form = el("form", { className: "office-form inline" }, labelled("Branch", branch), el("label", { className: "office-check" }, below, "Only products under their level"), el("button", { type: "submit", textContent: "Show" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.branchId = branch.value;
      this.onlyBelow = below.checked;
      void this.show(branches).catch((err: unknown) => this.say(err));
    });
    const levels = (await this.api.get<{ stock: Level[] }>(`/api/v1/branches/${encodeURIComponent(this.branchId)}/stock${query({ below: this.onlyBelow ? 1 : null })}`)).stock;
    const ledger = el("section", { className: "office-ledger" });
    ledger.setAttribute("aria-label", "Ledger");
    const rows = levels.map((l) => {
      const open = el("button", { type: "button", textContent: l.name });
      open.setAttribute("aria-label", `Ledger of ${l.name}`);
      open.addEventListener("click", () => void this.showLedger(l.productId, ledger).catch((err: unknown) => this.say(err)));
      const state = l.below ? el("strong", { className: "office-bad", textContent: "Below its level" }) : "";
      return [open, `${quantity(l.level)}${l.unit ? ` ${l.unit}` : ""}`, l.lowLevel === null ? "" : quantity(l.lowLevel), state];
    });
    const caption = this.onlyBelow ? `${levels.length} ${levels.length === 1 ? "product" : "products"} under their level` : `Stock of ${levels.length} ${levels.length === 1 ? "product" : "products"}`;
    const blocks: Node[] = [form, levels.length ? table(caption, ["Product", "In stock", "Low level", ""], rows) : el("p", { textContent: this.onlyBelow ? "No product is under its level." : "No product of the catalogue keeps stock." })];
    if (this.canManage && levels.length) blocks.push(this.adjustmentForm(levels, branches), this.countSheet(levels, branches));
    blocks.push(ledger);
    this.into.replaceChildren(...blocks);
  }

  private async showLedger(productId: string, into: HTMLElement): Promise<void> {
    const l = await this.api.get<{ name: string; level: string; movements: Movement[] }>(`/api/v1/branches/${encodeURIComponent(this.branchId)}/stock/ledger${query({ product: productId })}`);
    const rows = l.movements.map((m) => [localTime(m.at), movementLabel(m.kind, m.reason, m.quantity), quantity(m.quantity), quantity(m.balance), m.by ?? m.cashier ?? "", m.note]);
    into.replaceChildren(
      el("h2", { textContent: `Ledger of ${l.name}: ${quantity(l.level)} in stock` }),
      rows.length ? table(`Movements of ${l.name}, oldest first`, ["Time", "Movement", "Quantity", "Balance", "By", "Note"], rows) : el("p", { textContent: "No movement yet." }),
    );
    into.tabIndex = -1;
    into.focus();
  }

  private adjustmentForm(levels: Level[], branches: StockBranch[]): HTMLElement {
    const product = el("select", { name: "product" }, ...levels.map((l) => el("option", { value: l.productId, textContent: l.name })));
    const amount = input("quantity", { inputMode: "decimal", required: true, placeholder: "-2", size: 8 });
    const reason = el("select", { name: "reason" }, ...ADJUSTMENT_REASONS.map(([value, label]) => el("option", { value, textContent: label })));
    const note = input("note", { maxLength: 500 });
    const form = el("form", { className: "office-form inline" }, labelled("Product", product), labelled("Quantity (+ in, − out)", amount), labelled("Reason", reason), labelled("Note", note), el("button", { type: "submit", textContent: "Book adjustment" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const q = amount.value.trim().replace(",", ".").replace("−", "-");
      void this.api.post(`/api/v1/branches/${encodeURIComponent(this.branchId)}/stock/adjustments`, { productId: product.value, quantity: q, reason: reason.value, note: note.value.trim() }).then(
        () => void this.show(branches).then(() => this.say(new Error("The adjustment is booked."))),
        (err: unknown) => this.say(err),
      );
    });
    return el("section", { className: "office-stock-adjust" }, el("h2", { textContent: "Adjustment" }), form);
  }

  private countSheet(levels: Level[], branches: StockBranch[]): HTMLElement {
    const fields = levels.map((l) => ({ level: l, field: input(`count-${l.productId}`, { inputMode: "decimal", size: 8 }) }));
    for (const { level, field } of fields) field.setAttribute("aria-label", `Counted ${level.name}`);
    const sheet = table("Count sheet: leave a product empty when it was not counted", ["Product", "In stock", "Counted"], fields.map(({ level, field }) => [level.name, quantity(level.level), field]));
    const form = el("form", { className: "office-count" }, sheet, el("button", { type: "submit", textContent: "Book count" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const lines: { productId: string; counted: string }[] = [];
      for (const { level, field } of fields) {
        const read = countEntry(field.value);
        if (!read.ok) {
          this.say(new Error(`${level.name}: ${read.sentence}`));
          field.focus();
          return;
        }
        if (read.value !== null) lines.push({ productId: level.productId, counted: read.value });
      }
      if (lines.length === 0) {
        this.say(new Error("Enter what was counted of at least one product."));
        return;
      }
      void this.api.post<{ lines: unknown[] }>(`/api/v1/branches/${encodeURIComponent(this.branchId)}/stock/counts`, { lines }).then(
        (booked) => void this.show(branches).then(() => this.say(new Error(`The count of ${booked.lines.length} ${booked.lines.length === 1 ? "product" : "products"} is booked.`))),
        (err: unknown) => this.say(err),
      );
    });
    return el("section", { className: "office-stock-count" }, el("h2", { textContent: "Stock count" }), form);
  }
}
