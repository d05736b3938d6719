// The back office panel of Settings: enrolling the till with an address and
// a one-time code, its link and last contact, the back office's sentences
// (a revoked till is told so), "Send now" and leaving the back office; the
// Sync screen shows the same state line. DOM only; the sender does the work.
import type { Host } from "../../host/bridge";
import { el, labelled } from "../../lib/dom";
import { newId } from "../../lib/ids";
import type { LocalStore } from "../../store";
import { type OfficeLink, OfficeClient } from "./office";
import { OfficeSender, officeStatus } from "./office-sync";

const localTime = (iso: string | null): string =>
  iso ? new Intl.DateTimeFormat(undefined, { dateStyle: "short", timeStyle: "short" }).format(new Date(iso)) : "never";

export interface OfficeWiring {
  sender: OfficeSender;
  panel: OfficePanel;
}

// Builds the panel in `root` and starts the sender when the till is
// enrolled. `changed` runs after a round that sent or pulled something.
// `answered` hears every answer of the back office (the till is online while
// they are fresh); `linked` whether the till is enrolled with one.
export function startOffice(
  root: HTMLElement,
  syncLine: HTMLElement,
  host: Host,
  store: LocalStore,
  changed: { queue: () => void; catalogue: () => void; answered: (at: number) => void; linked: (linked: boolean) => void },
): OfficeWiring {
  const client = new OfficeClient(host);
  const sender = new OfficeSender({
    store,
    client,
    now: () => new Date().toISOString(),
    nowMs: () => Date.now(),
    random: Math.random,
    owner: newId(),
    pulled: () => changed.catalogue(),
    answered: () => changed.answered(Date.now()),
  });
  const panel = new OfficePanel(root, syncLine, client, store, sender, changed.queue, changed.linked);
  void client.link().then((link) => {
    changed.linked(link !== null);
    if (link) sender.start();
    void panel.refresh(link);
  });
  return { sender, panel };
}

export class OfficePanel {
  private readonly state: HTMLElement;
  private readonly message: HTMLElement;
  private readonly form: HTMLFormElement;
  private readonly linked: HTMLElement;

  constructor(
    root: HTMLElement,
    // The Sync screen's copy of the state line.
    private readonly syncLine: HTMLElement,
    private readonly client: OfficeClient,
    private readonly store: LocalStore,
    private readonly sender: OfficeSender,
    private readonly queueChanged: () => void,
    private readonly linkChanged: (linked: boolean) => void,
  ) {
    this.state = el("p", { className: "office-state" });
    this.message = el("p", { className: "office-message" });
    this.message.setAttribute("role", "status");
    const server = el("input", { type: "text", name: "server", autocomplete: "off", placeholder: "office.example.com" });
    const code = el("input", { type: "text", name: "code", autocomplete: "off", spellcheck: false, maxLength: 16 });
    const name = el("input", { type: "text", name: "name", autocomplete: "off", value: "Till" });
    this.form = el(
      "form",
      { className: "office-enrol" },
      labelled("Back office address", server),
      labelled("Enrolment code", code),
      labelled("Name of this till", name),
      el("button", { type: "submit", textContent: "Enrol this till" }),
    );
    this.form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.message.textContent = "Enrolling…";
      void this.client.enrol(server.value, code.value, name.value.trim() || "Till", new Date().toISOString()).then(
        (link) => {
          code.value = "";
          this.message.textContent = `This till is enrolled as ${link.enrolment.registerName || link.enrolment.tag} of ${link.enrolment.shopName}.`;
          this.sender.start();
          void this.refresh(link);
        },
        (error: unknown) => (this.message.textContent = error instanceof Error ? error.message : String(error)),
      );
    });
    const sendNow = el("button", { type: "button", textContent: "Send now" });
    sendNow.addEventListener("click", () => {
      this.message.textContent = "Sending…";
      void this.sender.round().then(
        (o) => {
          this.message.textContent =
            o.kind === "done" ? `Sent ${o.sent}, refused ${o.failed}, ${o.pulled} catalogue changes received.` : o.kind === "busy" ? "Another window is sending right now." : (o.message ?? "");
          this.queueChanged();
          void this.refresh();
        },
        (error: unknown) => (this.message.textContent = error instanceof Error ? error.message : String(error)),
      );
    });
    const leave = el("button", { type: "button", textContent: "Leave the back office" });
    leave.addEventListener("click", () => {
      this.sender.stop();
      void this.client.unlink().then(() => {
        this.message.textContent = "This till no longer sends to a back office. What it sells stays on it.";
        void this.refresh(null);
      });
    });
    this.linked = el("p", { className: "office-actions" }, sendNow, leave);
    root.replaceChildren(el("h3", { textContent: "Back office" }), this.state, this.form, this.linked, this.message);
  }

  async refresh(link?: OfficeLink | null): Promise<void> {
    const current = link === undefined ? await this.client.link() : link;
    this.linkChanged(current !== null);
    this.form.hidden = current !== null;
    this.linked.hidden = current === null;
    if (!current) {
      this.state.textContent = "This till is not enrolled with a back office: its sales stay on it. Enrol it in Settings.";
      this.syncLine.textContent = this.state.textContent;
      return;
    }
    const status = await officeStatus(this.store).catch(() => null);
    const who = `${current.enrolment.registerName || current.enrolment.tag} of ${current.enrolment.shopName}`;
    const parts = [`Enrolled as ${who} at ${current.server}.`, `Last contact: ${localTime(status?.lastContactAt ?? null)}.`];
    if (status?.message) parts.push(status.message);
    this.state.textContent = parts.join(" ");
    this.state.dataset.refused = String(status?.refused === true);
    this.syncLine.textContent = this.state.textContent;
    this.syncLine.dataset.refused = this.state.dataset.refused;
  }
}
