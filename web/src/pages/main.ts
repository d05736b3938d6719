// The main window: the point-of-sale screens. Tells the host that the
// interface is ready (which reveals the main window), reads the cart this
// till was selling, the catalogue and the settings, and wires the screens
// to the store, the print service, the customer display and the hub.
import "./style.css";
import "./sales-staff.css";
import { hasHost, invoke, pageHost, type Unlisten } from "../host/bridge";
import { failureSentence } from "../host/failure";
import type { TillHub } from "../hub/till/hub-host";
import { fetchTransport, hostTransport } from "../hub/device/transport";
import { openCustomerDisplay } from "../display/open-display";
import { tillDisplayFeed } from "../display/page-feed";
import { printFailure } from "../print/print-service";
import { keptSettings, tillPrinting } from "./main-kept";
import { startHub } from "./main-hub";
import { type Screen, firstScreen, screenRoots, startNavigation } from "./main-nav";
import { type OfficeLink, startOfficeLink } from "./main-office";
import { saleSession, sayForSale, shownCatalogue, startSell } from "./main-sell";
import { startSettings } from "./main-settings";
import { startRestaurant } from "./main-restaurant";
import { startSales } from "./main-sales";
import { startShift, tillShift } from "./main-shift";
import { loadCatalogue } from "../pos/catalogue/catalogue";
import { type Outcome, hostRows } from "../pos/shared/host-state";
import { RestaurantView } from "../pos/restaurant/restaurant-view";
import { tillFloor } from "../pos/restaurant/second-till";
import { receiptJob } from "../pos/shared/receipt";
import type { RegisterSession } from "../pos/shift/shift";
import { saveUnsent } from "../pos/sync/sync";
import { saveSaying, saveText } from "./save-file";
import { SyncView } from "../pos/sync/sync-view";
import type { SellView } from "../pos/sell/sell-view";
import type { ShiftView } from "../pos/shift/shift-view";
import type { SalesView } from "../pos/sales/sales-view";
import { receiptShop, resolvePrinter } from "../pos/settings/shop-settings";
import { TILL_SETTINGS_KEY, parseTillSettings } from "../pos/settings/till-settings";
import { IndexedDbLocalStore, type LocalStore, SqliteLocalStore, hostDriver } from "../store";
import { renderRows } from "../lib/rows-view";
import { Staff, type StaffMember } from "../pos/staff/staff";
import { SignInView } from "../pos/staff/staff-view";


const BACKGROUND = "#f5f5f7";

async function outcome<T>(call: Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await call };
  } catch (failure) {
    return { ok: false, failure: failureSentence(failure) };
  }
}

function tillSettings() {
  return parseTillSettings(localStorage.getItem(TILL_SETTINGS_KEY), () => {
    const id = `till-${Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
    localStorage.setItem(TILL_SETTINGS_KEY, JSON.stringify({ ...JSON.parse(localStorage.getItem(TILL_SETTINGS_KEY) ?? "{}"), deviceId: id }));
    return id;
  });
}

function startDisplayButtons(): void {
  const status = document.getElementById("display-status")!;
  const openDisplay = async () => {
    const opened = await openCustomerDisplay({
      host: hasHost() ? pageHost : null,
      openWindow: (url, name, features) => window.open(url, name, features),
    });
    if (opened.via === "host") {
      status.textContent = opened.result.onSecondScreen ? "Customer display opened on the second screen." : "Customer display opened.";
    } else {
      status.textContent = opened.opened
        ? "Customer display opened in a browser window."
        : "The customer display could not be opened. Allow pop-up windows for this page and try again.";
    }
  };
  const closeDisplay = async () => {
    const result = await outcome(invoke("close_customer_display"));
    status.textContent = result.ok ? "Customer display closed." : result.failure;
  };
  document.getElementById("open-display")!.addEventListener("click", () => void openDisplay());
  document.getElementById("close-display")!.addEventListener("click", () => void closeDisplay());
}

// What each screen brings up to date as it is shown.
function whenShown(v: { sell: SellView; link: OfficeLink; restaurantView: RestaurantView; shiftView: ShiftView; salesView: SalesView; syncView: SyncView }): Record<Screen, () => void> {
  return {
    sell: () => {
      v.sell.search.focus();
      v.link.refreshStock();
    },
    settings: () => {
      void v.link.refreshOwner();
      v.link.refreshStockEntry();
    },
    restaurant: () => void v.restaurantView.refresh(),
    shift: () => void v.shiftView.refresh(),
    sync: () => {
      void v.syncView.refresh();
      void v.link.office?.panel.refresh();
    },
    sales: () => {
      void v.salesView.refresh();
      v.salesView.search.focus();
    },
  };
}

// The main window is ready for a cashier: when, and how long after `started`.
function markReady(started: number): void {
  document.body.dataset.ready = "true";
  document.body.dataset.readyMs = String(Math.round(performance.now() - started));
  document.body.dataset.readyAt = String(Date.now());
}

async function start(): Promise<void> {
  const started = performance.now();
  const notice = document.getElementById("notice")!;
  const say = (sentence: string | null) => {
    notice.textContent = sentence ?? "";
  };
  const unlisten: Unlisten[] = [];
  window.addEventListener("pagehide", () => unlisten.forEach((u) => u()));
  const store: LocalStore = hasHost() ? new SqliteLocalStore(hostDriver(pageHost)) : new IndexedDbLocalStore();
  const feed = tillDisplayFeed();
  const kept = keptSettings((next) => feed.setShop({ name: next.name }));
  const { shop, printers } = kept;
  const till = tillSettings();
  const { print, printerOf, receiptPrinter } = tillPrinting(kept, say);

  // The open register session, and who is signed in at the till (the PIN pad).
  let shiftSession: RegisterSession | null = null;
  let user: StaffMember | null = null;
  const tillIdentity = () => ({ shopId: till.shopId ?? "shop", branchId: till.branchId, tag: shop().tillTag, sessionKey: shiftSession?.key ?? null, cashier: user?.name ?? null });
  const staff = new Staff(store);
  const signIn = new SignInView(document.body, document.querySelector<HTMLElement>(".topbar")!, { staff, storage: localStorage, signedIn: (member) => (user = member) });
  const authorise = signIn.authorise.bind(signIn);
  let hub: TillHub | null = null;
  const { restaurant, kitchenPrinting } = startRestaurant({ store, hub: () => hub, printers, shop, print, till: tillIdentity, refresh: () => void restaurantView.refresh() });
  const shift = tillShift(store, () => tillIdentity().shopId, () => user?.name ?? null, authorise);
  const session = saleSession({ store, feed, print, till: tillIdentity, kept, receiptPrinter, shiftOpen: () => shiftSession !== null });
  sayForSale(session, store, say);
  // The sell screen's data is asked for first: opening the store and these
  // reads overlap building the screens and revealing the window, and the
  // host takes the reads before the window's reveal. Failures leave the
  // screen usable.
  const cartRead = outcome(session.open());
  const catalogueRead = outcome(loadCatalogue(store));
  const shiftRead = outcome(shift.current().then((s) => (shiftSession = s)));
  void outcome(invoke("app_window_ready", { background: BACKGROUND }));

  // Screens.
  const screens = screenRoots();
  const nav = startNavigation({ screens, pay: () => pay, authorise, say, shown: (screen) => shown[screen]() });
  const { sell, pay } = startSell(screens.sell, {
    session,
    shift,
    shop,
    printers,
    print,
    receiptPrinter,
    authorise,
    say,
    catalogue: () => catalogueNow(),
    shiftSession: () => shiftSession,
    setShiftSession: (s) => (shiftSession = s),
    sales: () => nav.go("sales"),
    settingsAt: nav.settingsAt,
  });
  // A second till works the first till's floor through its hub.
  const floorTransport = hasHost() ? hostTransport(pageHost) : fetchTransport();
  const restaurantView = new RestaurantView(screens.restaurant, tillFloor(restaurant, localStorage, floorTransport), {
    kitchenPrints: (cid) => kitchenPrinting.waitingFor(cid),
    printSale: async (order) => printFailure(await print(receiptJob(order, receiptShop(shop()), resolvePrinter(printers(), { role: "receipt" })?.paper)), "The receipt did not print."),
  });
  const changed = (s: RegisterSession | null) => {
    shiftSession = s;
    sell.renderShift();
  };
  const shiftView = startShift(screens.shift, { store, shift, shop, printers, print, session: () => shiftSession, user: () => user, changed });
  // The goods bought in an exchange are the sale in progress; a difference
  // to pay is taken at the pay screen.
  const payExchange = () => {
    nav.go("sell");
    pay.open();
  };
  const salesView = startSales(screens.sales, { store, till: tillIdentity, shop, printers, print, authorise, saveFile: saveSaying, session, payExchange });
  const syncView = new SyncView(screens.sync, store, () => saveUnsent(store, saveText));
  const link = startOfficeLink({ store, till, shop, session, sell, syncView, reloadCatalogue: () => reloadCatalogue(), registerHub: () => void hub?.register(true).catch(() => null) });
  const shown = whenShown({ sell, link, restaurantView, shiftView, salesView, syncView });
  nav.show(firstScreen());

  const catalogue = shownCatalogue(store, () => shop().locale || undefined, [sell, restaurantView]);
  const catalogueNow = catalogue.now;
  const reloadCatalogue = catalogue.reload;
  link.refreshStock();
  const [opened, read, shiftNow] = await Promise.all([cartRead, catalogueRead, shiftRead]);
  const loaded = read.ok ? await outcome(Promise.resolve().then(() => catalogue.show(read.value))) : read;
  if (!opened.ok) say("The cart of this till could not be read. Restart the app; if this stays, contact support.");
  if (!loaded.ok) say("The catalogue could not be read on this till. Restart the app; if this stays, contact support.");
  sell.renderCart();
  if (shiftNow.ok) sell.renderShift();
  // The sale was being paid when the till stopped: its payments are back.
  if (session.payment) pay.open();
  markReady(started);

  startSettings({
    store,
    host: hasHost() ? pageHost : null,
    ...kept,
    catalogue: catalogueNow,
    reloadCatalogue,
    catalogueOwned: async () => (await link.refreshOwner()) !== null,
    print,
    printerOf,
    staff,
    user: () => user,
    signIn,
    saveFile: saveSaying,
    say,
  });
  link.startStockEntry({ shopId: () => tillIdentity().shopId, cashier: () => user?.name ?? null, products: () => catalogueNow().products });
  startDisplayButtons();
  const [info, storeInfo] = await Promise.all([outcome(invoke("host_info")), outcome(invoke("local_store_info"))]);
  renderRows(document.getElementById("host-state")!, hostRows(info, storeInfo));
  const { contact, registration, waiters } = link;
  hub = await startHub({ store, settings: till, contact, registration, waiters, staff, user: () => user, restaurant, restaurantView, floorTransport, unlisten });
}

void start();
