// The kitchen screen's DOM: one column per station, one card per ticket,
// newest last, with Start, Ready, Served and Recall by touch and by key
// (S, R, D, U on the focused card; arrow keys move between cards).
import type { BumpAction } from "../device/records";
import { type LinkState, type StationColumn, type TicketCard, linkSentence, sinceFired } from "./kitchen";
import { el } from "../../lib/dom";

export interface KitchenViewHandlers {
  bump(card: TicketCard, action: BumpAction): void;
  // The last card served, for "Recall last".
  recallLast(): void;
}

const KEYS: Record<string, BumpAction> = { s: "start", r: "ready", d: "served", u: "recall" };
const ACTIONS: [BumpAction, string, string][] = [
  ["start", "Start", "S"],
  ["ready", "Ready", "R"],
  ["served", "Served", "D"],
  ["recall", "Recall", "U"],
];

export class KitchenView {
  private readonly root: HTMLElement;
  private readonly board: HTMLElement;
  private readonly link: HTMLElement;
  private readonly message: HTMLElement;
  private readonly handlers: KitchenViewHandlers;
  private cards = new Map<string, TicketCard>();

  constructor(root: HTMLElement, handlers: KitchenViewHandlers) {
    this.root = root;
    this.handlers = handlers;
    const bar = el("header", { className: "kds-bar" });
    this.link = el("p", { className: "kds-link" });
    this.link.setAttribute("role", "status");
    const recall = el("button", { className: "kds-recall-last", textContent: "Recall last" });
    recall.type = "button";
    recall.addEventListener("click", () => handlers.recallLast());
    this.message = el("p", { className: "kds-message" });
    this.message.setAttribute("role", "alert");
    bar.append(el("h1", { className: "kds-title", textContent: "Kitchen" }), this.link, this.message, recall);
    this.board = el("main", { className: "kds-board" });
    root.replaceChildren(bar, this.board);
    root.addEventListener("keydown", (event) => this.onKey(event));
  }

  showLink(state: LinkState, tag = ""): void {
    this.link.textContent = linkSentence(state, tag);
    this.root.dataset.link = state;
  }

  // A sentence about the cook's last action (empty clears it).
  showMessage(text: string): void {
    this.message.textContent = text;
  }

  render(columns: StationColumn[], hubNow: number): void {
    const focused = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>(".kds-card")?.dataset.key;
    this.cards = new Map(columns.flatMap((c) => c.cards.map((card) => [card.key, card] as const)));
    if (columns.length === 0) {
      this.board.replaceChildren(el("p", { className: "kds-empty", textContent: "No open tickets." }));
    } else {
      this.board.replaceChildren(...columns.map((column) => this.column(column, hubNow)));
    }
    if (focused) this.board.querySelector<HTMLElement>(`.kds-card[data-key="${CSS.escape(focused)}"]`)?.focus();
  }

  // Moves the "time since fired" on without drawing the cards again.
  tick(hubNow: number): void {
    for (const node of this.board.querySelectorAll<HTMLElement>(".kds-age")) {
      node.textContent = sinceFired(Number(node.dataset.fired), hubNow);
    }
  }

  private column(column: StationColumn, hubNow: number): HTMLElement {
    const section = el("section", { className: "kds-station" });
    section.setAttribute("aria-label", column.name);
    const list = el("div", { className: "kds-cards" });
    list.append(...column.cards.map((card) => this.card(card, hubNow)));
    section.append(el("h2", { className: "kds-station-name", textContent: column.name }), list);
    return section;
  }

  private card(card: TicketCard, hubNow: number): HTMLElement {
    const article = el("article", { className: `kds-card kds-${card.stage}` });
    article.tabIndex = 0;
    article.dataset.key = card.key;
    article.dataset.cid = card.cid;
    const where = card.table ? `Table ${card.table}` : card.orderType.replace(/_/g, " ");
    article.setAttribute("aria-label", `Ticket ${card.ticketNo}, ${where}, ${card.stage}`);

    const head = el("header", { className: "kds-card-head" });
    head.append(el("span", { className: "kds-ticket-no", textContent: `#${card.ticketNo}` }), el("span", { className: "kds-where", textContent: where }));
    const age = el("span", { className: "kds-age", textContent: sinceFired(card.firedMs, hubNow) });
    age.dataset.fired = String(card.firedMs);
    age.title = "Time since fired";
    head.append(age);
    article.append(head);

    if (card.allergen) {
      const alert = el("p", { className: "kds-allergen", textContent: "ALLERGEN" });
      if (card.allergenNote) alert.append(el("span", { className: "kds-allergen-note", textContent: ` ${card.allergenNote}` }));
      article.append(alert);
    }
    if (card.server) article.append(el("p", { className: "kds-server", textContent: card.server }));
    if (card.notes) article.append(el("p", { className: "kds-notes", textContent: card.notes }));

    const lines = el("ul", { className: "kds-lines" });
    for (const line of card.lines) {
      const item = el("li", { className: `kds-line kds-line-${line.status}` });
      item.dataset.line = line.id;
      item.append(el("span", { className: "kds-qty", textContent: `${line.qty}×` }), el("span", { className: "kds-name", textContent: line.name }));
      if (line.name_alt) item.append(el("span", { className: "kds-name-alt", textContent: line.name_alt }));
      item.append(el("span", { className: "kds-state", textContent: line.status }));
      if (line.seat_no !== null) item.append(el("span", { className: "kds-seat", textContent: `seat ${line.seat_no}` }));
      for (const modifier of line.modifiers) item.append(el("span", { className: "kds-modifier", textContent: modifier }));
      if (line.notes) item.append(el("span", { className: "kds-line-notes", textContent: line.notes }));
      lines.append(item);
    }
    article.append(lines);

    const actions = el("footer", { className: "kds-actions" });
    for (const [action, label, key] of ACTIONS) {
      const button = el("button", { className: `kds-do-${action}`, textContent: label });
      button.type = "button";
      button.setAttribute("aria-keyshortcuts", key);
      button.addEventListener("click", () => this.handlers.bump(card, action));
      actions.append(button);
    }
    article.append(actions);
    return article;
  }

  private onKey(event: KeyboardEvent): void {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const node = (event.target as HTMLElement | null)?.closest<HTMLElement>(".kds-card");
    if (!node) return;
    const key = event.key.toLowerCase();
    if (event.key === "ArrowRight" || event.key === "ArrowLeft" || event.key === "ArrowDown" || event.key === "ArrowUp") {
      const all = [...this.board.querySelectorAll<HTMLElement>(".kds-card")];
      const next = all[all.indexOf(node) + (event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : -1)];
      next?.focus();
      event.preventDefault();
      return;
    }
    const card = this.cards.get(node.dataset.key ?? "");
    if (card && Object.hasOwn(KEYS, key) && event.target === node) {
      this.handlers.bump(card, KEYS[key]);
      event.preventDefault();
    }
  }
}
