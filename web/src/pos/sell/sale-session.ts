// The sale at the till, between the sell and pay screens and the layers
// below: every change is kept in `carts` and shown on the customer display;
// payments taken are kept with the cart until the sale is recorded, so a
// restart finds them; paying records the order and its queue entry, prints
// the receipt (the drawer opens for cash) and thanks the customer. No DOM
// here.
import type { CfdEventDetail } from "../../display/feed";
import type { SaleInput, ShopInfo } from "../../display/snapshot";
import { type DecimalText, round, subtract, sum } from "../../lib/decimal";
import type { PrintJob, PrintJobEvent } from "../../print/print-service";
import type { LocalStore } from "../../store";
import {
  type Cart,
  type CartTotals,
  type Discount,
  type ProductForSale,
  type TaxMode,
  addProduct,
  cartTotals,
  emptyCart,
  removeLine,
  setNote,
  setOrderDiscount,
  updateLine,
} from "../shared/cart";
import { CartKeeper, type OrderDoc, type TillIdentity, completeSale, loadSale, storeSentence } from "../shared/order";
import { type Payment, type TenderMethod, TIP_PRESETS, addTender, amountDue, changeGiven, isSettled, newPayment, removeTender, setTip, tenderName, tipFromPercent } from "../shared/payment";
import { type ReceiptShop, receiptJob } from "../shared/receipt";
import { DEFAULT_DISCOUNT_LIMIT, MANAGER_DISCOUNT_LIMIT, discountRefusal } from "../settings/sell-settings";

export interface DisplayFeedLike {
  setShop(shop: ShopInfo | null): void;
  setSale(sale: SaleInput | null): void;
  handle(detail: CfdEventDetail): void;
}

export interface SaleDeps {
  store: LocalStore;
  feed: DisplayFeedLike | null;
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  till: () => TillIdentity;
  mode: () => TaxMode;
  shop: () => ReceiptShop;
  // The receipt printer's paper ("80mm").
  paper: () => string | undefined;
  // The shop's tip presets, percentages (5, 10 and 15 when not given).
  tipPresets?: () => readonly DecimalText[];
  // The largest discount this till gives, percent (20 when not given).
  discountLimit?: () => DecimalText;
  // False when the till has no receipt printer: the receipt is printed only
  // when the cashier asks (through the print dialog), never by itself.
  receiptPrinter?: () => boolean;
  // False while no shift is open: the sale cannot be paid (its takings
  // would reach no report).
  shiftOpen?: () => boolean;
  now?: () => string;
  newId?: () => string;
}

export type SaleEvent =
  | { kind: "changed" }
  | { kind: "notice"; sentence: string | null }
  | { kind: "completed"; order: OrderDoc }
  | { kind: "printed"; event: PrintJobEvent };

export const NO_SHIFT = "Open a shift before the first sale, so that its takings reach the shift's report.";

// A sale paid otherwise than as a plain sale (an exchange: only the
// difference is taken): what is due, and how the paid sale is recorded and
// its receipt written.
export interface OtherSettlement {
  due: DecimalText;
  record: (cart: Cart, payment: Payment) => Promise<{ order: OrderDoc; receipt: PrintJob }>;
}

export class SaleSession {
  cart: Cart;
  totals: CartTotals;
  payment: Payment | null = null;
  lastOrder: OrderDoc | null = null;
  private readonly keeper: CartKeeper;
  private readonly listeners = new Set<(e: SaleEvent) => void>();
  private readonly now: () => string;
  private readonly newId: () => string;
  private completing = false;
  // Set while the sale in progress is paid as an exchange's difference.
  private settlement: OtherSettlement | null = null;
  private lastReceipt: PrintJob | null = null;

  constructor(private readonly deps: SaleDeps) {
    this.now = deps.now ?? (() => new Date().toISOString());
    this.newId = deps.newId ?? (() => crypto.randomUUID());
    const till = deps.till();
    this.cart = emptyCart(`sale:${till.shopId}:${till.tag}`, till.shopId, this.now());
    this.totals = cartTotals(this.cart, deps.mode());
    this.keeper = new CartKeeper(deps.store, (sentence) => this.emit({ kind: "notice", sentence }));
  }

  on(listener: (e: SaleEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Reads back the cart this till was selling (after a restart or a crash)
  // and the payments already taken for it; the sale goes on being paid.
  // Payments taken for other totals than the cart's (the shop's tax setting
  // changed meanwhile) cannot go on: the cashier is told what they were, at
  // every start until the sale changes.
  async open(): Promise<void> {
    const { cart, payment } = await loadSale(this.deps.store, this.cart.key, this.cart.shopId, this.now());
    this.cart = cart;
    this.refresh(false);
    if (!payment) return;
    if (payment.total === this.totals.total) {
      this.paymentChanged(payment, null);
      return;
    }
    const taken = payment.tenders.map((t) => `${tenderName(t.method)} ${t.amount}`).join(", ");
    this.emit({ kind: "notice", sentence: `Before the restart these payments were taken for this sale: ${taken}. Its total has changed since: take them again, or give them back.` });
  }

  // Resolves once every change made so far is stored (or failed to be).
  saved(): Promise<void> {
    return this.keeper.settled();
  }

  add(product: ProductForSale, quantity: DecimalText = "1"): void {
    this.change(addProduct(this.cart, product, this.newId(), this.now(), quantity));
  }

  setQuantity(lineId: string, quantity: DecimalText): void {
    this.change(updateLine(this.cart, lineId, { quantity }, this.now()));
  }

  // The sentence that refuses a discount above the till's limit, or null.
  // `overLimit`: a manager allowed more than the limit (never the whole).
  setLineDiscount(lineId: string, discount: Discount | null, overLimit = false): string | null {
    const at = this.cart.lines.findIndex((l) => l.id === lineId);
    if (at < 0) return null;
    const refusal = discountRefusal(discount, this.totals.lines[at].amount, this.discountLimit(overLimit), `The discount on ${this.cart.lines[at].name}`);
    if (refusal) return refusal;
    this.change(updateLine(this.cart, lineId, { discount }, this.now()));
    return null;
  }

  setLineNote(lineId: string, note: string): void {
    this.change(updateLine(this.cart, lineId, { note: note.slice(0, 200) }, this.now()));
  }

  remove(lineId: string): void {
    this.change(removeLine(this.cart, lineId, this.now()));
  }

  // The sentence that refuses a discount above the till's limit, or null.
  setOrderDiscount(discount: Discount | null, overLimit = false): string | null {
    const refusal = discountRefusal(discount, subtract(this.totals.subtotal, this.totals.lineDiscounts), this.discountLimit(overLimit), "The order discount");
    if (refusal) return refusal;
    this.change(setOrderDiscount(this.cart, discount, this.now()));
    return null;
  }

  private discountLimit(overLimit = false): DecimalText {
    if (overLimit) return MANAGER_DISCOUNT_LIMIT;
    return this.deps.discountLimit?.() ?? DEFAULT_DISCOUNT_LIMIT;
  }

  setNote(note: string): void {
    this.change(setNote(this.cart, note, this.now()));
  }

  clear(): void {
    this.change(emptyCart(this.cart.key, this.cart.shopId, this.now()));
  }

  // --- Paying ---------------------------------------------------------------

  // Takes `settlement.due` for the sale in progress instead of its total,
  // at the pay screen; the sentence that refuses it, or null.
  payFor(settlement: OtherSettlement): string | null {
    if (this.payment) return "The sale in progress is being paid: finish it or take its payments back first.";
    if (this.cart.lines.length === 0) return "There is nothing on the sale in progress.";
    this.settlement = settlement;
    this.paymentChanged(newPayment(settlement.due), null);
    return null;
  }

  startPayment(): boolean {
    if (this.cart.lines.length === 0 || this.payment) return false;
    if (this.deps.shiftOpen?.() === false) {
      this.emit({ kind: "notice", sentence: NO_SHIFT });
      return false;
    }
    this.paymentChanged(newPayment(this.totals.total), null);
    return true;
  }

  cancelPayment(): void {
    if (!this.payment || this.payment.tenders.length > 0 || this.completing) return;
    this.payment = null;
    this.settlement = null;
    this.deps.feed?.handle({ phase: "idle" });
    this.emit({ kind: "changed" });
  }

  tipAmounts(): DecimalText[] {
    return this.tipOptions().map((t) => t.amount);
  }

  // The tip presets with their amounts for this sale.
  tipOptions(): { percent: DecimalText; amount: DecimalText }[] {
    return (this.deps.tipPresets?.() ?? TIP_PRESETS).map((percent) => ({ percent, amount: tipFromPercent(this.totals.total, percent) }));
  }

  // The sentence that refuses it, or null.
  setTip(tip: DecimalText): string | null {
    if (!this.payment) return null;
    const r = setTip(this.payment, tip);
    if (!r.ok) return r.sentence;
    this.paymentChanged(r.payment, null);
    return null;
  }

  // Takes a tender; completes the sale once it is paid. The sentence that
  // refuses it, or null.
  async tender(method: TenderMethod, amount: DecimalText, label = ""): Promise<string | null> {
    if (!this.payment || this.completing) return null;
    const r = addTender(this.payment, method, amount, label);
    if (!r.ok) return r.sentence;
    this.paymentChanged(r.payment, tenderName(method));
    return isSettled(r.payment) ? this.complete() : null;
  }

  // Takes back a payment recorded on the sale before it is complete. The
  // sentence that refuses it, or null.
  removeTender(index: number): string | null {
    if (!this.payment || this.completing) return "The sale is being saved: its payments cannot change now.";
    const r = removeTender(this.payment, index);
    if (!r.ok) return r.sentence;
    this.paymentChanged(r.payment, null);
    return null;
  }

  // The sale's payment is now `payment`: the customer display and the
  // screens follow.
  private paymentChanged(payment: Payment, method: string | null): void {
    const kept = (this.payment?.tenders.length ?? 0) > 0 || payment.tenders.length > 0;
    this.payment = payment;
    if (kept) void this.keeper.save(this.cart, payment);
    this.deps.feed?.handle({ phase: "payment", method, amountDue: amountDue(payment), tipPresets: this.tipAmounts() });
    this.emit({ kind: "changed" });
  }

  // Records the paid sale; the receipt prints after the record is safe.
  private async complete(): Promise<string | null> {
    const payment = this.payment!;
    this.completing = true;
    try {
      await this.keeper.settled();
      const settlement = this.settlement;
      const { order, receipt } = settlement
        ? await settlement.record(this.cart, payment)
        : { order: (await completeSale(this.deps.store, this.cart, payment, this.deps.till(), this.deps.mode(), this.now())).order, receipt: null };
      this.lastOrder = order;
      this.lastReceipt = receipt;
      this.payment = null;
      this.settlement = null;
      this.cart = emptyCart(this.cart.key, this.cart.shopId, this.now());
      this.totals = cartTotals(this.cart, this.deps.mode());
      const cash = payment.tenders.filter((t) => t.method === "cash");
      this.deps.feed?.handle({
        phase: "thanks",
        total: amountDue(payment),
        tendered: cash.length > 0 ? round(sum(cash.map((t) => t.tendered)), 2) : null,
        change: changeGiven(payment),
        receiptNo: order.offlineRef,
      });
      this.deps.feed?.setSale(null);
      this.emit({ kind: "completed", order });
      this.emit({ kind: "changed" });
      if (this.deps.receiptPrinter?.() !== false) void (receipt ? this.printJob(receipt) : this.printReceipt(order));
      return null;
    } catch (error) {
      // The payment stays taken and the cart stays; the cashier tries again.
      return storeSentence(error, "The sale could not be saved on this till");
    } finally {
      this.completing = false;
    }
  }

  // Tries to record a paid sale again after a failure.
  retryComplete(): Promise<string | null> {
    if (!this.payment || !isSettled(this.payment) || this.completing) return Promise.resolve(null);
    return this.complete();
  }

  // The last sale's own receipt when it was settled otherwise (an
  // exchange's one receipt).
  printReceipt(order: OrderDoc): Promise<PrintJobEvent> {
    const own = order === this.lastOrder ? this.lastReceipt : null;
    return this.printJob(own ?? receiptJob(order, this.deps.shop(), this.deps.paper()));
  }

  private async printJob(job: PrintJob): Promise<PrintJobEvent> {
    const event = await this.deps.print(job);
    this.emit({ kind: "printed", event });
    return event;
  }

  // --- Inside -----------------------------------------------------------------

  private change(cart: Cart): void {
    if (this.payment) return; // the cart is fixed while it is being paid
    this.cart = cart;
    this.refresh(true);
  }

  private refresh(save: boolean): void {
    this.totals = cartTotals(this.cart, this.deps.mode());
    if (save) void this.keeper.save(this.cart);
    this.deps.feed?.setSale(this.saleInput());
    this.emit({ kind: "changed" });
  }

  saleInput(): SaleInput | null {
    if (this.cart.lines.length === 0) return null;
    return {
      lines: this.cart.lines.map((l, i) => ({
        id: l.id,
        name: l.name,
        quantity: l.quantity,
        unitPrice: l.unitPrice,
        lineTotal: this.totals.lines[i].amount,
        unitName: l.unit,
        discount: this.totals.lines[i].discount,
      })),
      subtotal: this.totals.subtotal,
      tax: this.totals.taxTotal,
      total: this.totals.total,
      orderDiscount: { kind: "amount", value: this.totals.orderDiscount },
    };
  }

  private emit(e: SaleEvent): void {
    for (const l of this.listeners) l(e);
  }
}

