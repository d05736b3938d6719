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
    this.pairedList = document.createElement("table");
    this.pairedList.className = "hub-paired";
    const heading = document.createElement("h2");
    heading.textContent = "Kitchen hub";
    this.table = document.createElement("table");
    this.table.className = "hub-status";
    this.startButton = document.createElement("button");
    this.startButton.type = "button";
    this.startButton.textContent = "Start kitchen hub";
    this.startButton.addEventListener("click", () => handlers.start());
    this.stopButton = document.createElement("button");
    this.stopButton.type = "button";
    this.stopButton.textContent = "Stop kitchen hub";
    this.stopButton.addEventListener("click", () => handlers.stop());
    const buttons = document.createElement("p");
    buttons.append(this.startButton, " ", this.stopButton);
    root.replaceChildren(heading, this.table, buttons);
    if (handlers.pair) root.append(this.pairingForm(handlers.pair));
    if (handlers.paired) {
      const title = document.createElement("h3");
      title.textContent = "Paired devices";
      root.append(title, this.pairedList);
    }
  }

  // Kind, name, station and last seen of each device paired here, each with
  // its Unpair button.
  private renderPaired(status: HubStatus | null, nowMs: number): void {
    const { paired, unpair } = this.handlers;
    if (!paired) return;
    void paired().then((devices) => {
      const rows = pairedRows(devices, status?.clients ?? [], (ms) => sinceFired(ms, nowMs));
      if (rows.length === 0) {
        const none = document.createElement("tr");
        const cell = document.createElement("td");
        cell.textContent = "No device paired on this till yet.";
        none.append(cell);
        this.pairedList.replaceChildren(none);
        return;
      }
      this.pairedList.replaceChildren(
        ...rows.map((row) => {
          const tr = document.createElement("tr");
          tr.dataset.device = row.device;
          for (const text of [row.kind, row.name, row.station, row.lastSeen]) {
            const td = document.createElement("td");
            td.textContent = text;
            tr.append(td);
          }
          const td = document.createElement("td");
          const button = document.createElement("button");
          button.type = "button";
          button.textContent = "Unpair";
          button.addEventListener("click", () => {
            button.disabled = true;
            void unpair?.(row.device).then(() => this.renderPaired(status, Date.now()));
          });
          td.append(button);
          tr.append(td);
          return tr;
        }),
      );
    });
  }

  // "Pair a device": the kind, its name and station, then the code to type
  // and the QR code to scan, valid for five minutes and once.
  private pairingForm(pair: NonNullable<HubPanelHandlers["pair"]>): HTMLElement {
    const form = document.createElement("form");
    form.className = "hub-pair";
    const heading = document.createElement("h3");
    heading.textContent = "Pair a device";
    const kind = document.createElement("select");
    kind.name = "kind";
    for (const [value, text] of KINDS) kind.append(new Option(text, value));
    const name = document.createElement("input");
    name.name = "name";
    name.placeholder = "Grill screen, Ann's phone";
    const station = document.createElement("input");
    station.name = "station";
    station.placeholder = "Station id (kitchen screens)";
    const user = document.createElement("input");
    user.name = "user";
    user.inputMode = "numeric";
    user.placeholder = "Number (waiters' devices, second tills)";
    const button = document.createElement("button");
    button.type = "submit";
    button.textContent = "Show pairing code";
    const shown = document.createElement("div");
    shown.className = "hub-pair-shown";
    shown.setAttribute("role", "status");
    const labelled = (text: string, control: HTMLElement) => {
      const label = document.createElement("label");
      label.append(`${text} `, control);
      return label;
    };
    form.append(
      heading,
      labelled("Device", kind),
      " ",
      labelled("Name", name),
      " ",
      labelled("Station", station),
      " ",
      labelled("Staff member", user),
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
          const code = document.createElement("p");
          code.className = "hub-pair-code";
          code.textContent = pairing.code;
          const until = document.createElement("p");
          const valid = `Valid once, until ${new Intl.DateTimeFormat(undefined, { timeStyle: "short" }).format(pairing.expiresAt)}.`;
          until.textContent =
            pairing.kind === "till"
              ? `Type this code in the second till's Settings, with one of this till's addresses above. ${valid}`
              : `Type this code on the device, or scan the QR code. ${valid}`;
          shown.replaceChildren(code, until);
          if (pairing.link) {
            const canvas = document.createElement("canvas");
            canvas.className = "hub-pair-qr";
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
