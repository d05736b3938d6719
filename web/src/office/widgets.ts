// The back office pages' shared pieces: a captioned table and a plain input.
import { el } from "../lib/dom";

export function table(caption: string, head: string[], rows: (string | Node)[][]): HTMLTableElement {
  const t = el("table", { className: "office-table" }, el("caption", { textContent: caption }));
  t.append(el("thead", {}, el("tr", {}, ...head.map((h) => el("th", { scope: "col", textContent: h })))));
  t.append(el("tbody", {}, ...rows.map((r) => el("tr", {}, ...r.map((c) => el("td", {}, c))))));
  return t;
}

export function input(name: string, props: Partial<HTMLInputElement> = {}): HTMLInputElement {
  return el("input", { name, autocomplete: "off", ...props });
}
