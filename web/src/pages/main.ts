// The main window: the point-of-sale screens. Tells the host that the
// interface is ready (which reveals the main window), reads the cart this
// till was selling, the catalogue and the settings, and wires the screens
// to the store, the print service, the customer display and the hub.
import "./style.css";
import "./sales-staff.css";
import { hasHost, invoke, listen, pageHost, type Unlisten } from "../host/bridge";
import { failureSentence } from "../host/failure";
import type { HubStatus } from "../host/records";
import { STATUS_EVENT, TillHub } from "../hub/till/hub-host";
import { HubPanelView } from "../hub/till/hub-panel-view";
import { fetchTransport, hostTransport } from "../hub/device/transport";
import { openCustomerDisplay } from "../display/open-display";
import { tillDisplayFeed } from "../display/page-feed";
import { pagePrintDeps } from "../print/page-deps";
import { printFailure, printJob, type PrintJob } from "../print/print-service";
import { startSettings } from "./main-settings";
import { startRestaurant } from "./main-restaurant";
import { startSales } from "./main-sales";
import { startShift } from "./main-shift";
import { DRAWER_PULSE } from "../print/escpos";
import { CatalogueIndex, loadCatalogue } from "../pos/catalogue/catalogue";
import type { Catalogue } from "../pos/catalogue/catalogue-import";
import { type Outcome, hostRows } from "../pos/shared/host-state";
import { storeSentence } from "../pos/shared/order";
import { PayView } from "../pos/pay/pay-view";
import { SaleSession } from "../pos/sell/sale-session";
import { SellView } from "../pos/sell/sell-view";
import { registerFloorFunctions } from "../pos/restaurant/floor-functions";
import { RestaurantView } from "../pos/restaurant/restaurant-view";
import { forgetSecondTill, pairAsSecondTill, readSecondTill, tillFloor } from "../pos/restaurant/second-till";
import { buildSecondTill } from "../pos/restaurant/second-till-view";
import { ServerContact } from "../pos/sync/server-contact";
import { receiptJob } from "../pos/shared/receipt";
import { type RegisterSession, Shift, ShiftRefusal } from "../pos/shift/shift";
import { saveUnsent } from "../pos/sync/sync";
import { type FileKind, saveText } from "./save-file";
import { SyncView } from "../pos/sync/sync-view";
import { OfficeClient } from "../pos/sync/office";
import { OfficeHubRegistration } from "../pos/sync/office-hub";
import { startOffice } from "../pos/sync/office-view";
import { type HubSetup, hubContext, loadHubSetup, saveHubSetup } from "../pos/settings/hub-setup";
import { buildHubSetup } from "../pos/settings/hub-setup-view";
import { PRINTERS_KEY, SHOP_SETTINGS_KEY, parsePrinters, parseShopSettings, receiptShop, resolvePrinter, withCharacterSet } from "../pos/settings/shop-settings";
import { TILL_SETTINGS_KEY, parseTillSettings, registrationUrl } from "../pos/settings/till-settings";
import { SELL_SETTINGS_KEY, parseSellSettings } from "../pos/settings/sell-settings";
import { OfficeWaiters } from "../pos/sync/office-waiters";
import { OfficeWaitersView } from "../pos/sync/office-waiters-view";
import { IndexedDbLocalStore, type LocalStore, SqliteLocalStore, hostDriver } from "../store";
import { renderRows } from "../lib/rows-view";
import type { PrinterConfig } from "../print/routes";
import { markPrinted } from "../pos/sales/sale-index";
import { type Action, Staff, type StaffMember, StaffRefusal } from "../pos/staff/staff";
import { SignInView } from "../pos/staff/staff-view";
import { type CatalogueOwner, catalogueOwner, ownerLine } from "../pos/catalogue/catalogue-owner";
import { tillStock } from "../pos/stock/till-stock-store";
import { type StockEntryView, startStockEntry } from "../pos/stock/stock-entry-view";


const BACKGROUND = "#f5f5f7";
const STATUS_EVERY_MS = 5000;
const SCREENS = ["sell", "restaurant", "shift", "sync", "settings", "sales"] as const;
type Screen = (typeof SCREENS)[number];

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

// The hub's port from the till settings ("hubPort"; 0: any free port), or
// the standard one.
function hubPort(): number | undefined {
  try {
    const port = (JSON.parse(localStorage.getItem(TILL_SETTINGS_KEY) ?? "{}") as { hubPort?: unknown }).hubPort;
    return typeof port === "number" && Number.isInteger(port) && port >= 0 && port <= 65535 ? port : undefined;
  } catch {
    return undefined;
  }
}

// The kitchen hub of this till and its panel. The till is online for its
// floor devices only while the product's server answers (`contact`), not
// whenever the PC has a network link.
// Whether it runs, and for which shop and branch, is set in Settings (kept
// in the store); a till without that setting keeps its local settings.
function startHubPanel(root: HTMLElement, setupRoot: HTMLElement, store: LocalStore, contact: ServerContact, registration: OfficeHubRegistration | null, office: { waiters: OfficeWaiters; staff: Staff; user: () => StaffMember | null }): TillHub | null {
  const waiters = office.waiters;
  if (!hasHost() || !registration) return null;
  const settings = tillSettings();
  let setup: HubSetup | null = null;
  const hub = new TillHub({
    host: pageHost,
    store,
    storage: localStorage,
    context: () => ({
      ...hubContext(setup, settings),
      deviceId: settings.deviceId,
      online: contact.online(),
      link: navigator.onLine,
      acceptsKitchenStatus: true,
      tag: parseShopSettings(localStorage.getItem(SHOP_SETTINGS_KEY)).tillTag,
    }),
    server: registration,
    port: hubPort(),
    morePeers: (shopId, branchId) => waiters.peers(shopId, branchId),
  });
  const panel = new HubPanelView(root, {
    start: () => void hub.start(),
    stop: () => void hub.stop(),
    pair: (request) => hub.pairDevice(request),
    paired: () => hub.pairedDevices(),
    unpair: (device) => hub.unpairDevice(device),
  });
  window.addEventListener(STATUS_EVENT, (event) => panel.render((event as CustomEvent<HubStatus | null>).detail, Date.now()));
  panel.render(null, Date.now());
  // The back office's waiters' devices, each assigned by a manager here.
  const waitersRoot = document.createElement("section");
  waitersRoot.setAttribute("aria-label", "Waiters' devices");
  root.after(waitersRoot);
  const branchOf = () => {
    const c = hubContext(setup, settings);
    return c.shopId && c.branchId ? { shopId: c.shopId, branchId: c.branchId } : null;
  };
  const waitersView = new OfficeWaitersView(waitersRoot, {
    list: async () => {
      const b = branchOf();
      return b ? waiters.list(b.shopId, b.branchId) : [];
    },
    staff: () => office.staff.list(),
    assign: async (device, staffId) => {
      const b = branchOf();
      if (!b) throw new Error("Choose the shop and branch first.");
      await waiters.assign(b.shopId, b.branchId, device, staffId, office.user());
      await hub.peersChanged();
    },
  });
  window.addEventListener(STATUS_EVENT, () => void waitersView.render().catch(() => {}));
  void loadHubSetup(store)
    .catch(() => null)
    .then((stored) => {
      setup = stored;
      buildHubSetup(
        setupRoot,
        {
          current: () => setup,
          save: async (next) => {
            try {
              await saveHubSetup(store, next);
            } catch (error) {
              return storeSentence(error, "The kitchen hub's setting could not be saved on this till");
            }
            setup = next;
            await hub.stop();
            if (!next.runsHub) return "This till no longer runs the kitchen hub.";
            const status = await hub.start();
            return status?.running ? `The kitchen hub runs for shop ${next.shopId}, branch ${next.branchId}.` : "The setting is saved, but the kitchen hub did not start: see its state below.";
          },
        },
        settings,
      );
      void hub.start();
    });
  setInterval(() => {
    if (hub.status?.running) void hub.refreshStatus();
  }, STATUS_EVERY_MS);
  return hub;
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

async function start(): Promise<void> {
  const started = performance.now();
  const notice = document.getElementById("notice")!;
  const say = (sentence: string | null) => {
    notice.textContent = sentence ?? "";
  };
  const unlisten: Unlisten[] = [];
  window.addEventListener("pagehide", () => unlisten.forEach((u) => u()));
  const store: LocalStore = hasHost() ? new SqliteLocalStore(hostDriver(pageHost)) : new IndexedDbLocalStore();
  let shop = parseShopSettings(localStorage.getItem(SHOP_SETTINGS_KEY));
  let printers = parsePrinters(localStorage.getItem(PRINTERS_KEY));
  let sellSettings = parseSellSettings(localStorage.getItem(SELL_SETTINGS_KEY));
  const receiptPrinter = () => resolvePrinter(printers, { role: "receipt" }) !== null;
  const till = tillSettings();
  // When the product's server last answered; fed by whatever talks to it.
  let officeLinked = false;
  const serverContact = new ServerContact(() => till.serverUrl !== null || officeLinked);
  const feed = tillDisplayFeed();
  feed.setShop({ name: shop.name });
  // The shop's language, else the system's: the printers' default
  // character set.
  const language = () => shop.locale || navigator.language;
  const printerOf = (config: PrinterConfig) => withCharacterSet(config, language());
  const printDeps = pagePrintDeps({
    resolve: (job) => {
      const found = resolvePrinter(printers, job);
      return found ? printerOf(found) : "dialog";
    },
    notify: (n) => say(n.text),
  });
  const print = (job: PrintJob) => printJob(job, printDeps);

  let shiftSession: RegisterSession | null = null;
  // Who is signed in at the till (the PIN pad, below).
  let user: StaffMember | null = null;
  function tillIdentity() {
    return { shopId: till.shopId ?? "shop", branchId: till.branchId, tag: shop.tillTag, sessionKey: shiftSession?.key ?? null, cashier: user?.name ?? null };
  }
  const staff = new Staff(store);
  const signIn = new SignInView(document.body, document.querySelector<HTMLElement>(".topbar")!, {
    staff,
    storage: localStorage,
    signedIn: (member) => {
      user = member;
    },
  });
  const authorise = (action: Action) => signIn.authorise(action);
  // Saves a text through the save dialog (a download in a browser).
  const saveFile = async (title: string, defaultName: string, text: string, kind: FileKind): Promise<string> => {
    try {
      const saved = await saveText(title, defaultName, text, kind);
      if (saved === null) return "Nothing was saved.";
      return saved === "downloaded" ? `${defaultName} was downloaded.` : `Saved to ${saved.path}.`;
    } catch (error) {
      return `It could not be saved: ${failureSentence(error)}`;
    }
  };
  let hub: TillHub | null = null;
  const { restaurant, kitchenPrinting } = startRestaurant({
    store,
    hub: () => hub,
    printers: () => printers,
    shop: () => shop,
    print,
    till: tillIdentity,
    refresh: () => void restaurantView.refresh(),
  });
  const shift = new Shift(store, () => tillIdentity().shopId, undefined, {
    actor: () => ({ cashier: user?.name ?? null }),
    authorise: (action) =>
      authorise(action).catch((error: unknown) => {
        throw new ShiftRefusal(error instanceof Error ? error.message : String(error));
      }),
  });
  const session = new SaleSession({
    store,
    feed,
    print,
    till: tillIdentity,
    mode: () => ({ inclusive: shop.taxInclusive }),
    shop: () => receiptShop(shop),
    paper: () => resolvePrinter(printers, { role: "receipt" })?.paper,
    tipPresets: () => shop.tipPresets,
    discountLimit: () => sellSettings.discountLimit,
    receiptPrinter,
    shiftOpen: () => shiftSession !== null,
  });
  session.on((e) => {
    if (e.kind === "notice") say(e.sentence);
    if (e.kind === "printed" && e.event.outcome === "failed" && e.event.error) say(e.event.error);
    // A receipt that did not print is offered on the Sales screen.
    if (e.kind === "printed" && e.event.outcome === "failed" && session.lastOrder) void markPrinted(store, session.lastOrder.clientUuid, false).catch(() => {});
  });
  // The sell screen's data is asked for first: opening the store and these
  // reads overlap building the screens and revealing the window, and the
  // host takes the reads before the window's reveal. Failures leave the
  // screen usable.
  const cartRead = outcome(session.open());
  const catalogueRead = outcome(loadCatalogue(store));
  const shiftRead = outcome(shift.current().then((s) => (shiftSession = s)));
  void outcome(invoke("app_window_ready", { background: BACKGROUND }));

  // Screens.
  const screens = Object.fromEntries(SCREENS.map((s) => [s, document.getElementById(`screen-${s}`)!])) as Record<Screen, HTMLElement>;
  const navButtons = [...document.querySelectorAll<HTMLButtonElement>("nav.screens button")];
  let pay: PayView | null = null;
  // The first steps an empty catalogue offers, each on the settings screen.
  const settingsAt = (selector: string) => () => {
    show("settings");
    const target = document.querySelector<HTMLElement>(selector);
    target?.scrollIntoView({ block: "start" });
    (target?.matches("input, button, select") ? target : target?.querySelector<HTMLElement>("input, button, select"))?.focus();
  };
  const sell = new SellView(screens.sell, session, {
    say,
    overLimit: () =>
      authorise("discount.overLimit").then(
        () => true,
        () => false,
      ),
    pay: () => pay?.open(),
    exchange: () => {
      go("sales");
      say("Exchange: open the sale the goods come back from and choose Exchange; what is on the sale now is what the customer takes.");
    },
    inclusive: () => shop.taxInclusive,
    // A finished sale's screen gives way to the next sale at its first key.
    paying: () => {
      if (pay?.finishedShown) pay.close();
      return pay?.isOpen ?? false;
    },
    taxRates: () => catalogueNow.taxRates,
    noSale: async () => {
      const drawer = printers.find((p) => p.role === "receipt" && p.config.openDrawer);
      if (!drawer) return "No receipt printer with a cash drawer is set up: tick Drawer on it in Settings.";
      const event = await print({ role: "receipt", route: { ...drawer.config, copies: 1 }, escpos: DRAWER_PULSE, onDirectFailure: "toast" });
      return event.outcome === "printed" ? "The cash drawer was opened (no sale)." : (event.error ?? "The cash drawer did not open.");
    },
    shift: {
      isOpen: () => shiftSession !== null,
      // One click: the float can be put in later with "Cash in".
      open: async () => {
        try {
          shiftSession = await shift.open("0", shop.tillTag);
          say("The shift is open.");
        } catch (error) {
          say(error instanceof ShiftRefusal ? error.message : storeSentence(error, "The shift could not be opened on this till"));
          shiftSession = await shift.current().catch(() => shiftSession);
        }
      },
    },
    firstSteps: [
      { label: "Import a catalogue", run: settingsAt("#catalogue-file") },
      { label: "Add a product", run: settingsAt("#product-name") },
      { label: "Set up a printer", run: settingsAt('section[aria-label="Printers"]') },
    ],
  });
  // "3 left" on the buttons of the products that keep stock, from the last
  // pull and what this till did since.
  let stockEntry: StockEntryView | null = null;
  const refreshStock = () => void tillStock(store).then((levels) => sell.setStock(levels), () => undefined);
  // The back office owns the catalogue once one came from it: Settings
  // says so and local edits are refused.
  const ownerNote = document.getElementById("catalogue-owner")!;
  const refreshOwner = async (): Promise<CatalogueOwner | null> => {
    const owner = await catalogueOwner(store, officeLinked).catch(() => null);
    ownerNote.textContent = owner ? ownerLine(owner, shop.locale || undefined) : "";
    ownerNote.hidden = owner === null;
    return owner;
  };
  pay = new PayView(screens.sell, session, () => sell.search.focus(), {
    behind: () => [screens.sell.querySelector(".sell"), document.querySelector("header.topbar")].filter((e): e is Element => e !== null),
    receiptPrinter,
  });
  // A second till works the first till's floor through its hub.
  const floorTransport = hasHost() ? hostTransport(pageHost) : fetchTransport();
  const restaurantView = new RestaurantView(screens.restaurant, tillFloor(restaurant, localStorage, floorTransport), {
    kitchenPrints: (cid) => kitchenPrinting.waitingFor(cid),
    printSale: async (order) => {
      const event = await print(receiptJob(order, receiptShop(shop), resolvePrinter(printers, { role: "receipt" })?.paper));
      return printFailure(event, "The receipt did not print.");
    },
  });
  const shiftView = startShift(screens.shift, {
    store,
    shift,
    shop: () => shop,
    printers: () => printers,
    print,
    session: () => shiftSession,
    user: () => user,
    changed: (s) => {
      shiftSession = s;
      sell.renderShift();
    },
  });
  const salesView = startSales(screens.sales, {
    store,
    till: tillIdentity,
    shop: () => shop,
    printers: () => printers,
    print,
    authorise,
    saveFile,
    session,
    // The goods bought in an exchange are the sale in progress; a difference
    // to pay is taken at the pay screen.
    payExchange: () => {
      go("sell");
      pay?.open();
    },
  });
  const syncView = new SyncView(screens.sync, store, () => saveUnsent(store, saveText));
  // The hub registers with the back office once the till is enrolled there,
  // with the product's server otherwise.
  const officeWaiters = new OfficeWaiters(store);
  const hubRegistration = hasHost()
    ? new OfficeHubRegistration(
        new OfficeClient(pageHost),
        hostTransport(pageHost),
        { url: registrationUrl(till), transport: hostTransport(pageHost) },
        (at) => serverContact.answered(at),
        officeWaiters,
      )
    : null;
  // The back office, when the till is enrolled with one (Sync screen).
  const office = hasHost()
    ? startOffice(document.getElementById("settings-office")!, syncView.office, pageHost, store, {
        queue: () => void syncView.refresh(),
        catalogue: () => void reloadCatalogue(),
        answered: (at) => {
          serverContact.answered(at);
          refreshStock();
          void refreshOwner();
        },
        linked: (linked) => {
          officeLinked = linked;
          void refreshOwner();
          void hubRegistration?.refresh().then(() => hub?.register(true).catch(() => null));
        },
      })
    : null;
  session.on((e) => {
    if (e.kind === "completed") office?.sender.nudge();
    if (e.kind === "completed") refreshStock();
  });
  const show = (screen: Screen) => {
    for (const s of SCREENS) screens[s].hidden = s !== screen;
    for (const b of navButtons) b.setAttribute("aria-current", String(b.dataset.screen === screen));
    document.body.dataset.screen = screen;
    if (screen === "sell") {
      sell.search.focus();
      refreshStock();
    }
    if (screen === "settings") {
      void refreshOwner();
      void stockEntry?.refresh().catch(() => undefined);
    }
    if (screen === "restaurant") void restaurantView.refresh();
    if (screen === "shift") void shiftView.refresh();
    if (screen === "sync") {
      void syncView.refresh();
      void office?.panel.refresh();
    }
    if (screen === "sales") {
      void salesView.refresh();
      salesView.search.focus();
    }
  };
  // Settings (the shop, printers, catalogue, staff) open for a role that may
  // change them, or with a manager's PIN.
  const go = (screen: Screen) => {
    if (screen !== "settings" || document.body.dataset.screen === "settings") return show(screen);
    void authorise("settings.change").then(
      () => show(screen),
      (error: unknown) => say(error instanceof StaffRefusal ? error.message : failureSentence(error)),
    );
  };
  for (const b of navButtons) b.addEventListener("click", () => go(b.dataset.screen as Screen));
  document.addEventListener("keydown", (e) => {
    const key = ["F1", "F2", "F3", "F4", "F5", "F6"].indexOf(e.key);
    // The finished sale gives way to the next one, wherever the focus is.
    if (pay?.finishedShown && (key >= 0 || e.key === "Enter" || e.key === "Escape") && !(e.target instanceof HTMLButtonElement && e.key === "Enter")) {
      e.preventDefault();
      pay.close();
      if (key >= 0) show(SCREENS[key]);
      return;
    }
    if (key >= 0 && !pay?.isOpen) {
      e.preventDefault();
      go(SCREENS[key]);
    } else if (e.key === "F9" && document.body.dataset.screen === "sell") {
      e.preventDefault();
      pay?.open();
    } else if (e.key === "Enter" && pay?.isOpen && document.activeElement?.classList.contains("pay-next")) {
      // the button's own click handles it
    }
  });
  const first = (location.hash.slice(1) as Screen) || "sell";
  show(SCREENS.includes(first) && first !== "settings" ? first : "sell");

  let catalogueNow: Catalogue = { products: [], categories: [], taxRates: [] };
  const showCatalogue = (catalogue: Catalogue) => {
    catalogueNow = catalogue;
    const index = new CatalogueIndex(catalogue, shop.locale || undefined);
    sell.setCatalogue(index);
    restaurantView.setCatalogue(index);
  };
  const reloadCatalogue = async () => showCatalogue(await loadCatalogue(store));
  refreshStock();
  const [opened, read, shiftNow] = await Promise.all([cartRead, catalogueRead, shiftRead]);
  const loaded = read.ok ? await outcome(Promise.resolve().then(() => showCatalogue(read.value))) : read;
  if (!opened.ok) say("The cart of this till could not be read. Restart the app; if this stays, contact support.");
  if (!loaded.ok) say("The catalogue could not be read on this till. Restart the app; if this stays, contact support.");
  sell.renderCart();
  if (shiftNow.ok) sell.renderShift();
  // The sale was being paid when the till stopped: its payments are back.
  if (session.payment) pay.open();
  document.body.dataset.ready = "true";
  document.body.dataset.readyMs = String(Math.round(performance.now() - started));
  document.body.dataset.readyAt = String(Date.now());

  startSettings({
    store,
    host: hasHost() ? pageHost : null,
    shop: () => shop,
    setShop: (next) => {
      shop = next;
      localStorage.setItem(SHOP_SETTINGS_KEY, JSON.stringify(next));
      feed.setShop({ name: next.name });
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
    catalogue: () => catalogueNow,
    reloadCatalogue,
    catalogueOwned: async () => (await refreshOwner()) !== null,
    print,
    printerOf,
    staff,
    user: () => user,
    signIn,
    saveFile,
    say,
  });
  // Deliveries and counts entered at the till, sent with its sales.
  stockEntry = startStockEntry(document.getElementById("settings-stock")!, {
    store,
    shopId: () => tillIdentity().shopId,
    cashier: () => user?.name ?? null,
    products: () => catalogueNow.products,
    written: () => {
      refreshStock();
      office?.sender.nudge();
    },
  });
  startDisplayButtons();
  const [info, storeInfo] = await Promise.all([outcome(invoke("host_info")), outcome(invoke("local_store_info"))]);
  renderRows(document.getElementById("host-state")!, hostRows(info, storeInfo));
  await hubRegistration?.refresh();
  hub = startHubPanel(document.getElementById("hub-panel")!, document.getElementById("hub-setup")!, store, serverContact, hubRegistration, { waiters: officeWaiters, staff, user: () => user });
  buildSecondTill(document.getElementById("second-till")!, {
    current: () => readSecondTill(localStorage),
    pair: (address, code) => pairAsSecondTill(localStorage, floorTransport, address, code),
    unpair: () => forgetSecondTill(localStorage),
    changed: () => void restaurantView.refresh(),
  });
  if (hub) registerFloorFunctions(restaurant, hub.registry);
  // Whenever the hub runs, the rounds that did not reach it go again.
  window.addEventListener(STATUS_EVENT, (event) => {
    if (!(event as CustomEvent<HubStatus | null>).detail?.running) return;
    void restaurant
      .resendKitchen()
      .then((sent) => {
        if (sent > 0 && document.body.dataset.screen === "restaurant") void restaurantView.refresh();
      })
      .catch(() => undefined);
  });
  unlisten.push(
    listen("lan-hub:changed", () => {
      // The kitchen's progress reaches the till's records a moment later.
      if (document.body.dataset.screen !== "restaurant") return;
      for (const ms of [700, 2000]) setTimeout(() => void restaurantView.refresh(), ms);
    }),
  );
}

void start();
