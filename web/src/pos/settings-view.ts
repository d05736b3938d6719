// The settings screen's forms: the shop, the catalogue import and the
// printers of this till (roles, paper, copies, drawer, test prints, status
// light, and the lists of installed, serial, USB and network printers).
// DOM only; what is kept is kept by the callbacks.
import { describeFailure, type Host } from "../host/bridge";
import type { PrinterStatus } from "../host/records";
import type { PrinterConfig } from "../print/routes";
import { printerLabel, printerTarget } from "../print/routes";
import type { CatalogueImport } from "./catalogue-import";
import { parseTipPresets } from "./payment";
import type { PrinterRole, ShopSettings, TillPrinter } from "./shop-settings";

// A printer a list or a search found, as offered for adding.
type FoundPrinter = { text: string; config: PrinterConfig };

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

function field(label: string, input: HTMLInputElement | HTMLSelectElement): HTMLLabelElement {
  return el("label", { className: "field" }, el("span", { textContent: label }), input);
}

function select(options: [string, string][], value: string): HTMLSelectElement {
  const s = el("select");
  for (const [v, text] of options) s.append(el("option", { value: v, textContent: text, selected: v === value }));
  return s;
}

export interface SettingsHandlers {
  host: Host | null;
  shop: () => ShopSettings;
  saveShop: (shop: ShopSettings) => void;
  printers: () => TillPrinter[];
  savePrinters: (printers: TillPrinter[]) => void;
  // Reads, stores and reports a catalogue file.
  // Imports a catalogue file; with `replace`, products the file does not
  // hold are removed (only from a file read without refused rows).
  importFile: (name: string, text: string, replace: boolean) => Promise<{ result: CatalogueImport; failure: string | null; removed: number; replaced: boolean }>;
  testPrint: (printer: TillPrinter) => Promise<string>;
  findPaperSize: (printer: TillPrinter) => Promise<string>;
}

const DISCOVERY_MS = 6000;
const PAPERS: [string, string][] = [
  ["80mm", "80 mm"],
  ["58mm", "58 mm"],
  ["76mm", "76 mm"],
  ["112mm", "112 mm"],
];

export class SettingsView {
  private readonly printerList: HTMLElement;
  private readonly found: HTMLElement;
  private readonly progress: HTMLProgressElement;
  private readonly importResult: HTMLElement;
  private readonly status: HTMLElement;

  constructor(
    root: HTMLElement,
    private readonly h: SettingsHandlers,
  ) {
    this.status = el("p", { className: "settings-status" });
    this.status.setAttribute("role", "status");
    // Shop
    const shop = h.shop();
    const name = el("input", { value: shop.name, maxLength: 80 });
    const inclusive = el("input", { type: "checkbox", checked: shop.taxInclusive });
    const tag = el("input", { value: shop.tillTag, maxLength: 8 });
    const tips = el("input", { value: shop.tipPresets.join(", "), maxLength: 40, placeholder: "5, 10, 15", inputMode: "decimal" });
    const saveShop = el("button", { type: "button", textContent: "Save shop settings" });
    saveShop.addEventListener("click", () => {
      const tipPresets = parseTipPresets(tips.value);
      if (tipPresets === null) {
        this.status.textContent = "Write up to four tip percentages separated by commas, like 5, 10, 15. Nothing was saved.";
        tips.focus();
        return;
      }
      h.saveShop({ ...h.shop(), name: name.value.trim() || "VokarStand", taxInclusive: inclusive.checked, tillTag: /^[A-Za-z0-9-]{1,8}$/.test(tag.value.trim()) ? tag.value.trim() : "T1", tipPresets });
      this.status.textContent = "The shop settings were saved.";
    });
    const shopSection = el(
      "section",
      {},
      el("h2", { textContent: "Shop" }),
      field("Shop name", name),
      field("Prices include tax", inclusive),
      field("Till tag on receipts", tag),
      field("Tip presets in percent", tips),
      saveShop,
    );
    shopSection.setAttribute("aria-label", "Shop");

    // Catalogue import
    const file = el("input", { type: "file", accept: ".csv,.json,text/csv,application/json", id: "catalogue-file" });
    this.importResult = el("div", { className: "import-result" });
    this.importResult.setAttribute("role", "status");
    const replace = el("input", { type: "checkbox", id: "catalogue-replace" });
    file.addEventListener("change", () => void this.importChosen(file, replace.checked));
    const importSection = el(
      "section",
      {},
      el("h2", { textContent: "Catalogue" }),
      el("p", { textContent: "Import products from a CSV file (columns name, price, category, barcode, tax, unit, station) or a JSON file." }),
      field("Remove the products that are not in the file", replace),
      field("Catalogue file", file),
      this.importResult,
    );
    importSection.setAttribute("aria-label", "Catalogue import");

    // Printers
    this.printerList = el("ul", { className: "printer-list" });
    this.printerList.setAttribute("aria-label", "Printers of this till");
    this.found = el("ul", { className: "found-printers" });
    this.found.setAttribute("aria-label", "Printers found");
    this.progress = el("progress", { max: 100, value: 0, hidden: true });
    this.progress.setAttribute("aria-label", "Searching the network for printers");
    const finders = el("p", { className: "finders" });
    for (const [label, run] of [
      ["Installed printers", () => this.listInstalled()],
      ["Serial ports", () => this.listSerial()],
      ["USB printers", () => this.listUsb()],
      ["Search the network", () => this.discover()],
    ] as [string, () => Promise<void>][]) {
      const b = el("button", { type: "button", textContent: label });
      b.addEventListener("click", () => void run());
      finders.append(b);
    }
    const host = el("input", { placeholder: "192.168.1.50", maxLength: 253 });
    const port = el("input", { value: "9100", inputMode: "numeric", maxLength: 5 });
    const add = el("button", { type: "button", textContent: "Add network printer" });
    add.addEventListener("click", () => {
      const p = Number(port.value);
      if (!host.value.trim() || !Number.isInteger(p) || p < 1 || p > 65535) {
        this.status.textContent = "Enter the printer's address and a port between 1 and 65535.";
        return;
      }
      this.addPrinter({ route: "desktop-tcp", host: host.value.trim(), port: p });
    });
    const printerSection = el(
      "section",
      {},
      el("h2", { textContent: "Printers" }),
      this.printerList,
      el("div", { className: "add-printer" }, field("Printer address", host), field("Port", port), add),
      finders,
      this.progress,
      this.found,
    );
    printerSection.setAttribute("aria-label", "Printers");
    root.replaceChildren(this.status, shopSection, importSection, printerSection);
    this.renderPrinters();
  }

  private async importChosen(input: HTMLInputElement, replace: boolean): Promise<void> {
    const f = input.files?.[0];
    if (!f) return;
    this.importResult.textContent = `Reading ${f.name}\u2026`;
    const { result, failure, removed, replaced } = await this.h.importFile(f.name, await f.text(), replace);
    const lines = [failure ?? `${result.products.length} products, ${result.categories.length} categories and ${result.taxRates.length} tax rates were imported.`];
    if (!failure && replaced) lines.push(removed === 0 ? "No product had to be removed." : `${removed === 1 ? "1 product that was" : `${removed} products that were`} not in the file ${removed === 1 ? "was" : "were"} removed.`);
    if (!failure && replace && !replaced) {
      lines.push(result.products.length === 0 ? "Nothing was removed, because the file holds no products." : "Nothing was removed, because some rows of the file were left out. Correct them and import the file again.");
    }
    lines.push(...result.problems.slice(0, 50));
    if (result.problems.length > 50) lines.push(`And ${result.problems.length - 50} more rows were left out.`);
    this.importResult.replaceChildren(...lines.map((t) => el("p", { textContent: t })));
    input.value = "";
  }

  private addPrinter(config: PrinterConfig): void {
    const printers = this.h.printers();
    const hasReceipt = printers.some((p) => p.role === "receipt");
    printers.push({
      id: `p-${Date.now().toString(36)}`,
      role: hasReceipt ? "kitchen" : "receipt",
      station: null,
      config: { paper: "80mm", copies: 1, openDrawer: !hasReceipt, ...config },
    });
    this.h.savePrinters(printers);
    this.renderPrinters();
    this.status.textContent = `${printerLabel(config)} was added.`;
  }

  renderPrinters(): void {
    const printers = this.h.printers();
    this.printerList.replaceChildren(...printers.map((p, i) => this.printerRow(p, i)));
    if (printers.length === 0) this.printerList.append(el("li", { textContent: "No printer yet: receipts open the print dialog." }));
  }

  private printerRow(p: TillPrinter, i: number): HTMLLIElement {
    const label = printerLabel(p.config);
    const save = (change: (p: TillPrinter) => TillPrinter) => {
      const list = this.h.printers();
      list[i] = change(list[i]);
      this.h.savePrinters(list);
    };
    const role = select(
      [
        ["receipt", "Receipts"],
        ["kitchen", "Kitchen station"],
        ["report", "Reports"],
      ],
      p.role,
    );
    role.setAttribute("aria-label", `Role of ${label}`);
    role.addEventListener("change", () => save((x) => ({ ...x, role: role.value as PrinterRole })));
    const station = el("input", { value: p.station ?? "", placeholder: "All stations", maxLength: 64 });
    station.setAttribute("aria-label", `Kitchen station of ${label}`);
    station.addEventListener("change", () => save((x) => ({ ...x, station: station.value.trim() || null })));
    const paper = select(PAPERS, p.config.paper ?? "80mm");
    paper.setAttribute("aria-label", `Paper of ${label}`);
    paper.addEventListener("change", () => save((x) => ({ ...x, config: { ...x.config, paper: paper.value } })));
    const copies = select(["1", "2", "3", "4", "5"].map((c) => [c, `${c} ${c === "1" ? "copy" : "copies"}`]), String(p.config.copies ?? 1));
    copies.setAttribute("aria-label", `Copies on ${label}`);
    copies.addEventListener("change", () => save((x) => ({ ...x, config: { ...x.config, copies: Number(copies.value) } })));
    const drawer = el("input", { type: "checkbox", checked: !!p.config.openDrawer });
    drawer.setAttribute("aria-label", `Open the cash drawer on ${label}`);
    drawer.addEventListener("change", () => save((x) => ({ ...x, config: { ...x.config, openDrawer: drawer.checked } })));
    const light = el("span", { className: "status-light", title: "Status not checked" });
    light.dataset.state = "unknown";
    light.setAttribute("role", "img");
    light.setAttribute("aria-label", `Status of ${label}: not checked`);
    const button = (text: string, run: () => Promise<string>) => {
      const b = el("button", { type: "button", textContent: text });
      b.setAttribute("aria-label", `${text} on ${label}`);
      b.addEventListener("click", () => {
        this.status.textContent = `${text}\u2026`;
        void run().then((t) => (this.status.textContent = t));
      });
      return b;
    };
    const remove = el("button", { type: "button", textContent: "Remove" });
    remove.setAttribute("aria-label", `Remove ${label}`);
    remove.addEventListener("click", () => {
      this.h.savePrinters(this.h.printers().filter((_, k) => k !== i));
      this.renderPrinters();
    });
    const li = el(
      "li",
      { className: "printer" },
      light,
      el("strong", { textContent: label }),
      role,
      station,
      paper,
      copies,
      el("label", {}, drawer, " Drawer"),
      button("Test print", () => this.h.testPrint(this.h.printers()[i])),
      button("Find my paper size", () => this.h.findPaperSize(this.h.printers()[i])),
      button("Check status", () => this.checkStatus(p.config, light, label)),
      remove,
    );
    void this.checkStatus(p.config, light, label);
    return li;
  }

  private async checkStatus(config: PrinterConfig, light: HTMLElement, label: string): Promise<string> {
    const target = printerTarget(config);
    if (!this.h.host || !target) return `${label}: its status cannot be read here.`;
    try {
      const s: PrinterStatus = await this.h.host.invoke("printer_status", { target });
      const words = s.state === "ready" ? "ready" : s.state === "attention" ? (s.paper === "out" ? "out of paper" : s.cover_open ? "cover open" : "needs attention") : s.state === "offline" ? "not reachable" : "unknown";
      light.dataset.state = s.state;
      light.title = words;
      light.setAttribute("aria-label", `Status of ${label}: ${words}`);
      return `${label}: ${words}.`;
    } catch (failure) {
      light.dataset.state = "offline";
      light.setAttribute("aria-label", `Status of ${label}: not reachable`);
      return describeFailure(failure);
    }
  }

  private foundList(items: FoundPrinter[], none: string): void {
    this.found.replaceChildren(
      ...items.map(({ text, config }) => {
        const b = el("button", { type: "button", textContent: "Add" });
        b.setAttribute("aria-label", `Add ${text}`);
        b.addEventListener("click", () => this.addPrinter(config));
        return el("li", {}, `${text} `, b);
      }),
    );
    if (items.length === 0) this.found.append(el("li", { textContent: none }));
  }

  // Shows the printers `find` reports, or the sentence of its failure.
  private async showFound(find: (host: Host) => Promise<FoundPrinter[]>, none: string): Promise<void> {
    const host = this.h.host;
    if (!host) return this.noHost();
    try {
      this.foundList(await find(host), none);
    } catch (failure) {
      this.status.textContent = describeFailure(failure);
    }
  }

  private listInstalled(): Promise<void> {
    return this.showFound(
      async (host) =>
        (await host.invoke("printers_list")).map((p) => ({
          text: p.name,
          config: { route: "desktop-os", name: p.name, paper: p.paper_mm ? `${p.paper_mm}mm` : "80mm" },
        })),
      "No printer is installed on this computer.",
    );
  }

  private listSerial(): Promise<void> {
    return this.showFound(
      async (host) =>
        (await host.invoke("list_serial_ports")).map((p) => ({
          text: [p.name, p.product].filter(Boolean).join(" "),
          config: { route: "desktop-serial", serialPort: p.name, baud: 9600 },
        })),
      "No serial port was found.",
    );
  }

  private listUsb(): Promise<void> {
    return this.showFound(
      async (host) =>
        (await host.invoke("list_usb_printers")).map((p) => ({
          text: p.name,
          config: { route: "desktop-usb", name: p.name, path: p.path, vid: p.vid ?? undefined, pid: p.pid ?? undefined, usbSerial: p.serial ?? undefined },
        })),
      "No USB printer was found.",
    );
  }

  private async discover(): Promise<void> {
    if (!this.h.host) return this.noHost();
    this.progress.hidden = false;
    this.progress.value = 0;
    const started = Date.now();
    const timer = setInterval(() => {
      this.progress.value = Math.min(99, ((Date.now() - started) / DISCOVERY_MS) * 100);
    }, 100);
    try {
      const list = await this.h.host.invoke("discover_network_printers", { timeout_ms: DISCOVERY_MS });
      this.foundList(
        list.map((p) => ({ text: `${p.name ?? p.host} (${p.host}:${p.port})`, config: { route: "desktop-tcp", host: p.host, port: p.port, name: p.name } })),
        "No printer answered on the network.",
      );
    } catch (failure) {
      this.status.textContent = describeFailure(failure);
    } finally {
      clearInterval(timer);
      this.progress.value = 100;
      this.progress.hidden = true;
    }
  }

  private noHost(): void {
    this.status.textContent = "Printers can be found only in the VokarStand desktop app.";
  }
}
