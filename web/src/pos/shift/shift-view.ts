// The shift screen: open with a float, cash in and out, close with a count,
// and the X and Z reports on screen and on the report printer. DOM only.
import { formatAmount } from "../../lib/amounts";
import { localDateTime, localTime } from "../../lib/local-time";
import type { MoneyStyle } from "../../lib/money";
import { storeSentence } from "../shared/order";
import { parseAmount } from "../shared/payment";
import { type RegisterSession, type Shift, ShiftRefusal, figures, reportLines } from "./shift";
import { el } from "../../lib/dom";

type ReportLine = { left: string; right: string };
const reportText = (lines: readonly ReportLine[]) => lines.map((l) => `${l.left.padEnd(24)}${l.right.padStart(16)}`).join("\n");

function amountInput(label: string): HTMLInputElement {
  const i = el("input", { inputMode: "decimal", placeholder: "0.00", className: "amount" });
  i.setAttribute("aria-label", label);
  return i;
}

export interface ShiftViewDeps {
  shift: Shift;
  tag: () => string;
  // Prints report lines on the report printer; the sentence of a failure, or null.
  printReport: (lines: { left: string; right: string }[]) => Promise<string | null>;
  changed: (session: RegisterSession | null) => void;
  // The shop's currency and language, for the reports.
  shop?: () => MoneyStyle;
}

export class ShiftView {
  private readonly body: HTMLElement;
  private readonly message: HTMLElement;
  private readonly past: HTMLElement;
  // The Z report of the shift just closed, shown until the next one opens.
  private lastZ: ReportLine[] | null = null;
  private typedCount = "";
  private asking = false;

  constructor(
    root: HTMLElement,
    private readonly deps: ShiftViewDeps,
  ) {
    this.message = el("p", { className: "notice" });
    this.message.setAttribute("role", "alert");
    this.body = el("div", { className: "shift" });
    this.past = el("ul", { className: "list past-z" });
    this.past.setAttribute("aria-label", "Past Z reports");
    root.replaceChildren(el("h2", { textContent: "Shift" }), this.message, this.body, el("h2", { textContent: "Past Z reports" }), this.past);
  }

  // Runs a change of the shift, then shows the sentence it returns (a
  // printing outcome), its refusal, or nothing.
  private async act(work: () => Promise<unknown>): Promise<void> {
    try {
      const said = await work();
      this.message.textContent = typeof said === "string" ? said : "";
    } catch (error) {
      this.message.textContent = error instanceof ShiftRefusal ? error.message : storeSentence(error, "The shift could not be saved on this till");
    }
    await this.refresh();
  }

  private amount(input: HTMLInputElement): string {
    const a = parseAmount(input.value || "0");
    if (a === null) throw new ShiftRefusal("Enter the amount like 100.00.");
    return a;
  }

  async refresh(): Promise<void> {
    const session = await this.deps.shift.current();
    this.deps.changed(session);
    void this.renderPast();
    if (!session) {
      const float = amountInput("Opening float");
      const open = el("button", { type: "button", textContent: "Open shift" });
      open.addEventListener("click", () =>
        void this.act(async () => {
          await this.deps.shift.open(this.amount(float), this.deps.tag());
          this.lastZ = null;
        }),
      );
      const z = this.lastZ ? [el("h3", { textContent: this.lastZ[0]?.left ?? "Z report" }), el("pre", { className: "report z-report", textContent: reportText(this.lastZ) })] : [];
      this.body.replaceChildren(...z, el("p", { textContent: "No shift is open. Count the float in the drawer and open the shift." }), el("label", {}, "Opening float ", float), open);
      return;
    }
    const f = figures(session, await this.deps.shift.ordersOf(session));
    const lines = reportLines(session, f, this.deps.shop?.());
    const moveAmount = amountInput("Cash amount");
    const reason = el("input", { placeholder: "Why", maxLength: 120 });
    reason.setAttribute("aria-label", "Reason for the cash movement");
    const cashIn = el("button", { type: "button", textContent: "Cash in" });
    cashIn.addEventListener("click", () => void this.act(() => this.deps.shift.move("in", this.amount(moveAmount), reason.value)));
    const cashOut = el("button", { type: "button", textContent: "Cash out" });
    cashOut.addEventListener("click", () => void this.act(() => this.deps.shift.move("out", this.amount(moveAmount), reason.value)));
    const x = el("button", { type: "button", textContent: "Print X report" });
    x.addEventListener("click", () => void this.deps.printReport(lines).then((s) => (this.message.textContent = s ?? "The X report was printed.")));
    const counted = amountInput("Counted cash");
    // What the cashier counted, and the question asked, outlive a redraw of
    // the screen (a sale recorded meanwhile, the screen shown again).
    counted.value = this.typedCount;
    counted.addEventListener("input", () => (this.typedCount = counted.value));
    const close = el("button", { type: "button", textContent: "Close shift and print Z report" });
    // Closing cannot be undone: the cashier confirms it with the count in sight.
    const confirmRow = el("div", { className: "confirm-close", hidden: true });
    const ask = () => {
      let amount: string;
      try {
        amount = this.amount(counted);
      } catch (error) {
        this.message.textContent = (error as Error).message;
        return;
      }
      const yes = el("button", { type: "button", className: "confirm-close-yes", textContent: "Close the shift" });
      const no = el("button", { type: "button", textContent: "Keep it open" });
      yes.addEventListener("click", () =>
        void this.act(async () => {
          this.asking = false;
          const { session: closed, figures: zf } = await this.deps.shift.close(amount);
          this.typedCount = "";
          this.lastZ = reportLines(closed, zf, this.deps.shop?.());
          const failure = await this.deps.printReport(this.lastZ);
          return failure ?? "The shift is closed and its Z report was printed.";
        }),
      );
      no.addEventListener("click", () => {
        this.asking = false;
        confirmRow.hidden = true;
        close.focus();
      });
      confirmRow.replaceChildren(el("p", { textContent: `Close the shift with ${formatAmount(amount)} counted and print its Z report? A closed shift cannot be opened again.` }), yes, no);
      confirmRow.hidden = false;
      this.asking = true;
      yes.focus();
    };
    close.addEventListener("click", ask);
    if (this.asking) queueMicrotask(ask);
    this.body.replaceChildren(
      el("p", { textContent: `Shift open since ${localTime(session.openedAt)}, expected in the drawer ${formatAmount(f.expectedCash)}.` }),
      el("div", {}, el("label", {}, "Amount ", moveAmount), el("label", {}, " Reason ", reason), cashIn, cashOut),
      el("pre", { className: "report", textContent: reportText(lines) }),
      x,
      el("div", {}, el("label", {}, "Counted cash ", counted), close),
      confirmRow,
    );
  }

  // The Z reports kept on this till, each to be printed again.
  private async renderPast(): Promise<void> {
    let past: Awaited<ReturnType<Shift["pastZReports"]>>;
    try {
      past = await this.deps.shift.pastZReports();
    } catch {
      return;
    }
    this.past.replaceChildren(
      ...past.map(({ session, figures: f }) => {
        const name = `Z report ${session.zNo}`;
        const again = el("button", { type: "button", className: "z-again", textContent: `Print ${name} again` });
        again.addEventListener("click", () => void this.deps.printReport(reportLines(session, f, this.deps.shop?.())).then((s) => (this.message.textContent = s ?? `${name} was printed again.`)));
        return el("li", {}, el("span", { textContent: `${name}, closed ${session.closedAt ? localDateTime(session.closedAt) : ""}, total sold ${formatAmount(f.sales)}` }), again);
      }),
    );
    if (past.length === 0) this.past.append(el("li", { textContent: "No shift has been closed on this till yet." }));
  }
}
