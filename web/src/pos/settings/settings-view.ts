// The settings screen's forms: the shop, the catalogue import and the
// printers of this till (roles, paper, copies, drawer, test prints, status
// light, and the lists of installed, serial, USB and network printers).
// DOM only; what is kept is kept by the callbacks.
import type { Host } from "../../host/bridge";
import { failureSentence } from "../../host/failure";
import type { PrinterStatus } from "../../host/records";
import type { PrinterConfig } from "../../print/routes";
import { printerLabel, printerTarget } from "../../print/routes";
import { ASCII_ONLY, CHARACTER_SETS, characterSet, defaultCharacterSet } from "../../print/code-page";
import { type CatalogueImportDeps, CatalogueImportView } from "../catalogue/catalogue-import-view";
import type { PrinterRole, ShopSettings, TillPrinter } from "./shop-settings";
import { shopSection } from "./shop-view";
import { el } from "../../lib/dom";

// A printer a list or a search found, as offered for adding.
type FoundPrinter = { text: string; config: PrinterConfig };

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
  // Reads a catalogue file for its preview, and imports it once confirmed.
  previewFile: CatalogueImportDeps["preview"];
  importFile: CatalogueImportDeps["importFile"];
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
  private readonly status: HTMLElement;

  constructor(
    root: HTMLElement,
    private readonly h: SettingsHandlers,
  ) {
    this.status = el("p", { className: "settings-status" });
    this.status.setAttribute("role", "status");
    const shopSettings = shopSection({ shop: h.shop, save: h.saveShop, say: (t) => (this.status.textContent = t) });

    const importSection = new CatalogueImportView({ preview: h.previewFile, importFile: h.importFile }).section;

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
    root.replaceChildren(this.status, shopSettings, importSection, printerSection);
    this.renderPrinters();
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
    const charset = this.characterSetSelect(p, label, save);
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
      charset,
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

  // The printer's character set: the shop's default, one of the code pages,
  // or plain ASCII for a printer without ESC t.
  private characterSetSelect(p: TillPrinter, label: string, save: (change: (p: TillPrinter) => TillPrinter) => void): HTMLSelectElement {
    const fallback = CHARACTER_SETS.find((c) => c.id === defaultCharacterSet(this.h.shop().locale || navigator.language))!;
    const current = typeof p.config.characterSet === "string" ? p.config.characterSet : "";
    const s = select(
      [["", `Shop default: ${fallback.label}`], ...CHARACTER_SETS.map((c): [string, string] => [c.id, c.label]), [ASCII_ONLY, "Plain ASCII (no accents)"]],
      characterSet(current) ?? (current === ASCII_ONLY ? ASCII_ONLY : ""),
    );
    s.setAttribute("aria-label", `Character set of ${label}`);
    s.addEventListener("change", () => save((x) => ({ ...x, config: { ...x.config, characterSet: s.value || null } })));
    return s;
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
      return failureSentence(failure);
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
      this.status.textContent = failureSentence(failure);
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
      this.status.textContent = failureSentence(failure);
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
