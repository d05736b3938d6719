// What the main window keeps of the till's settings in its local storage
// (the shop, the printers, selling), read once and written through as they
// change, and the print service over the printers as set: a job goes to the
// printer of its role in the shop's language's character set, the print
// dialog when there is none.
import { pagePrintDeps } from "../print/page-deps";
import { printJob, type PrintJob, type PrintJobEvent } from "../print/print-service";
import type { PrinterConfig } from "../print/routes";
import { type SellSettings, SELL_SETTINGS_KEY, parseSellSettings } from "../pos/settings/sell-settings";
import { PRINTERS_KEY, SHOP_SETTINGS_KEY, type ShopSettings, type TillPrinter, parsePrinters, parseShopSettings, resolvePrinter, withCharacterSet } from "../pos/settings/shop-settings";

export interface KeptSettings {
  shop: () => ShopSettings;
  setShop: (next: ShopSettings) => void;
  printers: () => TillPrinter[];
  setPrinters: (next: TillPrinter[]) => void;
  sellSettings: () => SellSettings;
  setSellSettings: (next: SellSettings) => void;
}

// `shopChanged` hears the shop as read and every change of it.
export function keptSettings(shopChanged: (shop: ShopSettings) => void): KeptSettings {
  let shop = parseShopSettings(localStorage.getItem(SHOP_SETTINGS_KEY));
  let printers = parsePrinters(localStorage.getItem(PRINTERS_KEY));
  let sellSettings = parseSellSettings(localStorage.getItem(SELL_SETTINGS_KEY));
  shopChanged(shop);
  return {
    shop: () => shop,
    setShop: (next) => {
      shop = next;
      localStorage.setItem(SHOP_SETTINGS_KEY, JSON.stringify(next));
      shopChanged(next);
    },
    printers: () => printers,
    setPrinters: (next) => {
      printers = next;
      localStorage.setItem(PRINTERS_KEY, JSON.stringify(next));
    },
    sellSettings: () => sellSettings,
    setSellSettings: (next) => {
      sellSettings = next;
      localStorage.setItem(SELL_SETTINGS_KEY, JSON.stringify(next));
    },
  };
}

export interface TillPrinting {
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  // A printer's route in the shop's language's character set (the
  // system's language without one).
  printerOf: (config: PrinterConfig) => PrinterConfig;
  receiptPrinter: () => boolean;
}

// `notify` says what the print service has to say.
export function tillPrinting(kept: KeptSettings, notify: (sentence: string) => void): TillPrinting {
  const language = () => kept.shop().locale || navigator.language;
  const printerOf = (config: PrinterConfig) => withCharacterSet(config, language());
  const printDeps = pagePrintDeps({
    resolve: (job) => {
      const found = resolvePrinter(kept.printers(), job);
      return found ? printerOf(found) : "dialog";
    },
    notify: (n) => notify(n.text),
  });
  return {
    print: (job) => printJob(job, printDeps),
    printerOf,
    receiptPrinter: () => resolvePrinter(kept.printers(), { role: "receipt" }) !== null,
  };
}
