// The Sales screen of the main window: the recorded sales, their receipts,
// refunds and voids, the drawer opened with no sale.
import type { TillIdentity } from "../pos/shared/order";
import { record as recordJournal } from "../pos/journal/journal";
import { recordCartVoid } from "../pos/sales/refund";
import { SalesView } from "../pos/sales/sales-view";
import type { SaleSession } from "../pos/sell/sale-session";
import { type ShopSettings, type TillPrinter, resolvePrinter } from "../pos/settings/shop-settings";
import type { Action, Actor } from "../pos/staff/staff";
import type { PrintJob, PrintJobEvent } from "../print/print-service";
import type { LocalStore } from "../store";

export interface SalesWiring {
  store: LocalStore;
  till: () => TillIdentity;
  shop: () => ShopSettings;
  printers: () => TillPrinter[];
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  authorise: (action: Action) => Promise<Actor>;
  saveFile: (title: string, defaultName: string, text: string, kind: "txt") => Promise<string>;
  session: SaleSession;
  // Opens the pay screen for the difference an exchange leaves to pay.
  payExchange: () => void;
}

export function startSales(root: HTMLElement, t: SalesWiring): SalesView {
  const { store, print, authorise, saveFile, session } = t;
  return new SalesView(root, {
    store,
    till: t.till,
    print,
    shop: () => {
      const shop = t.shop();
      return { name: shop.name, address: shop.address, footer: shop.receiptFooter };
    },
    paper: () => resolvePrinter(t.printers(), { role: "receipt" })?.paper,
    authorise,
    saveText: (title, name, text) => saveFile(title, name, text, "txt"),
    openDrawer: async (actor) => {
      // ESC @ and the drawer pulse, nothing printed.
      const event = await print({ role: "receipt", escpos: new Uint8Array([0x1b, 0x40]), openDrawer: true, title: "Open drawer" });
      if (event.outcome !== "printed") return event.error ?? "The drawer did not open.";
      await recordJournal(store, t.shop().tillTag, { type: "drawer", cashier: actor.cashier, authorisedBy: actor.authorisedBy ?? null, content: { reason: "no sale" } });
      return actor.authorisedBy ? `The drawer was opened for ${actor.cashier ?? "the till"}, allowed by ${actor.authorisedBy}.` : "The drawer was opened.";
    },
    voidInProgress: async (actor) => {
      if (session.payment) return "The sale is being paid: take its payments back first.";
      await recordCartVoid(store, t.shop().tillTag, session.cart, session.totals.total, actor, "Voided at the till", new Date().toISOString());
      session.clear();
      return "The sale in progress was voided.";
    },
    exchangeCart: () => ({ cart: session.cart, mode: { inclusive: t.shop().taxInclusive }, paying: session.payment !== null }),
    exchanged: () => session.clear(),
    payExchange: (settlement) => {
      const refusal = session.payFor(settlement);
      if (refusal) return refusal;
      t.payExchange();
      return null;
    },
  });
}
