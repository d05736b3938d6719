// The pay screen: the amount due, tips, cash with the change, card and
// other tenders, split payment, taking back a payment before the sale is
// complete, and the finished sale. DOM only.
import { formatAmount } from "../../lib/amounts";
import { isZero } from "../../lib/decimal";
import { type TenderMethod, amountDue, isSettled, paid, parseAmount, remaining, tenderName } from "../shared/payment";
import type { SaleEvent, SaleSession } from "../sell/sale-session";
import { el } from "../../lib/dom";



export interface PayViewOptions {
  // What lies behind the dialog: out of reach (keyboard, pointer, screen
  // readers) while it is open.
  behind: () => Element[];
  // False without a receipt printer: the receipt is printed on request.
  receiptPrinter: () => boolean;
}

export class PayView {
  private readonly dialog: HTMLElement;
  private readonly due: HTMLElement;
  private readonly tips: HTMLElement;
  private readonly amount: HTMLInputElement;
  private readonly otherLabel: HTMLInputElement;
  private readonly tenders: HTMLElement;
  private readonly message: HTMLElement;
  private readonly done: HTMLElement;
  private readonly working: HTMLElement;
  private finishedOpen = false;

  constructor(
    root: HTMLElement,
    private readonly session: SaleSession,
    private readonly onClose: () => void,
    private readonly options: PayViewOptions,
  ) {
    this.due = el("p", { className: "pay-due" });
    this.tips = el("div", { className: "pay-tips" });
    this.tips.setAttribute("role", "group");
    this.tips.setAttribute("aria-label", "Tip");
    this.amount = el("input", { className: "pay-amount", inputMode: "decimal", autocomplete: "off" });
    this.amount.setAttribute("aria-label", "Amount");
    this.otherLabel = el("input", { className: "pay-other-label", placeholder: "Voucher, transfer...", maxLength: 60 });
    this.otherLabel.setAttribute("aria-label", "What the other payment is");
    const methods = this.buildMethods();
    const quick = (this.quick = this.buildQuick());
    this.tenders = el("ul", { className: "pay-tenders" });
    this.tenders.setAttribute("aria-label", "Payments taken");
    this.message = el("p", { className: "pay-message" });
    this.message.setAttribute("role", "alert");
    this.working = el("p", { className: "pay-working", textContent: "Saving the sale\u2026", hidden: true });
    this.working.setAttribute("role", "status");
    const cancel = el("button", { type: "button", className: "pay-cancel", textContent: "Back to the sale (Esc)" });
    cancel.addEventListener("click", () => this.close());
    this.done = el("div", { className: "pay-done", hidden: true });
    const form = el("div", { className: "pay-form" }, this.due, this.tips, el("label", {}, "Amount ", this.amount), quick, methods, el("label", {}, "Other payment ", this.otherLabel), this.tenders, this.working, this.message, cancel);
    this.dialog = el("div", { className: "pay-dialog", hidden: true }, el("h2", { textContent: "Payment" }), form, this.done);
    this.dialog.setAttribute("role", "dialog");
    this.dialog.setAttribute("aria-modal", "true");
    this.dialog.setAttribute("aria-label", "Payment");
    this.form = form;
    root.append(this.dialog);
    this.wireKeys();
    session.on((e) => this.onSession(e));
  }

  private readonly quick: HTMLElement;
  private readonly form: HTMLElement;

  // Cash, card and other, each taking the amount typed.
  private buildMethods(): HTMLElement {
    const methods = el("div", { className: "pay-methods" });
    for (const m of ["cash", "card", "other"] as TenderMethod[]) {
      const b = el("button", { type: "button", className: `pay-${m}`, textContent: m === "cash" ? "Cash (Enter)" : tenderName(m) });
      b.addEventListener("click", () => void this.take(m));
      methods.append(b);
    }
    return methods;
  }

  // The cash amounts offered for the sum due, each taken at a touch.
  private buildQuick(): HTMLElement {
    const quick = el("div", { className: "pay-quick" });
    quick.setAttribute("role", "group");
    quick.setAttribute("aria-label", "Cash amounts");
    quick.addEventListener("click", (e) => {
      const b = (e.target as HTMLElement).closest<HTMLButtonElement>("button[data-amount]");
      if (b) {
        this.amount.value = b.dataset.amount!;
        void this.take("cash");
      }
    });
    return quick;
  }

  // Enter takes cash, Escape closes, Tab stays inside; a tip is chosen.
  private wireKeys(): void {
    this.amount.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void this.take("cash");
      }
    });
    this.dialog.addEventListener("keydown", (e) => {
      if (e.key === "Escape") {
        e.preventDefault();
        this.close();
      } else if (e.key === "Tab") {
        this.keepFocus(e);
      }
    });
    this.tips.addEventListener("click", (e) => {
      const b = (e.target as HTMLElement).closest<HTMLButtonElement>("button[data-tip]");
      if (!b) return;
      this.message.textContent = this.session.setTip(b.dataset.tip!) ?? "";
      this.amount.value = remaining(this.session.payment!);
    });
  }

  private onSession(e: SaleEvent): void {
    if (e.kind === "changed" && this.isOpen && !this.finishedOpen) this.render();
    if (e.kind === "completed") this.finished(e.order.offlineRef, e.order.change, e.order.total);
    if (e.kind === "printed" && this.finishedOpen) {
      const line = this.done.querySelector(".pay-print")!;
      if (e.event.outcome === "printed") line.textContent = "The receipt was printed.";
      else if (e.event.outcome === "dialog") line.textContent = "The receipt went to the print dialog.";
      else line.textContent = `The receipt did not print: ${e.event.error ?? "print it from the Sales screen (F6)."}`;
      // The keyboard is back in the dialog once a print dialog has closed.
      this.done.querySelector<HTMLElement>(".pay-next")?.focus();
    }
  }

  get isOpen(): boolean {
    return !this.dialog.hidden;
  }

  open(): void {
    if (!this.session.startPayment() && !this.session.payment) return;
    this.finishedOpen = false;
    this.form.hidden = false;
    this.done.hidden = true;
    this.dialog.hidden = false;
    this.setBehind(true);
    this.message.textContent = "";
    this.render();
    this.amount.value = remaining(this.session.payment!);
    this.amount.focus();
    this.amount.select();
    // Paid in full before a restart, but not recorded yet.
    if (isSettled(this.session.payment!)) {
      this.message.textContent = "This sale was paid before the till stopped, but it is not saved yet.";
      this.offerRetry();
    }
  }

  close(): void {
    if (this.finishedOpen) {
      this.dialog.hidden = true;
      this.setBehind(false);
      this.finishedOpen = false;
      this.onClose();
      return;
    }
    if (this.session.payment && this.session.payment.tenders.length > 0) {
      this.message.textContent = "Payments were already taken for this sale: take the rest to finish it.";
      return;
    }
    this.session.cancelPayment();
    this.dialog.hidden = true;
    this.setBehind(false);
    this.onClose();
  }

  // Tab from the last control goes round to the first, Shift+Tab from the
  // first to the last: the keyboard never leaves the dialog.
  private keepFocus(e: KeyboardEvent): void {
    const controls = [...this.dialog.querySelectorAll<HTMLElement>("button, input, select, textarea")].filter((c) => !(c as HTMLButtonElement).disabled && c.getClientRects().length > 0);
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const at = document.activeElement;
    if (e.shiftKey ? at === first || !this.dialog.contains(at) : at === last || !this.dialog.contains(at)) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  }

  private setBehind(inert: boolean): void {
    for (const e of this.options.behind()) {
      if (inert) e.setAttribute("inert", "");
      else e.removeAttribute("inert");
    }
  }

  // The finished sale is on screen: Enter or Esc starts the next one,
  // wherever the focus was left (a print dialog that closed leaves it on
  // the page).
  get finishedShown(): boolean {
    return this.finishedOpen && this.isOpen;
  }

  private async take(method: TenderMethod): Promise<void> {
    const amount = parseAmount(this.amount.value);
    if (amount === null) {
      this.message.textContent = "Enter the amount like 12.50.";
      this.amount.focus();
      return;
    }
    this.working.hidden = false;
    const refusal = await this.session.tender(method, amount, method === "other" ? this.otherLabel.value : "");
    this.working.hidden = true;
    if (refusal) {
      this.message.textContent = refusal;
      const retry = this.session.payment && isZero(remaining(this.session.payment));
      if (retry) this.offerRetry();
      return;
    }
    this.message.textContent = "";
    if (this.session.payment) {
      this.amount.value = remaining(this.session.payment);
      this.amount.focus();
      this.amount.select();
    }
  }

  private removeTender(index: number): void {
    this.message.textContent = this.session.removeTender(index) ?? "";
    if (!this.session.payment) return;
    this.amount.value = remaining(this.session.payment);
    this.amount.focus();
    this.amount.select();
  }

  private offerRetry(): void {
    const b = el("button", { type: "button", className: "pay-retry", textContent: "Save the sale again" });
    b.addEventListener("click", () => {
      void this.session.retryComplete().then((r) => {
        this.message.textContent = r ?? "";
      });
    });
    this.message.append(" ", b);
  }

  private render(): void {
    const p = this.session.payment;
    if (!p) return;
    this.due.replaceChildren("To pay ", el("strong", { className: "pay-due-amount", textContent: formatAmount(remaining(p)) }), ` of ${formatAmount(amountDue(p))}`);
    const tips = [["0.00", "No tip"], ...this.session.tipOptions().map((t) => [t.amount, `${t.percent}% (${formatAmount(t.amount)})`])];
    this.tips.replaceChildren(
      ...tips.map(([amount, label]) => {
        const b = el("button", { type: "button", textContent: label });
        b.dataset.tip = amount;
        b.setAttribute("aria-pressed", String(p.tip === amount));
        b.disabled = p.tenders.length > 0;
        return b;
      }),
    );
    const left = remaining(p);
    const notes = ["5", "10", "20", "50", "100"].filter((n) => Number(n) > Number(left)).slice(0, 3);
    this.quick.replaceChildren(
      ...[left, ...notes].map((a) => {
        const b = el("button", { type: "button", textContent: a === left ? `Exact ${formatAmount(a)}` : formatAmount(a) });
        b.dataset.amount = a;
        return b;
      }),
    );
    this.tenders.replaceChildren(
      ...p.tenders.map((t, i) => {
        const name = t.method === "other" && t.label ? t.label : tenderName(t.method);
        const li = el("li", {}, el("span", { textContent: `${name} ${formatAmount(t.amount)}${isZero(t.change) ? "" : ` (given ${formatAmount(t.tendered)})`}` }));
        const remove = el("button", { type: "button", className: "pay-remove", textContent: "Remove" });
        remove.setAttribute("aria-label", `Remove the ${name.toLowerCase()} payment of ${formatAmount(t.amount)}`);
        remove.addEventListener("click", () => this.removeTender(i));
        li.append(remove);
        return li;
      }),
    );
    if (p.tenders.length > 0) this.tenders.append(el("li", { className: "pay-paid", textContent: `Paid ${formatAmount(paid(p))}` }));
  }

  private finished(ref: string, change: string, total: string): void {
    this.finishedOpen = true;
    this.form.hidden = true;
    const next = el("button", { type: "button", className: "pay-next", textContent: "New sale (Enter)" });
    next.addEventListener("click", () => this.close());
    this.done.replaceChildren(
      el("p", { className: "pay-done-title", textContent: `Sale ${ref} is complete.` }),
      el("p", { className: "pay-change" }, "Change ", el("strong", { className: "pay-change-amount", textContent: formatAmount(change) })),
      el("p", { textContent: `Total ${formatAmount(total)}` }),
      el("p", { className: "pay-print", textContent: "Printing the receipt\u2026" }),
      next,
    );
    if (!this.options.receiptPrinter()) {
      const print = el("button", { type: "button", className: "pay-print-receipt", textContent: "Print receipt" });
      print.addEventListener("click", () => {
        const order = this.session.lastOrder;
        if (order) void this.session.printReceipt(order);
      });
      this.done.querySelector(".pay-print")!.replaceChildren("No receipt printer is set up. ", print);
    }
    this.done.hidden = false;
    next.focus();
  }
}
