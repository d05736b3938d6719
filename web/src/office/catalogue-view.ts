// The catalogue page of the back office: a shop's products with their
// prices, the catalogue as CSV or JSON, a file imported (the till's import
// screen: encoding, first rows, column mapping, then the import, whole or not
// at all), and a category's prices changed by a percentage, previewed first.
// DOM only; the reading is catalogue.ts's, every figure comes from the API.
import { el, labelled } from "../lib/dom";
import { CatalogueImportView, type ImportOutcome } from "../pos/catalogue/catalogue-import-view";
import { type OfficeApi, OfficeApiError, query } from "./api";
import { type CatalogueUpload, type ExportedCatalogue, PRICE_STEPS, bulkSentence, catalogueUpload, percentEntry, previewForOffice } from "./catalogue";
import { money } from "./format";
import { input, table } from "./widgets";

interface Shop {
  id: string;
  name: string;
  currency: string;
}

interface BulkAnswer {
  written: number;
  lines: { productId: string; name: string; old: string; new: string }[];
}

export class CataloguePage {
  private shopId = "";
  private existing: ExportedCatalogue = { products: [], categories: [], taxRates: [] };
  private readonly list = el("section", { className: "office-catalogue" });
  private readonly bulk = el("section", { className: "office-bulk" });
  private importer: CatalogueImportView | null = null;

  constructor(
    private readonly api: OfficeApi,
    private readonly into: HTMLElement,
    private readonly say: (e: unknown) => void,
    private readonly canManage: boolean,
    private readonly shops: Shop[],
  ) {}

  private get shop(): Shop {
    return this.shops.find((s) => s.id === this.shopId)!;
  }

  async show(): Promise<void> {
    if (this.shops.length === 0) {
      this.into.replaceChildren(el("p", { textContent: "Add a shop first: prices are kept per shop." }));
      return;
    }
    if (!this.shops.some((s) => s.id === this.shopId)) this.shopId = this.shops[0].id;
    const shop = el("select", { name: "shop" }, ...this.shops.map((s) => el("option", { value: s.id, textContent: s.name, selected: s.id === this.shopId })));
    const pick = el("form", { className: "office-form inline" }, labelled("Prices of the shop", shop), el("button", { type: "submit", textContent: "Show" }));
    pick.addEventListener("submit", (e) => {
      e.preventDefault();
      this.shopId = shop.value;
      void this.refresh().catch((err: unknown) => this.say(err));
    });
    const blocks: Node[] = [pick, this.list];
    if (this.canManage) {
      this.importer ??= new CatalogueImportView({
        preview: (name, bytes, encoding) => Promise.resolve(previewForOffice(name, bytes, encoding, this.existing)),
        importFile: (name, text, replace) => this.importFile(name, text, replace),
      });
      blocks.push(this.bulk, this.importer.section);
    }
    this.into.replaceChildren(...blocks);
    await this.refresh();
  }

  private async refresh(): Promise<void> {
    this.existing = await this.api.get<ExportedCatalogue>(`/api/v1/catalogue/export${query({ shop: this.shopId })}`);
    this.showList();
    if (this.canManage) this.showBulk();
  }

  private showList(): void {
    const { products, categories, taxRates } = this.existing;
    const c = this.shop.currency;
    const categoryName = new Map(categories.map((k) => [k.id, k.name]));
    const rate = new Map(taxRates.map((t) => [t.id, t.rate]));
    const exportLink = (format: "csv" | "json", text: string) => {
      const a = el("a", { href: `/api/v1/catalogue/export${query({ shop: this.shopId, format })}`, textContent: text, className: "office-link" });
      a.setAttribute("download", `catalogue.${format}`);
      return a;
    };
    const percent = new Intl.NumberFormat(undefined, { maximumFractionDigits: 20 });
    // Decimal text is formatted as written, never through a float.
    const taxOf = (id: string | null) => (id && rate.has(id) ? `${percent.format(rate.get(id) as unknown as number)} %` : "");
    const byName = new Intl.Collator(undefined, { sensitivity: "base" });
    const sorted = [...products].sort((a, b) => byName.compare(a.name, b.name) || (a.id < b.id ? -1 : 1));
    const rows = sorted.map((p) => [p.name, (p.categoryId && categoryName.get(p.categoryId)) || "", p.price ? money(p.price, c) : "not sold here", taxOf(p.taxRateId), p.barcode ?? ""]);
    this.list.replaceChildren(
      el("h2", { textContent: "Products" }),
      products.length
        ? table(`${products.length === 1 ? "1 product" : `${products.length} products`} at the prices of ${this.shop.name}`, ["Product", "Category", "Price", "Tax", "Barcode"], rows)
        : el("p", { textContent: "The catalogue has no product yet: import a file below." }),
      el("p", {}, exportLink("csv", "Download the catalogue as CSV"), " ", exportLink("json", "Download the catalogue as JSON")),
    );
  }

  private showBulk(): void {
    const { categories } = this.existing;
    this.bulk.replaceChildren(el("h2", { textContent: "Change the prices of a category" }));
    if (categories.length === 0) {
      this.bulk.append(el("p", { textContent: "The catalogue has no category yet." }));
      return;
    }
    const category = el("select", { name: "category" }, ...categories.map((k) => el("option", { value: k.id, textContent: k.name })));
    const percent = input("percent", { inputMode: "decimal", size: 6, required: true, placeholder: "5" });
    const step = el("select", { name: "step" }, ...PRICE_STEPS.map(([value, text]) => el("option", { value, textContent: text })));
    const result = el("div", { className: "office-bulk-preview" });
    const form = el("form", { className: "office-form inline" }, labelled("Category", category), labelled("Change in %", percent), labelled("Rounding", step), el("button", { type: "submit", textContent: "Preview new prices" }));
    const ask = (apply: boolean) => {
      const p = percentEntry(percent.value);
      if (p === null) throw new Error(`"${percent.value}" is not a percentage: write a number like 5, -10 or 7.5.`);
      return { categoryId: category.value, percent: p, step: step.value, apply };
    };
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.say("");
      let body: ReturnType<typeof ask>;
      try {
        body = ask(false);
      } catch (err) {
        this.say(err);
        return;
      }
      void this.api.post<BulkAnswer>(`/api/v1/shops/${encodeURIComponent(this.shopId)}/prices/bulk`, body).then(
        (a) => this.showPreview(result, body, a, category.selectedOptions[0]?.textContent ?? ""),
        (err: unknown) => this.say(err),
      );
    });
    this.bulk.append(form, result);
  }

  private showPreview(into: HTMLElement, body: { categoryId: string; percent: string; step: string }, answer: BulkAnswer, categoryName: string): void {
    const c = this.shop.currency;
    if (answer.lines.length === 0) {
      into.replaceChildren(el("p", { textContent: `No product of ${categoryName} has a price in ${this.shop.name}.` }));
      return;
    }
    const apply = el("button", { type: "button", textContent: "Apply the new prices" });
    apply.addEventListener("click", () => {
      apply.disabled = true;
      void this.api.post<BulkAnswer>(`/api/v1/shops/${encodeURIComponent(this.shopId)}/prices/bulk`, { ...body, apply: true }).then(
        (done) =>
          void this.refresh().then(() =>
            this.say(`${done.written === 1 ? "1 price is" : `${done.written} prices are`} changed in ${this.shop.name}; the tills take ${done.written === 1 ? "it" : "them"} at their next pull.`),
          ),
        (err: unknown) => {
          apply.disabled = false;
          this.say(err);
        },
      );
    });
    into.replaceChildren(
      el("p", { className: "office-summary", textContent: bulkSentence(body.percent, body.step, answer.lines.length) }),
      table(`New prices of ${categoryName} in ${this.shop.name}`, ["Product", "Price now", "New price"], answer.lines.map((l) => [l.name, money(l.old, c), money(l.new, c)])),
      apply,
    );
  }

  private async importFile(name: string, text: string, replace: boolean): Promise<ImportOutcome> {
    const { upload, result, failure } = catalogueUpload(name, text, this.existing, this.shopId, replace);
    if (!upload) return { result, failure, removed: 0, replaced: false };
    try {
      const done = await this.api.post<{ removed: number }>("/api/v1/catalogue/import", upload satisfies CatalogueUpload);
      await this.refresh();
      return { result, failure: null, removed: done.removed, replaced: replace };
    } catch (e) {
      const problems = e instanceof OfficeApiError ? ((e.answer as { problems?: unknown } | null)?.problems ?? []) : [];
      const sentences = Array.isArray(problems) ? problems.filter((p): p is string => typeof p === "string") : [];
      return { result: { ...result, problems: sentences }, failure: e instanceof Error ? e.message : String(e), removed: 0, replaced: false };
    }
  }
}
