// The order board's DOM: two columns, "Cooking" and "Prepared", in large
// type, newest first; eat-in tickets list their lines.
import type { BoardRow } from "./board";
import { el } from "../../lib/dom";

export class BoardView {
  private readonly cooking: HTMLElement;
  private readonly prepared: HTMLElement;
  private readonly status: HTMLElement;

  constructor(root: HTMLElement) {
    const column = (id: string, title: string) => {
      const section = el("section", { className: `board-column board-${id}` });
      section.setAttribute("aria-label", title);
      const list = el("ol", { className: "board-list" });
      section.append(el("h2", { className: "board-heading", textContent: title }), list);
      return [section, list] as const;
    };
    const [cookingSection, cooking] = column("cooking", "Cooking");
    const [preparedSection, prepared] = column("prepared", "Prepared");
    this.cooking = cooking;
    this.prepared = prepared;
    this.status = el("p", { className: "board-status" });
    this.status.setAttribute("role", "status");
    const main = el("main", { className: "board-columns" });
    main.append(cookingSection, preparedSection);
    root.replaceChildren(main, this.status);
  }

  showStatus(text: string): void {
    this.status.textContent = text;
  }

  render(rows: readonly BoardRow[]): void {
    const item = (row: BoardRow) => {
      const li = el("li", { className: "board-row" });
      li.dataset.id = row.id;
      li.append(el("span", { className: "board-number", textContent: row.bagRef ?? row.ticketNo }));
      if (row.table) li.append(el("span", { className: "board-table", textContent: `Table ${row.table}` }));
      if (row.lines.length > 0) {
        const lines = el("ul", { className: "board-lines" });
        for (const line of row.lines) {
          lines.append(el("li", { className: `board-line board-line-${line.state}`, textContent: `${line.quantity}× ${line.name}` }));
        }
        li.append(lines);
      }
      return li;
    };
    this.cooking.replaceChildren(...rows.filter((r) => r.status === "cooking").map(item));
    this.prepared.replaceChildren(...rows.filter((r) => r.status === "prepared").map(item));
  }
}
