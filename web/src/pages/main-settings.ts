// The settings of the main window: the shop, printers, catalogue import
// and products, selling, staff and the journal. Wired by the main page,
// which keeps the settings themselves (`t`).
import type { Host } from "../host/bridge";
import { saveImport, loadCatalogue } from "../pos/catalogue/catalogue";
import { type Catalogue, importCatalogue } from "../pos/catalogue/catalogue-import";
import { intoExisting, previewCatalogue } from "../pos/catalogue/catalogue-file";
import { storeSentence } from "../pos/shared/order";
import { OWNED_REFUSAL } from "../pos/catalogue/catalogue-owner";
import { SettingsView } from "../pos/settings/settings-view";
import type { ShopSettings, TillPrinter } from "../pos/settings/shop-settings";
import type { SellSettings } from "../pos/settings/sell-settings";
import { SellSettingsView, keepKiosk } from "../pos/settings/sell-settings-view";
import { ProductEditorView } from "../pos/catalogue/product-editor-view";
import { removeProduct, saveProduct } from "../pos/catalogue/product-edit";
import { JournalView } from "../pos/journal/journal-view";
import { record as recordJournal } from "../pos/journal/journal";
import type { Staff, StaffMember } from "../pos/staff/staff";
import { type SignInView, StaffListView } from "../pos/staff/staff-view";
import type { LocalStore } from "../store";
import { localDateTime } from "../lib/local-time";
import { findPaperSizeJob } from "../print/find-paper-size";
import type { PrintJob, PrintJobEvent } from "../print/print-service";
import type { PrinterConfig } from "../print/routes";
import type { FileKind } from "./save-file";

export interface SettingsWiring {
  store: LocalStore;
  host: Host | null;
  shop: () => ShopSettings;
  setShop: (next: ShopSettings) => void;
  printers: () => TillPrinter[];
  setPrinters: (next: TillPrinter[]) => void;
  sellSettings: () => SellSettings;
  setSellSettings: (next: SellSettings) => void;
  catalogue: () => Catalogue;
  reloadCatalogue: () => Promise<void>;
  // Whether the back office owns the catalogue (local edits are refused).
  catalogueOwned: () => Promise<boolean>;
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  printerOf: (config: PrinterConfig) => PrinterConfig;
  staff: Staff;
  user: () => StaffMember | null;
  signIn: SignInView;
  saveFile: (title: string, defaultName: string, text: string, kind: FileKind) => Promise<string>;
  say: (sentence: string | null) => void;
}

export function startSettings(t: SettingsWiring): void {
  const { store, print, printerOf, staff, signIn, saveFile, say, reloadCatalogue } = t;
  new SettingsView(document.getElementById("settings-forms")!, {
    host: t.host,
    shop: t.shop,
    saveShop: (next) => {
      // A change of how prices carry tax is a fiscal event.
      if (next.taxInclusive !== t.shop().taxInclusive) {
        void recordJournal(store, next.tillTag, { type: "settings", cashier: t.user()?.name ?? null, content: { taxInclusive: next.taxInclusive } }).catch(() => {});
      }
      t.setShop(next);
    },
    printers: () => t.printers().map((p) => ({ ...p, config: { ...p.config } })),
    savePrinters: (next: TillPrinter[]) => {
      t.setPrinters(next);
    },
    previewFile: async (name, bytes, encoding) => previewCatalogue(name, bytes, encoding, await loadCatalogue(store).catch(() => ({ products: [], categories: [], taxRates: [] }))),
    importFile: async (name, text, replace) => {
      let result = importCatalogue(name, text);
      if (await t.catalogueOwned()) return { result, failure: OWNED_REFUSAL, removed: 0, replaced: false };
      try {
        result = intoExisting(result, await loadCatalogue(store)).file;
        const { removed, replaced } = await saveImport(store, result, replace);
        await reloadCatalogue();
        return { result, failure: null, removed, replaced };
      } catch (error) {
        return { result, failure: storeSentence(error, "The catalogue could not be saved on this till"), removed: 0, replaced: false };
      }
    },
    testPrint: async (printer) => {
      const config = printerOf(printer.config);
      const lines = [t.shop().name, "Test print", printer.config.name ?? printer.role, `Character set: ${config.characterSet}`, "\u00C0 \u00E9 \u00E8 \u00E7 \u00FC \u00F6 \u00DF \u20AC", localDateTime(new Date().toISOString(), t.shop().locale)];
      const event = await print({ role: printer.role, route: config, textFallback: lines.join("\n") });
      return event.outcome === "printed" ? "The test print was sent." : (event.error ?? "The test print did not print.");
    },
    findPaperSize: async (printer) => {
      const event = await print({ ...findPaperSizeJob(), route: printerOf(printer.config) });
      return event.outcome === "printed" ? "Read the longest line that fits on one line: its letter is your paper size." : (event.error ?? "The test print did not print.");
    },
  });
  keepKiosk(t.sellSettings);
  new ProductEditorView(document.getElementById("products")!, {
    catalogue: t.catalogue,
    save: async (edit) => {
      if (await t.catalogueOwned()) return OWNED_REFUSAL;
      try {
        await saveProduct(store, edit);
        await reloadCatalogue();
        return null;
      } catch (error) {
        return storeSentence(error, "The product could not be saved on this till");
      }
    },
    remove: async (id) => {
      if (await t.catalogueOwned()) return OWNED_REFUSAL;
      try {
        await removeProduct(store, id);
        await reloadCatalogue();
        return null;
      } catch (error) {
        return storeSentence(error, "The product could not be removed on this till");
      }
    },
  });
  new SellSettingsView(document.getElementById("sell-settings")!, {
    settings: t.sellSettings,
    save: t.setSellSettings,
  });
  const staffRoot = document.getElementById("settings-staff")!;
  const staffList = new StaffListView(staffRoot, { staff, user: t.user, storage: localStorage });
  const journalView = new JournalView(staffRoot, { store, save: (title, name, text, kind) => saveFile(title, name, text, kind) });
  void staffList.refresh().catch(() => {});
  // The till opens on the PIN pad (the owner's form at the first start);
  // the journal is checked in the background, and a broken one said.
  void signIn.lock().then(() => staffList.refresh().catch(() => {}));
  void journalView.verify().then((sentence) => {
    if (sentence.startsWith("The journal is broken")) say(sentence);
  });
}
