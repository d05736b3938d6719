// The catalogue import of the settings screen: a file chosen, read in the
// encoding found (or the one picked), its first rows shown with the column
// each header maps to, what it would put in the catalogue twice, and the
// import only once confirmed. DOM only; reading and storing are the
// callbacks'.
import type { CatalogueImport } from "./catalogue-import";
import { type CataloguePreview, ENCODING_NAMES, type EncodingChoice, FILE_TOO_LARGE, MAX_FILE_BYTES } from "./catalogue-file";
import { el } from "../../lib/dom";

function field(label: string, input: HTMLElement): HTMLLabelElement {
  return el("label", { className: "field" }, el("span", { textContent: label }), input);
}

export interface ImportOutcome {
  result: CatalogueImport;
  failure: string | null;
  removed: number;
  replaced: boolean;
}

export interface CatalogueImportDeps {
  // Reads a file for its preview; nothing is stored.
  preview: (name: string, bytes: Uint8Array, encoding: EncodingChoice) => Promise<CataloguePreview>;
  // Imports the text read; with `replace`, products the file does not hold
  // are removed (only from a file read without refused rows).
  importFile: (name: string, text: string, replace: boolean) => Promise<ImportOutcome>;
}

const MAX_PROBLEMS = 50;

export class CatalogueImportView {
  readonly section: HTMLElement;
  private readonly previewBox: HTMLElement;
  private readonly result: HTMLElement;
  private readonly encoding: HTMLSelectElement;
  private readonly replace: HTMLInputElement;
  private readonly file: HTMLInputElement;
  private chosen: { name: string; bytes: Uint8Array } | null = null;

  constructor(private readonly deps: CatalogueImportDeps) {
    this.file = el("input", { type: "file", accept: ".csv,.txt,.json,text/csv,application/json", id: "catalogue-file" });
    this.encoding = el("select", { id: "catalogue-encoding" });
    this.encoding.append(el("option", { value: "auto", textContent: "Found from the file" }));
    for (const [value, text] of Object.entries(ENCODING_NAMES)) this.encoding.append(el("option", { value, textContent: text }));
    this.replace = el("input", { type: "checkbox", id: "catalogue-replace" });
    this.previewBox = el("div", { className: "import-preview" });
    this.result = el("div", { className: "import-result" });
    this.result.setAttribute("role", "status");
    this.file.addEventListener("change", () => void this.read());
    this.encoding.addEventListener("change", () => void this.showPreview());
    this.section = el(
      "section",
      {},
      el("h2", { textContent: "Catalogue" }),
      el("p", { textContent: "Import products from a CSV file (columns name, price, category, barcode, tax, unit, station; a header such as Item Name, Price, VAT % or EAN is understood) or a JSON file. You see the first rows before anything is imported." }),
      field("Remove the products that are not in the file", this.replace),
      field("Catalogue file", this.file),
      field("Text encoding", this.encoding),
      this.previewBox,
      this.result,
    );
    this.section.setAttribute("aria-label", "Catalogue import");
  }

  private async read(): Promise<void> {
    const f = this.file.files?.[0];
    if (!f) return;
    this.file.value = "";
    if (f.size > MAX_FILE_BYTES) {
      this.chosen = null;
      this.previewBox.replaceChildren();
      this.result.textContent = FILE_TOO_LARGE;
      return;
    }
    this.result.textContent = `Reading ${f.name}\u2026`;
    this.chosen = { name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) };
    this.encoding.value = "auto";
    await this.showPreview();
  }

  private async showPreview(): Promise<void> {
    const chosen = this.chosen;
    if (!chosen) return;
    const choice = this.encoding.value as EncodingChoice;
    const p = await this.deps.preview(chosen.name, chosen.bytes, choice);
    this.result.textContent = "";
    const parts: HTMLElement[] = [
      el("p", { className: "import-encoding", textContent: `${chosen.name}: read as ${ENCODING_NAMES[p.encoding]}${choice === "auto" ? ", as found from the file" : ""}.` }),
    ];
    if (p.unreadable) {
      parts.push(el("p", { className: "import-warning", textContent: "Some characters of the file cannot be read in this encoding (they show as \uFFFD). Choose another text encoding above." }));
    }
    if (p.columns.length > 0) {
      const head = el(
        "tr",
        {},
        ...p.columns.map((c) => el("th", { scope: "col" }, el("span", { textContent: c.header }), el("br"), el("small", { textContent: c.column ? `\u2192 ${c.column}` : "not read" }))),
      );
      const body = p.rows.map((r) => el("tr", {}, ...p.columns.map((_, i) => el("td", { textContent: r[i] ?? "" }))));
      const table = el("table", { className: "import-rows" }, el("caption", { textContent: `The first ${p.rows.length === 1 ? "row" : `${p.rows.length} rows`} of the file` }), el("thead", {}, head), el("tbody", {}, ...body));
      parts.push(table);
    }
    const r = p.result;
    parts.push(el("p", { className: "import-summary", textContent: `Ready: ${r.products.length} products, ${r.categories.length} categories and ${r.taxRates.length} tax rates.` }));
    for (const j of p.joined) parts.push(el("p", { className: "import-joined", textContent: j }));
    for (const d of p.duplicates) parts.push(el("p", { className: "import-duplicate", textContent: d }));
    parts.push(...this.problemLines(r).map((t) => el("p", { className: "import-problem", textContent: t })));
    const actions = el("p", { className: "import-actions" });
    if (r.products.length > 0) {
      const confirm = el("button", { type: "button", className: "import-confirm", textContent: `Import ${r.products.length} products` });
      confirm.addEventListener("click", () => void this.confirm(p));
      actions.append(confirm);
    }
    const cancel = el("button", { type: "button", className: "import-cancel", textContent: "Cancel" });
    cancel.addEventListener("click", () => {
      this.chosen = null;
      this.previewBox.replaceChildren();
      this.result.textContent = "Nothing was imported.";
    });
    actions.append(cancel);
    parts.push(actions);
    this.previewBox.replaceChildren(...parts);
    this.previewBox.scrollIntoView({ block: "nearest" });
  }

  private problemLines(result: CatalogueImport): string[] {
    const lines = result.problems.slice(0, MAX_PROBLEMS);
    if (result.problems.length > MAX_PROBLEMS) lines.push(`And ${result.problems.length - MAX_PROBLEMS} more rows were left out.`);
    return lines;
  }

  private async confirm(preview: CataloguePreview): Promise<void> {
    const replace = this.replace.checked;
    this.previewBox.replaceChildren();
    this.chosen = null;
    this.result.textContent = `Importing ${preview.name}\u2026`;
    const { result, failure, removed, replaced } = await this.deps.importFile(preview.name, preview.text, replace);
    const lines = [failure ?? `${result.products.length} products, ${result.categories.length} categories and ${result.taxRates.length} tax rates were imported.`];
    if (!failure && replaced) lines.push(removed === 0 ? "No product had to be removed." : `${removed === 1 ? "1 product that was" : `${removed} products that were`} not in the file ${removed === 1 ? "was" : "were"} removed.`);
    if (!failure && replace && !replaced) {
      lines.push(result.products.length === 0 ? "Nothing was removed, because the file holds no products." : "Nothing was removed, because some rows of the file were left out. Correct them and import the file again.");
    }
    lines.push(...this.problemLines(result));
    this.result.replaceChildren(...lines.map((t) => el("p", { textContent: t })));
  }
}
