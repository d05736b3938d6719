// The hub panel of the main window: the till's hub status, with Start and
// Stop. Re-drawn on every "vokar:lan-hub-status" announcement.
import QRCode from "qrcode";
import type { HubStatus } from "../../host/records";
import { hubRows } from "./hub-panel";
import type { PairRequest, ShownPairing } from "./pairing-offer";
import type { PairKind } from "../device/pairing";
import { type PairedDevice, pairedRows } from "./paired-devices";
import { sinceFired } from "../screens/kitchen";
import { renderRows } from "../../lib/rows-view";
import { el, labelled } from "../../lib/dom";

export interface HubPanelHandlers {
  start(): void;
  stop(): void;
  // Gives the code and QR address to show, or fails with a sentence.
  pair?: (request: PairRequest & { user?: number | null }) => Promise<ShownPairing>;
  // The devices paired here, and unpairing one.
  paired?: () => Promise<PairedDevice[]>;
  unpair?: (device: string) => Promise<void>;
}

const KINDS: [PairKind, string][] = [
  ["kitchen", "Kitchen screen for a station"],
  ["board", "Order board"],
  ["floor", "Waiter's device"],
  ["till", "Second till"],
];

export class HubPanelView {
  private readonly table: HTMLTableElement;
  private readonly startButton: HTMLButtonElement;
  private readonly stopButton: HTMLButtonElement;
  private readonly pairedList: HTMLTableElement;
  private readonly handlers: HubPanelHandlers;

  constructor(root: HTMLElement, handlers: HubPanelHandlers) {
    this.handlers = handlers;
    this.pairedList = el("table", { className: "hub-paired" });
    this.table = el("table", { className: "hub-status" });
    this.startButton = el("button", { type: "button", textContent: "Start kitchen hub" });
    this.startButton.addEventListener("click", () => handlers.start());
    this.stopButton = el("button", { type: "button", textContent: "Stop kitchen hub" });
    this.stopButton.addEventListener("click", () => handlers.stop());
    root.replaceChildren(el("h2", { textContent: "Kitchen hub" }), this.table, el("p", {}, this.startButton, " ", this.stopButton));
    if (handlers.pair) root.append(this.pairingForm(handlers.pair));
    if (handlers.paired) root.append(el("h3", { textContent: "Paired devices" }), this.pairedList);
  }

  // Kind, name, station and last seen of each device paired here, each with
  // its Unpair button.
  private renderPaired(status: HubStatus | null, nowMs: number): void {
    const { paired, unpair } = this.handlers;
    if (!paired) return;
    void paired().then((devices) => {
      const rows = pairedRows(devices, status?.clients ?? [], (ms) => sinceFired(ms, nowMs));
      if (rows.length === 0) {
        this.pairedList.replaceChildren(el("tr", {}, el("td", { textContent: "No device paired on this till yet." })));
        return;
      }
      this.pairedList.replaceChildren(
        ...rows.map((row) => {
          const button = el("button", { type: "button", textContent: "Unpair" });
          button.addEventListener("click", () => {
            button.disabled = true;
            void unpair?.(row.device).then(() => this.renderPaired(status, Date.now()));
          });
          const tr = el("tr", {}, ...[row.kind, row.name, row.station, row.lastSeen].map((text) => el("td", { textContent: text })), el("td", {}, button));
          tr.dataset.device = row.device;
          return tr;
        }),
      );
    });
  }

  // "Pair a device": the kind, its name and station, then the code to type
  // and the QR code to scan, valid for five minutes and once.
  private pairingForm(pair: NonNullable<HubPanelHandlers["pair"]>): HTMLElement {
    const kind = el("select", { name: "kind" }, ...KINDS.map(([value, text]) => new Option(text, value)));
    const name = el("input", { name: "name", placeholder: "Grill screen, Ann's phone" });
    const station = el("input", { name: "station", placeholder: "Station id (kitchen screens)" });
    const user = el("input", { name: "user", inputMode: "numeric", placeholder: "Number (waiters' devices, second tills)" });
    const button = el("button", { type: "submit", textContent: "Show pairing code" });
    const shown = el("div", { className: "hub-pair-shown" });
    shown.setAttribute("role", "status");
    const form = el(
      "form",
      { className: "hub-pair" },
      el("h3", { textContent: "Pair a device" }),
      labelled("Device ", kind),
      " ",
      labelled("Name ", name),
      " ",
      labelled("Station ", station),
      " ",
      labelled("Staff member ", user),
      " ",
      button,
      shown,
    );
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      button.disabled = true;
      shown.replaceChildren("Making a pairing code…");
      const staff = Number.parseInt(user.value, 10);
      pair({
        kind: kind.value as PairKind,
        name: name.value.trim(),
        station: station.value.trim() || null,
        user: Number.isSafeInteger(staff) ? staff : null,
      }).then(
        (pairing) => {
          button.disabled = false;
          const valid = `Valid once, until ${new Intl.DateTimeFormat(undefined, { timeStyle: "short" }).format(pairing.expiresAt)}.`;
          const until =
            pairing.kind === "till"
              ? `Type this code in the second till's Settings, with one of this till's addresses above. ${valid}`
              : `Type this code on the device, or scan the QR code. ${valid}`;
          shown.replaceChildren(el("p", { className: "hub-pair-code", textContent: pairing.code }), el("p", { textContent: until }));
          if (pairing.link) {
            const canvas = el("canvas", { className: "hub-pair-qr" });
            shown.append(canvas);
            void QRCode.toCanvas(canvas, pairing.link, { errorCorrectionLevel: "M", margin: 2, scale: 5 });
            shown.dataset.link = pairing.link;
          }
        },
        (error: unknown) => {
          button.disabled = false;
          shown.replaceChildren(error instanceof Error ? error.message : String(error));
        },
      );
    });
    return form;
  }

  render(status: HubStatus | null, nowMs: number): void {
    renderRows(this.table, hubRows(status, nowMs));
    this.renderPaired(status, nowMs);
    this.startButton.disabled = status?.running === true;
    this.stopButton.disabled = status?.running !== true;
  }
}
