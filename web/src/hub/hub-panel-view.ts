// The hub panel of the main window: the till's hub status, with Start and
// Stop. Re-drawn on every "vokar:lan-hub-status" announcement.
import type { HubStatus } from "../host/records";
import { hubRows } from "./hub-panel";

export interface HubPanelHandlers {
  start(): void;
  stop(): void;
}

export class HubPanelView {
  private readonly table: HTMLTableElement;
  private readonly startButton: HTMLButtonElement;
  private readonly stopButton: HTMLButtonElement;

  constructor(root: HTMLElement, handlers: HubPanelHandlers) {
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
  }

  render(status: HubStatus | null, nowMs: number): void {
    this.table.replaceChildren(
      ...hubRows(status, nowMs).map(({ label, value }) => {
        const row = document.createElement("tr");
        const th = document.createElement("th");
        th.textContent = label;
        const td = document.createElement("td");
        td.textContent = value;
        row.append(th, td);
        return row;
      }),
    );
    this.startButton.disabled = status?.running === true;
    this.stopButton.disabled = status?.running !== true;
  }
}
