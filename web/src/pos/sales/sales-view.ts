// The Sales screen: recorded sales newest first, searched by receipt
// number, amount, product or time; a sale with its lines, payments, cashier
// and receipt; reprint (a copy), the receipt as text, a receipt that did
// not print printed now, refunds of some or all of it, voids. DOM only.
import { formatAmount, formatQuantity } from "../../lib/amounts";
import type { PrintJob, PrintJobEvent } from "../../print/print-service";
import type { LocalStore } from "../../store";
import { type OrderDoc, type TillIdentity, storeSentence } from "../shared/order";
import { tenderName } from "../shared/payment";
import { type ReceiptShop, receiptJob, writeReceipt } from "../shared/receipt";
import { NO_SHIFT, type OtherSettlement } from "../sell/sale-session";
import { compare } from "../../lib/decimal";
import { type Action, type Actor, StaffRefusal } from "../staff/staff";
import { RefundRefusal, type RefundTally, isRefund, lastVoidable, planRefund, recordRefund, refundable, voidLastSale } from "./refund";
import { type ExchangeRequest, exchangeFigures, exchangePartner, exchangePayments, recordExchange } from "./exchange";
import { exchangeReceiptJob } from "./exchange-receipt";
import { type ExchangeCart, exchangeForm } from "./exchange-view";
import { PAGE_SIZE, type SalesQuery, findSales, markPrinted, parseSalesQuery, unprintedReceipts } from "./sale-index";
import { el } from "../../lib/dom";

function labelled<T extends HTMLElement>(node: T, label: string): T {
  node.setAttribute("aria-label", label);
  return node;
}

const when = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const localTime = (iso: string) => when.format(new Date(iso));

export interface SalesViewDeps {
  store: LocalStore;
  till: () => TillIdentity;
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  shop: () => ReceiptShop;
  paper: () => string | undefined;
  // Lets the user do it, asking a manager's PIN when needed; throws the
  // refusal's sentence.
  authorise: (action: Action) => Promise<Actor>;
  // Saves a text through the save dialog; the sentence to show.
  saveText: (title: string, defaultName: string, text: string) => Promise<string>;
  // Opens the drawer without a sale; the sentence to show.
  openDrawer: (actor: Actor) => Promise<string>;
  // Voids the sale being sold at the till (with the actor); the sentence.
  voidInProgress: (actor: Actor) => Promise<string>;
  // The sale in progress at the till, what an exchange sells; and told
  // when an exchange has sold it.
  exchangeCart?: () => ExchangeCart;
  exchanged?: () => void;
  // Takes an exchange's difference to pay at the pay screen; the sentence
  // that refuses it, or null.
  payExchange?: (settlement: OtherSettlement) => string | null;
  now?: () => string;
}

export class SalesView {
  readonly search: HTMLInputElement;
  private readonly list: HTMLElement;
  private readonly older: HTMLButtonElement;
  private readonly detail: HTMLElement;
  private readonly message: HTMLElement;
  private query: SalesQuery = { kind: "latest", before: null };
  private shown: OrderDoc[] = [];
  private openKey: string | null = null;
  private searchRun = 0;

  constructor(
    root: HTMLElement,
    private readonly deps: SalesViewDeps,
  ) {
    this.search = labelled(el("input", { type: "search", id: "sales-search", placeholder: "Receipt number, amount, product, a day (2027-01-02) or a time (14:05)" }), "Search sales");
    this.search.addEventListener("input", () => void this.find());
    this.list = labelled(el("ul", { className: "list sales-list" }), "Sales");
    this.older = el("button", { type: "button", textContent: "Older sales", hidden: true });
    this.older.addEventListener("click", () => void this.more());
    this.message = el("p", { className: "notice sales-message" });
    this.message.setAttribute("role", "alert");
    this.detail = labelled(el("section", { className: "sale-detail" }), "Sale");
    const drawer = el("button", { type: "button", textContent: "Open drawer" });
    drawer.addEventListener("click", () => void this.act(async () => this.deps.openDrawer(await this.deps.authorise("drawer.open"))));
    const voidCart = el("button", { type: "button", textContent: "Void the sale in progress" });
    voidCart.addEventListener("click", () => void this.act(async () => this.deps.voidInProgress(await this.deps.authorise("void"))));
    root.replaceChildren(
      el("h2", { textContent: "Sales" }),
      el("p", { className: "sales-tools" }, el("label", {}, "Find ", this.search), drawer, voidCart),
      this.message,
      el("div", { className: "sales-body" }, el("div", {}, this.list, this.older), this.detail),
    );
  }

  private now(): string {
    return this.deps.now?.() ?? new Date().toISOString();
  }

  private async act(work: () => Promise<string>): Promise<void> {
    try {
      this.message.textContent = await work();
    } catch (error) {
      this.message.textContent = error instanceof RefundRefusal || error instanceof StaffRefusal ? error.message : storeSentence(error, "That could not be saved on this till");
    }
  }

  async refresh(): Promise<void> {
    await this.find();
    if (this.openKey) await this.open(this.openKey);
  }

  private async find(): Promise<void> {
    const run = ++this.searchRun;
    this.query = parseSalesQuery(this.search.value);
    try {
      const found = await findSales(this.deps.store, this.query);
      if (run !== this.searchRun) return;
      this.shown = found;
      this.renderList();
    } catch (error) {
      this.message.textContent = storeSentence(error, "The sales could not be read");
    }
  }

  private async more(): Promise<void> {
    const last = this.shown.at(-1);
    if (!last || this.query.kind !== "latest") return;
    const found = await findSales(this.deps.store, { kind: "latest", before: last.createdAt });
    this.shown = [...this.shown, ...found];
    this.renderList(found.length);
  }

  private renderList(added = this.shown.length): void {
    this.list.replaceChildren(
      ...this.shown.map((o) => {
        const b = el("button", { type: "button", className: "sale-row" }, el("strong", { textContent: o.offlineRef }), ` ${localTime(o.createdAt)} `, el("span", { className: "sale-total", textContent: formatAmount(o.total) }), ` ${o.payments.map((p) => tenderName(p.method)).join(", ")}`, isRefund(o) ? ` · ${o.kind === "void" ? "void" : "refund"} of ${o.refundOfRef}` : "");
        b.dataset.ref = o.offlineRef;
        b.addEventListener("click", () => void this.open(o.clientUuid));
        return el("li", {}, b);
      }),
    );
    if (this.shown.length === 0) this.list.append(el("li", { textContent: "No sale matches." }));
    this.older.hidden = this.query.kind !== "latest" || added < PAGE_SIZE;
  }

  // Shows one sale.
  async open(key: string): Promise<void> {
    const store = this.deps.store;
    const order = await store.get<OrderDoc>("orders", key);
    if (!order) {
      this.detail.replaceChildren(el("p", { textContent: "That sale is not on this till." }));
      return;
    }
    this.openKey = key;
    const [tally, unprinted, voidable] = await Promise.all([store.get<RefundTally>("saleRefunds", key), unprintedReceipts(store), lastVoidable(store, this.deps.till().sessionKey)]);
    const receipt = writeReceipt(order, this.deps.shop(), this.deps.paper()).text();
    const lines = el("table", { className: "sale-lines" });
    lines.append(el("tr", {}, el("th", { textContent: "Item" }), el("th", { textContent: "Quantity" }), el("th", { textContent: "Amount" })));
    for (const l of order.lines) lines.append(el("tr", {}, el("td", { textContent: l.name }), el("td", { textContent: formatQuantity(l.quantity) }), el("td", { textContent: formatAmount(l.net) })));
    const payments = el("ul", { className: "sale-payments" }, ...order.payments.map((p) => el("li", { textContent: `${tenderName(p.method)} ${formatAmount(p.amount)}` })));
    const partnerKey = exchangePartner(order);
    // An exchange's one receipt is kept as not printed under its sale.
    const failedKey = [key, partnerKey].find((k) => k !== null && unprinted.includes(k)) ?? null;
    const failed = failedKey !== null;
    const partner = partnerKey ? await store.get<OrderDoc>("orders", partnerKey) : null;
    const job = (copy: boolean) => {
      if (!partner) return receiptJob(order, this.deps.shop(), this.deps.paper(), copy);
      const [refund, sale] = isRefund(order) ? [order, partner] : [partner, order];
      return exchangeReceiptJob(refund, sale, this.deps.shop(), this.deps.paper(), copy);
    };
    const print = el("button", { type: "button", textContent: failed ? "Print receipt" : "Reprint" });
    print.addEventListener("click", () =>
      void this.act(async () => {
        const event = await this.deps.print(job(!failed));
        const ok = event.outcome === "printed" || event.outcome === "dialog";
        if (failedKey !== null && ok) await markPrinted(store, failedKey, true).then(() => this.open(key));
        return ok ? (failed ? "The receipt was printed." : "A copy of the receipt was printed.") : (event.error ?? "The receipt did not print.");
      }),
    );
    const text = el("button", { type: "button", textContent: "Export as text" });
    text.addEventListener("click", () => void this.act(() => this.deps.saveText(`Receipt ${order.offlineRef}`, `receipt-${order.offlineRef}.txt`, receipt)));
    const tools = el("p", { className: "sale-tools" }, print, text);
    if (!isRefund(order)) {
      const refund = el("button", { type: "button", textContent: "Refund" });
      refund.addEventListener("click", () => this.refundForm(order, tally));
      tools.append(refund);
      const exchangeCart = this.deps.exchangeCart;
      if (exchangeCart) {
        const exchange = el("button", { type: "button", textContent: "Exchange" });
        exchange.addEventListener("click", () => this.detail.append(exchangeForm(order, tally, exchangeCart, (request) => void this.exchange(order, request, exchangeCart), Boolean(this.deps.payExchange))));
        tools.append(exchange);
      }
      if (voidable?.clientUuid === key) {
        const voidButton = el("button", { type: "button", textContent: "Void this sale" });
        voidButton.addEventListener("click", () =>
          void this.act(async () => {
            const actor = await this.deps.authorise("void");
            const voided = await voidLastSale(store, { ...this.deps.till(), cashier: actor.cashier }, "Voided", actor.authorisedBy ?? null, this.now());
            await this.printRefund(voided);
            await this.refresh();
            return `Receipt ${order.offlineRef} was voided (${voided.offlineRef}).`;
          }),
        );
        tools.append(voidButton);
      }
    }
    this.detail.replaceChildren(
      el("h3", { textContent: `Receipt ${order.offlineRef}${isRefund(order) ? ` — ${order.kind === "void" ? "void" : "refund"} of ${order.refundOfRef}` : ""}` }),
      el("p", { className: "sale-meta", textContent: `${localTime(order.createdAt)} · cashier ${order.cashier ?? "not recorded"}${typeof order.reason === "string" ? ` · ${order.reason}` : ""}` }),
      lines,
      el("p", { className: "sale-total-line" }, "Total ", el("strong", { textContent: formatAmount(order.total) })),
      payments,
      tools,
      el("pre", { className: "receipt-text", textContent: receipt }),
    );
  }

  private refundForm(order: OrderDoc, tally: RefundTally | null): void {
    const left = refundable(order, tally);
    const inputs = new Map<string, HTMLInputElement>();
    const rows = order.lines.map((l) => {
      const qty = labelled(el("input", { inputMode: "decimal", value: "0", className: "refund-qty" }), `Refund quantity of ${l.name}`);
      inputs.set(l.id, qty);
      return el("tr", {}, el("td", { textContent: l.name }), el("td", { textContent: `${formatQuantity(left[l.id])} of ${formatQuantity(l.quantity)} left` }), el("td", {}, qty));
    });
    const all = el("button", { type: "button", textContent: "Everything left" });
    all.addEventListener("click", () => {
      for (const l of order.lines) inputs.get(l.id)!.value = formatQuantity(left[l.id]);
    });
    const tender = labelled(el("select", { className: "refund-tender" }), "Give the money back by");
    for (const [value, label] of [["original", "The sale's own tenders"], ["cash", "Cash from the drawer"], ["card", "Card"]]) tender.append(el("option", { value, textContent: label }));
    const reason = labelled(el("input", { className: "refund-reason", maxLength: 200, placeholder: "Why" }), "Reason for the refund");
    const go = el("button", { type: "button", textContent: "Refund now", className: "refund-go" });
    go.addEventListener("click", () =>
      void this.act(async () => {
        const lines = order.lines.map((l) => ({ lineId: l.id, quantity: inputs.get(l.id)!.value.trim().replace(",", ".") })).filter((l) => l.quantity !== "" && l.quantity !== "0");
        if (lines.length === 0) throw new RefundRefusal("Enter how many of which items to refund.");
        if (!reason.value.trim()) throw new RefundRefusal("Say why the sale is refunded.");
        // Refused before a manager is asked: more than is left of a line.
        planRefund(order, await this.deps.store.get<RefundTally>("saleRefunds", order.clientUuid), { lines, tender: "original", reason: reason.value });
        const actor = await this.deps.authorise("refund");
        const refund = await recordRefund(this.deps.store, order.clientUuid, { lines, tender: tender.value as "original" | "cash" | "card", reason: reason.value, authorisedBy: actor.authorisedBy ?? null }, { ...this.deps.till(), cashier: actor.cashier }, this.now());
        const printed = await this.printRefund(refund);
        await this.refresh();
        const back = refund.payments.map((p) => `${formatAmount(p.amount.replace(/^-/, ""))} ${p.method === "cash" ? "in cash" : `by ${tenderName(p.method).toLowerCase()}`}`).join(" and ");
        return `Refund ${refund.offlineRef} recorded: ${back} back.${printed ? "" : " The refund receipt did not print: print it from its sale."}`;
      }),
    );
    const form = labelled(el("div", { className: "refund-form" }, el("table", {}, ...rows), all, el("label", {}, " By ", tender), el("label", {}, " Reason ", reason), go), "Refund");
    this.detail.append(form);
    reason.focus();
  }

  // Records an exchange of `order` against the sale in progress and prints
  // its one receipt (the drawer opens when cash changed hands).
  private exchange(order: OrderDoc, request: ExchangeRequest, sale: () => ExchangeCart): Promise<void> {
    return this.act(async () => {
      const { cart, mode, paying } = sale();
      if (paying) throw new RefundRefusal("The sale in progress is being paid: finish it or take its payments back first.");
      // The new items are a sale: paid only in a shift, as at the sell screen.
      if (!this.deps.till().sessionKey) throw new RefundRefusal(NO_SHIFT);
      if (request.lines.length === 0) throw new RefundRefusal("Enter how many of which items come back.");
      if (!request.reason.trim()) throw new RefundRefusal("Say why the goods are exchanged.");
      // Refused before a manager is asked: more than is left of a line.
      const figures = exchangeFigures(order, await this.deps.store.get<RefundTally>("saleRefunds", order.clientUuid), request, cart, mode);
      const atPayScreen = this.deps.payExchange && compare(figures.difference, "0") > 0 ? this.deps.payExchange : null;
      if (!atPayScreen) exchangePayments(figures, request.tender);
      const actor = await this.deps.authorise("refund");
      const till = { ...this.deps.till(), cashier: actor.cashier };
      const asked = { ...request, authorisedBy: actor.authorisedBy ?? null };
      if (atPayScreen) {
        // The difference is taken at the pay screen; the exchange is
        // recorded with what it takes, the sale in progress as it is then.
        const refusal = atPayScreen({
          due: figures.difference,
          record: async (paidCart, payment) => {
            const done = await recordExchange(this.deps.store, order.clientUuid, { ...asked, payment }, paidCart, mode, till, this.now());
            void this.refresh();
            return { order: done.sale, receipt: exchangeReceiptJob(done.refund, done.sale, this.deps.shop(), this.deps.paper()) };
          },
        });
        if (refusal) throw new RefundRefusal(refusal);
        return `Take the ${formatAmount(figures.difference)} to pay at the pay screen.`;
      }
      const done = await recordExchange(this.deps.store, order.clientUuid, asked, cart, mode, till, this.now());
      this.deps.exchanged?.();
      const event = await this.deps.print(exchangeReceiptJob(done.refund, done.sale, this.deps.shop(), this.deps.paper()));
      const printed = event.outcome === "printed" || event.outcome === "dialog";
      if (!printed) await markPrinted(this.deps.store, done.sale.clientUuid, false).catch(() => {});
      await this.refresh();
      const d = done.figures.difference;
      const by = request.tender === "cash" ? " in cash" : " by card";
      const change = done.sale.change === "0.00" ? "" : `, change ${formatAmount(done.sale.change)}`;
      const money = d.startsWith("-") ? `${formatAmount(d.slice(1))} given back${by}` : d === "0.00" ? "nothing to pay" : `${formatAmount(d)} paid${by}${change}`;
      return `Exchange recorded: ${done.refund.offlineRef} returned, ${done.sale.offlineRef} sold, ${money}.${printed ? "" : " The receipt did not print: print it from its sale."}`;
    });
  }

  // The refund's receipt; the drawer opens for cash given back.
  private async printRefund(refund: OrderDoc): Promise<boolean> {
    const event = await this.deps.print(receiptJob(refund, this.deps.shop(), this.deps.paper()));
    const ok = event.outcome === "printed" || event.outcome === "dialog";
    if (!ok) await markPrinted(this.deps.store, refund.clientUuid, false).catch(() => {});
    return ok;
  }
}
