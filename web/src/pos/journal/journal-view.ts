// The sales journal section of Settings: "Verify journal", and the journal
// and a period's sales saved as CSV or JSON. DOM only.
import type { LocalStore } from "../../store";
import { storeSentence } from "../shared/order";
import { journalCsv, journalEntries, journalJson, salesBetween, salesCsv, salesJson } from "./export";
import { verdictSentence, verify } from "./journal";
import { el } from "../../lib/dom";

export interface JournalViewDeps {
  store: LocalStore;
  // Saves a text through the save dialog; the sentence to show.
  save: (title: string, defaultName: string, text: string, kind: "csv" | "json") => Promise<string>;
}

const day = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;

export class JournalView {
  readonly result: HTMLElement;

  constructor(
    root: HTMLElement,
    private readonly deps: JournalViewDeps,
  ) {
    this.result = el("p", { className: "journal-result" });
    this.result.setAttribute("role", "status");
    const check = el("button", { type: "button", textContent: "Verify journal" });
    check.addEventListener("click", () => void this.verify());
    const exportButton = (label: string, run: () => Promise<string>) => {
      const b = el("button", { type: "button", textContent: label });
      b.addEventListener("click", () =>
        void run().then(
          (t) => (this.result.textContent = t),
          (e: unknown) => (this.result.textContent = storeSentence(e, "The export could not be read")),
        ),
      );
      return b;
    };
    const today = day(new Date());
    const from = el("input", { type: "date", value: today });
    from.setAttribute("aria-label", "Sales from");
    const to = el("input", { type: "date", value: today });
    to.setAttribute("aria-label", "Sales to");
    const period = () => {
      const [a, b] = [from.value, to.value].map((v) => v.split("-").map(Number));
      const start = new Date(a[0], a[1] - 1, a[2]);
      const end = new Date(b[0], b[1] - 1, b[2] + 1);
      return { gte: start.toISOString(), lte: new Date(end.getTime() - 1).toISOString(), name: `${from.value}_${to.value}` };
    };
    const stamp = () => new Date().toISOString();
    const section = el(
      "section",
      {},
      el("h2", { textContent: "Sales journal" }),
      el("p", {}, check),
      el(
        "p",
        {},
        exportButton("Export journal as CSV", async () => this.deps.save("Export the journal", `journal-${day(new Date())}.csv`, journalCsv(await journalEntries(this.deps.store)), "csv")),
        exportButton("Export journal as JSON", async () => this.deps.save("Export the journal", `journal-${day(new Date())}.json`, journalJson(await journalEntries(this.deps.store), stamp()), "json")),
      ),
      el(
        "p",
        {},
        el("label", {}, "From ", from),
        el("label", {}, " to ", to),
        exportButton("Export sales as CSV", async () => {
          const p = period();
          return this.deps.save("Export sales", `sales-${p.name}.csv`, salesCsv(await salesBetween(this.deps.store, p.gte, p.lte)), "csv");
        }),
        exportButton("Export sales as JSON", async () => {
          const p = period();
          return this.deps.save("Export sales", `sales-${p.name}.json`, salesJson(await salesBetween(this.deps.store, p.gte, p.lte), p.gte, p.lte, stamp()), "json");
        }),
      ),
      this.result,
    );
    section.setAttribute("aria-label", "Sales journal");
    root.append(section);
  }

  // Verifies the chain; the sentence shown, also returned.
  async verify(): Promise<string> {
    this.result.textContent = "Checking the journal…";
    let sentence: string;
    try {
      sentence = verdictSentence(await verify(this.deps.store));
    } catch (error) {
      sentence = storeSentence(error, "The journal could not be read");
    }
    this.result.textContent = sentence;
    return sentence;
  }
}
