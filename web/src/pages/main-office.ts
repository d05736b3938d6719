// The back office of the main window: the link to it once the till is
// enrolled (Sync screen), the hub's registration through it (with the
// product's server otherwise), who owns the catalogue, and the stock line:
// "3 left" on the buttons of the products that keep stock, from the last
// pull and what this till did since, with the deliveries and counts
// entered at the till, sent with its sales.
import { hasHost, pageHost } from "../host/bridge";
import { hostTransport } from "../hub/device/transport";
import { type CatalogueOwner, catalogueOwner, ownerLine } from "../pos/catalogue/catalogue-owner";
import type { SaleSession } from "../pos/sell/sale-session";
import type { SellView } from "../pos/sell/sell-view";
import { registrationUrl, type TillSettings } from "../pos/settings/till-settings";
import type { ShopSettings } from "../pos/settings/shop-settings";
import { type StockEntryView, startStockEntry } from "../pos/stock/stock-entry-view";
import { tillStock } from "../pos/stock/till-stock-store";
import { OfficeClient } from "../pos/sync/office";
import { OfficeHubRegistration } from "../pos/sync/office-hub";
import { type OfficeWiring, startOffice } from "../pos/sync/office-view";
import { OfficeWaiters } from "../pos/sync/office-waiters";
import { ServerContact } from "../pos/sync/server-contact";
import type { SyncView } from "../pos/sync/sync-view";
import type { LocalStore } from "../store";

export interface OfficeLinkWiring {
  store: LocalStore;
  till: TillSettings;
  shop: () => ShopSettings;
  session: SaleSession;
  sell: SellView;
  syncView: SyncView;
  reloadCatalogue: () => Promise<void>;
  // The hub registers again once the link changed.
  registerHub: () => void;
}

export interface OfficeLink {
  // When the product's server last answered; fed by whatever talks to it.
  contact: ServerContact;
  registration: OfficeHubRegistration | null;
  waiters: OfficeWaiters;
  office: OfficeWiring | null;
  refreshStock: () => void;
  // Says in Settings whether the back office owns the catalogue.
  refreshOwner: () => Promise<CatalogueOwner | null>;
  refreshStockEntry: () => void;
  startStockEntry: (till: { shopId: () => string; cashier: () => string | null; products: () => readonly { id: string; name: string }[] }) => void;
}

export function startOfficeLink(t: OfficeLinkWiring): OfficeLink {
  const { store, till, sell, syncView } = t;
  let officeLinked = false;
  let stockEntry: StockEntryView | null = null;
  const contact = new ServerContact(() => till.serverUrl !== null || officeLinked);
  const refreshStock = () => void tillStock(store).then((levels) => sell.setStock(levels), () => undefined);
  // The back office owns the catalogue once one came from it: Settings
  // says so and local edits are refused.
  const ownerNote = document.getElementById("catalogue-owner")!;
  const refreshOwner = async (): Promise<CatalogueOwner | null> => {
    const owner = await catalogueOwner(store, officeLinked).catch(() => null);
    ownerNote.textContent = owner ? ownerLine(owner, t.shop().locale || undefined) : "";
    ownerNote.hidden = owner === null;
    return owner;
  };
  const waiters = new OfficeWaiters(store);
  const registration = hasHost()
    ? new OfficeHubRegistration(new OfficeClient(pageHost), hostTransport(pageHost), { url: registrationUrl(till), transport: hostTransport(pageHost) }, (at) => contact.answered(at), waiters)
    : null;
  const office = hasHost()
    ? startOffice(document.getElementById("settings-office")!, syncView.office, pageHost, store, {
        queue: () => void syncView.refresh(),
        catalogue: () => void t.reloadCatalogue(),
        answered: (at) => {
          contact.answered(at);
          refreshStock();
          void refreshOwner();
        },
        linked: (linked) => {
          officeLinked = linked;
          void refreshOwner();
          void registration?.refresh().then(t.registerHub);
        },
      })
    : null;
  t.session.on((e) => {
    if (e.kind === "completed") office?.sender.nudge();
    if (e.kind === "completed") refreshStock();
  });
  return {
    contact,
    registration,
    waiters,
    office,
    refreshStock,
    refreshOwner,
    refreshStockEntry: () => void stockEntry?.refresh().catch(() => undefined),
    startStockEntry: (entry) => {
      stockEntry = startStockEntry(document.getElementById("settings-stock")!, {
        store,
        ...entry,
        written: () => {
          refreshStock();
          office?.sender.nudge();
        },
      });
    },
  };
}
