// The sell and pay screens of the main window: the sale in progress with
// its keys (no sale, opening the shift, an exchange, the first steps of an
// empty catalogue) and the pay screen over it. A receipt that did not print
// is offered on the Sales screen.
import { CatalogueIndex, loadCatalogue } from "../pos/catalogue/catalogue";
import type { Catalogue } from "../pos/catalogue/catalogue-import";
import { PayView } from "../pos/pay/pay-view";
import { markPrinted } from "../pos/sales/sale-index";
import { type DisplayFeedLike, SaleSession } from "../pos/sell/sale-session";
import { SellView } from "../pos/sell/sell-view";
import { type ShopSettings, type TillPrinter, receiptShop, resolvePrinter } from "../pos/settings/shop-settings";
import { type TillIdentity, storeSentence } from "../pos/shared/order";
import { type RegisterSession, type Shift, ShiftRefusal } from "../pos/shift/shift";
import type { Action, Actor } from "../pos/staff/staff";
import { DRAWER_PULSE } from "../print/escpos";
import type { PrintJob, PrintJobEvent } from "../print/print-service";
import type { LocalStore } from "../store";
import type { KeptSettings } from "./main-kept";

export interface SellWiring {
  session: SaleSession;
  shift: Shift;
  shop: () => ShopSettings;
  printers: () => TillPrinter[];
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  receiptPrinter: () => boolean;
  authorise: (action: Action) => Promise<Actor>;
  say: (sentence: string | null) => void;
  catalogue: () => Catalogue;
  // The open register session, and its change.
  shiftSession: () => RegisterSession | null;
  setShiftSession: (session: RegisterSession | null) => void;
  // The Sales screen, and a place on the settings screen to go to.
  sales: () => void;
  settingsAt: (selector: string) => () => void;
}

export interface SaleWiring {
  store: LocalStore;
  feed: DisplayFeedLike;
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  till: () => TillIdentity;
  kept: KeptSettings;
  receiptPrinter: () => boolean;
  shiftOpen: () => boolean;
}

// The sale in progress, priced and printed as the shop is set.
export function saleSession(t: SaleWiring): SaleSession {
  const { shop, printers, sellSettings } = t.kept;
  return new SaleSession({
    store: t.store,
    feed: t.feed,
    print: t.print,
    till: t.till,
    mode: () => ({ inclusive: shop().taxInclusive }),
    shop: () => receiptShop(shop()),
    paper: () => resolvePrinter(printers(), { role: "receipt" })?.paper,
    tipPresets: () => shop().tipPresets,
    discountLimit: () => sellSettings().discountLimit,
    receiptPrinter: t.receiptPrinter,
    shiftOpen: t.shiftOpen,
  });
}

// What the sale has to say, from before it is opened.
export function sayForSale(session: SaleSession, store: LocalStore, say: (sentence: string | null) => void): void {
  session.on((e) => {
    if (e.kind === "notice") say(e.sentence);
    if (e.kind === "printed" && e.event.outcome === "failed" && e.event.error) say(e.event.error);
    if (e.kind === "printed" && e.event.outcome === "failed" && session.lastOrder) void markPrinted(store, session.lastOrder.clientUuid, false).catch(() => {});
  });
}

export function startSell(root: HTMLElement, t: SellWiring): { sell: SellView; pay: PayView } {
  const { session, shift, print, say } = t;
  let pay: PayView | null = null;
  const sell = new SellView(root, session, {
    say,
    overLimit: () =>
      t.authorise("discount.overLimit").then(
        () => true,
        () => false,
      ),
    pay: () => pay?.open(),
    exchange: () => {
      t.sales();
      say("Exchange: open the sale the goods come back from and choose Exchange; what is on the sale now is what the customer takes.");
    },
    inclusive: () => t.shop().taxInclusive,
    // A finished sale's screen gives way to the next sale at its first key.
    paying: () => {
      if (pay?.finishedShown) pay.close();
      return pay?.isOpen ?? false;
    },
    taxRates: () => t.catalogue().taxRates,
    noSale: async () => {
      const drawer = t.printers().find((p) => p.role === "receipt" && p.config.openDrawer);
      if (!drawer) return "No receipt printer with a cash drawer is set up: tick Drawer on it in Settings.";
      const event = await print({ role: "receipt", route: { ...drawer.config, copies: 1 }, escpos: DRAWER_PULSE, onDirectFailure: "toast" });
      return event.outcome === "printed" ? "The cash drawer was opened (no sale)." : (event.error ?? "The cash drawer did not open.");
    },
    shift: {
      isOpen: () => t.shiftSession() !== null,
      // One click: the float can be put in later with "Cash in".
      open: async () => {
        try {
          t.setShiftSession(await shift.open("0", t.shop().tillTag));
          say("The shift is open.");
        } catch (error) {
          say(error instanceof ShiftRefusal ? error.message : storeSentence(error, "The shift could not be opened on this till"));
          t.setShiftSession(await shift.current().catch(() => t.shiftSession()));
        }
      },
    },
    firstSteps: [
      { label: "Import a catalogue", run: t.settingsAt("#catalogue-file") },
      { label: "Add a product", run: t.settingsAt("#product-name") },
      { label: "Set up a printer", run: t.settingsAt('section[aria-label="Printers"]') },
    ],
  });
  pay = new PayView(root, session, () => sell.search.focus(), {
    behind: () => [root.querySelector(".sell"), document.querySelector("header.topbar")].filter((e): e is Element => e !== null),
    receiptPrinter: t.receiptPrinter,
  });
  return { sell, pay };
}

export interface ShownCatalogue {
  now: () => Catalogue;
  show: (catalogue: Catalogue) => void;
  reload: () => Promise<void>;
}

// The catalogue the screens (`on`) show, searched in the shop's language;
// empty until it is read.
export function shownCatalogue(store: LocalStore, locale: () => string | undefined, on: readonly { setCatalogue: (index: CatalogueIndex) => void }[]): ShownCatalogue {
  let now: Catalogue = { products: [], categories: [], taxRates: [] };
  const show = (catalogue: Catalogue) => {
    now = catalogue;
    const index = new CatalogueIndex(catalogue, locale());
    for (const screen of on) screen.setCatalogue(index);
  };
  return { now: () => now, show, reload: async () => show(await loadCatalogue(store)) };
}
