// The settings screen's "Products" section: find a product and change or
// remove it, or add a new one. DOM only; the form is read by product-edit.
import type { Catalogue, Product } from "./catalogue-import";
import { type ProductEdit, type ProductForm, productForm, readProductForm } from "./product-edit";
import { el } from "../../lib/dom";

export interface ProductEditorHandlers {
  catalogue: () => Catalogue;
  // Stores the product; the sentence of a failure, or null.
  save: (edit: Extract<ProductEdit, { ok: true }>) => Promise<string | null>;
  remove: (id: string) => Promise<string | null>;
}

const FOUND_LIMIT = 12;
type Field = Exclude<keyof ProductForm, "id">;
const FIELDS: [Field, string, string][] = [
  ["name", "Name", ""],
  ["category", "Category", "New or existing"],
  ["price", "Price", "2.50"],
  ["tax", "Tax in percent", "10"],
  ["barcode", "Barcode", ""],
  ["station", "Kitchen station", "None"],
  ["unit", "Unit", "piece"],
];

export class ProductEditorView {
  private readonly status: HTMLElement;
  private readonly found: HTMLElement;
  private readonly search: HTMLInputElement;
  private readonly inputs = new Map<Field, HTMLInputElement | HTMLTextAreaElement>();
  private readonly categories: HTMLDataListElement;
  private readonly title: HTMLElement;
  private readonly removeButton: HTMLButtonElement;
  private readonly confirmRow: HTMLElement;
  private editing: string | null = null;

  constructor(
    root: HTMLElement,
    private readonly h: ProductEditorHandlers,
  ) {
    this.status = el("p", { className: "settings-status" });
    this.status.setAttribute("role", "status");
    this.search = el("input", { type: "search", id: "product-find", placeholder: "Name or barcode", autocomplete: "off" });
    this.found = el("ul", { className: "list product-found" });
    this.found.setAttribute("aria-label", "Products found");
    this.search.addEventListener("input", () => this.renderFound());
    this.categories = el("datalist", { id: "product-categories" });
    this.title = el("h3", { textContent: "New product" });
    const fields = FIELDS.map(([key, label, placeholder]) => {
      const input = el("input", { id: `product-${key}`, placeholder, maxLength: key === "name" ? 120 : 64 });
      if (key === "price" || key === "tax") input.inputMode = "decimal";
      if (key === "category") input.setAttribute("list", "product-categories");
      this.inputs.set(key, input);
      return el("label", { className: "field", htmlFor: input.id }, el("span", { textContent: label }), input);
    });
    const modifiers = el("textarea", { id: "product-modifiers", rows: 3, cols: 60, placeholder: "Milk (0-1): Oat +0.40, Soy +0.40, Whole", maxLength: 4000 });
    this.inputs.set("modifiers", modifiers);
    const save = el("button", { type: "button", className: "product-save", textContent: "Save product" });
    save.addEventListener("click", () => void this.save());
    const fresh = el("button", { type: "button", textContent: "New product" });
    fresh.addEventListener("click", () => this.edit(null));
    this.removeButton = el("button", { type: "button", className: "product-remove", textContent: "Remove product", hidden: true });
    this.confirmRow = el("div", { className: "confirm-remove", hidden: true });
    this.removeButton.addEventListener("click", () => this.confirmRemove());
    const section = el(
      "section",
      { id: "product-editor" },
      el("h2", { textContent: "Products" }),
      el("label", { className: "field", htmlFor: "product-find" }, el("span", { textContent: "Find a product to change" }), this.search),
      this.found,
      this.title,
      ...fields,
      this.categories,
      el("label", { className: "field modifiers-field", htmlFor: "product-modifiers" }, el("span", { textContent: "Options, a group a line" }), modifiers),
      el("p", {}, save, fresh, this.removeButton),
      this.confirmRow,
      this.status,
    );
    section.setAttribute("aria-label", "Products");
    root.replaceChildren(section);
    this.edit(null);
  }

  private renderFound(): void {
    const text = this.search.value.trim().toLocaleLowerCase();
    if (!text) {
      this.found.replaceChildren();
      return;
    }
    const hits = this.h
      .catalogue()
      .products.filter((p) => p.name.toLocaleLowerCase().includes(text) || (p.barcode ?? "").includes(text))
      .slice(0, FOUND_LIMIT);
    this.found.replaceChildren(
      ...hits.map((p) => {
        const b = el("button", { type: "button", textContent: `Change ${p.name}` });
        b.addEventListener("click", () => this.edit(p));
        return el("li", {}, el("span", { textContent: `${p.name} ${p.price}${p.barcode ? ` (${p.barcode})` : ""}` }), b);
      }),
    );
    if (hits.length === 0) this.found.append(el("li", { textContent: "No product matches." }));
  }

  // Puts a product (null: a new one) into the form.
  edit(product: Product | null): void {
    const catalogue = this.h.catalogue();
    const form = productForm(product, catalogue);
    this.editing = form.id;
    for (const [key, input] of this.inputs) input.value = form[key];
    this.categories.replaceChildren(...catalogue.categories.map((c) => el("option", { value: c.name })));
    this.title.textContent = product ? `Change ${product.name}` : "New product";
    this.removeButton.hidden = !product;
    this.confirmRow.hidden = true;
    if (product) this.inputs.get("name")!.focus();
  }

  private form(): ProductForm {
    const value = (key: Field) => this.inputs.get(key)!.value;
    return { id: this.editing, name: value("name"), category: value("category"), price: value("price"), tax: value("tax"), barcode: value("barcode"), station: value("station"), unit: value("unit"), modifiers: value("modifiers") };
  }

  private async save(): Promise<void> {
    const edit = readProductForm(this.form(), this.h.catalogue());
    if (!edit.ok) {
      this.status.textContent = edit.sentence;
      return;
    }
    const failure = await this.h.save(edit);
    if (failure) {
      this.status.textContent = failure;
      return;
    }
    this.status.textContent = `${edit.product.name} was saved.`;
    this.edit(this.h.catalogue().products.find((p) => p.id === edit.product.id) ?? null);
    this.renderFound();
  }

  private confirmRemove(): void {
    const id = this.editing;
    const product = this.h.catalogue().products.find((p) => p.id === id);
    if (!id || !product) return;
    const yes = el("button", { type: "button", className: "product-remove-yes", textContent: `Remove ${product.name}` });
    const no = el("button", { type: "button", textContent: "Keep it" });
    yes.addEventListener("click", () =>
      void this.h.remove(id).then((failure) => {
        this.status.textContent = failure ?? `${product.name} was removed.`;
        if (!failure) {
          this.edit(null);
          this.renderFound();
        }
      }),
    );
    no.addEventListener("click", () => {
      this.confirmRow.hidden = true;
      this.removeButton.focus();
    });
    this.confirmRow.replaceChildren(el("p", { textContent: `Remove ${product.name} from the catalogue? Sales already made keep it.` }), yes, no);
    this.confirmRow.hidden = false;
    yes.focus();
  }
}
