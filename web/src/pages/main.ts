// The main window: the point-of-sale screens. Tells the host that the
// interface is ready (which reveals the main window), reads the cart this
// till was selling, the catalogue and the settings, and wires the screens
// to the store, the print service, the customer display and the hub.
import "./style.css";
import "./sales-staff.css";
import { describeFailure, hasHost, invoke, listen, pageHost, type Unlisten } from "../host/bridge";
import type { HubStatus } from "../host/records";
import { STATUS_EVENT, TillHub } from "../hub/hub-host";
import { HubPanelView } from "../hub/hub-panel-view";
import { hostTransport } from "../hub/transport";
import { openCustomerDisplay } from "../display/open-display";
import { tillDisplayFeed } from "../display/page-feed";
import { pagePrintDeps } from "../print/page-deps";
import { printJob, type PrintJob } from "../print/print-service";
import { findPaperSizeJob } from "../print/find-paper-size";
import { DRAWER_PULSE } from "../print/escpos";
import { CatalogueIndex, loadCatalogue, saveImport } from "../pos/catalogue";
import { type Catalogue, importCatalogue } from "../pos/catalogue-import";
import { intoExisting, previewCatalogue } from "../pos/catalogue-file";
import { type Outcome, hostRows } from "../pos/host-state";
import { storeSentence } from "../pos/order";
import { PayView } from "../pos/pay-view";
import { SaleSession } from "../pos/sale-session";
import { SellView } from "../pos/sell-view";
import { SettingsView } from "../pos/settings-view";
import { cartTotals } from "../pos/cart";
import { Restaurant, type Ticket, ticketCart } from "../pos/restaurant";
import { RestaurantView } from "../pos/restaurant-view";
import { ServerContact } from "../pos/server-contact";
import { billJob, kitchenSlipJob, receiptJob, reportJob } from "../pos/receipt";
import { ANY_STATION, KitchenPrinting } from "../pos/kitchen-printing";
import { type RegisterSession, Shift, ShiftRefusal } from "../pos/shift";
import { ShiftView } from "../pos/shift-view";
import { exportFileName, exportUnsent } from "../pos/sync";
import { SyncView } from "../pos/sync-view";
import { OfficeClient } from "../pos/office";
import { OfficeHubRegistration } from "../pos/office-hub";
import { OfficeWaiters } from "../pos/office-waiters";
import { OfficeWaitersView } from "../pos/office-waiters-view";
import { startOffice } from "../pos/office-view";
import { type HubSetup, hubContext, loadHubSetup, saveHubSetup } from "../pos/hub-setup";
import { buildHubSetup } from "../pos/hub-setup-view";
import { PRINTERS_KEY, SHOP_SETTINGS_KEY, type TillPrinter, parsePrinters, parseShopSettings, receiptShop, resolvePrinter, withCharacterSet } from "../pos/shop-settings";
import { TILL_SETTINGS_KEY, parseTillSettings, registrationUrl } from "../pos/till-settings";
import { SELL_SETTINGS_KEY, parseSellSettings } from "../pos/sell-settings";
import { SellSettingsView, keepKiosk } from "../pos/sell-settings-view";
import { ProductEditorView } from "../pos/product-editor-view";
import { removeProduct, saveProduct } from "../pos/product-edit";
import { IndexedDbLocalStore, type LocalStore, SqliteLocalStore, hostDriver } from "../store";
import { renderRows } from "../lib/rows-view";
import { localDateTime } from "../lib/local-time";
import type { PrinterConfig } from "../print/routes";
import { JournalView } from "../pos/journal/journal-view";
import { record as recordJournal } from "../pos/journal/journal";
import { SalesView } from "../pos/sales/sales-view";
import { markPrinted } from "../pos/sales/sale-index";
import { type Action, Staff, type StaffMember, StaffRefusal } from "../pos/staff/staff";
import { SignInView, StaffListView } from "../pos/staff/staff-view";
import { figures, recordXReport } from "../pos/shift";
import { recordCartVoid } from "../pos/sales/refund";


const BACKGROUND = "#f5f5f7";
const STATUS_EVERY_MS = 5000;
const KITCHEN_REPRINT_MS = 30_000;
const SCREENS = ["sell", "restaurant", "shift", "sync", "settings", "sales"] as const;
type Screen = (typeof SCREENS)[number];

async function outcome<T>(call: Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await call };
  } catch (failure) {
    return { ok: false, failure: describeFailure(failure) };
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
  const saveFile = async (title: string, defaultName: string, text: string, kind: "csv" | "json" | "txt"): Promise<string> => {
    try {
      if (hasHost()) {
        const path = await invoke("dialog_save", { title, defaultName, filters: [{ name: kind.toUpperCase(), extensions: [kind] }] });
        if (!path) return "Nothing was saved.";
        await invoke("fs_write_text", { path, text });
        return `Saved to ${path}.`;
      }
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob([text], { type: kind === "json" ? "application/json" : "text/plain" }));
      a.download = defaultName;
      a.click();
      return `${defaultName} was downloaded.`;
    } catch (error) {
      return `It could not be saved: ${describeFailure(error)}`;
    }
  };
  let hub: TillHub | null = null;
  // The stations that have a kitchen printer (ANY_STATION: one serves all).
  const kitchenStations = () => printers.flatMap((p) => (p.role === "kitchen" ? [p.station ?? ANY_STATION] : []));
  const kitchenPrinting = new KitchenPrinting({
    store,
    hub: () => hub,
    stations: kitchenStations,
    print: async (slip) => {
      const route = resolvePrinter(printers, { role: "kitchen", station: slip.stationId });
      if (!route) return "No kitchen printer is set up for this station.";
      const event = await print({ ...kitchenSlipJob(slip, shop.locale || undefined, route.paper), onDirectFailure: "toast" });
      return event.outcome === "printed" ? null : (event.error ?? "The kitchen ticket did not print.");
    },
  });
  // Kitchen tickets that did not print go again by themselves.
  setInterval(() => void kitchenPrinting.printWaiting().then(() => void restaurantView.refresh()), KITCHEN_REPRINT_MS);
  const restaurant = new Restaurant({
    store,
    // The kitchen printers stand in front of the hub; a till with neither
    // has no kitchen to send to.
    kitchen: () => (hub || kitchenStations().length > 0 ? kitchenPrinting : null),
    till: tillIdentity,
    mode: () => ({ inclusive: shop.taxInclusive }),
    printBill: async (ticket: Ticket) => {
      const cart = ticketCart(ticket);
      const totals = cartTotals(cart, { inclusive: shop.taxInclusive });
      const lines = cart.lines.map((l) => ({ name: l.name, qty: l.quantity, unitPrice: l.unitPrice }));
      const table = ticket.table ? ((await restaurant.getFloor()).tables.find((t) => t.id === ticket.table)?.name ?? ticket.table) : null;
      const bill = { title: `Bill, ticket ${ticket.ticketNo}`, table, at: new Date().toISOString(), lines, taxes: totals.taxes, taxInclusive: shop.taxInclusive, total: totals.total };
      const event = await print(billJob(bill, receiptShop(shop), resolvePrinter(printers, { role: "receipt" })?.paper));
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The bill did not print.");
    },
    printReceipt: async (order) => {
      const copy = receiptJob(order, receiptShop(shop), resolvePrinter(printers, { role: "receipt" })?.paper, true);
      const event = await print(copy);
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The receipt did not print.");
    },
    printerStations: () => printers.flatMap((p) => (p.role === "kitchen" && p.station ? [p.station] : [])),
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
  pay = new PayView(screens.sell, session, () => sell.search.focus(), {
    behind: () => [screens.sell.querySelector(".sell"), document.querySelector("header.topbar")].filter((e): e is Element => e !== null),
    receiptPrinter,
  });
  const restaurantView = new RestaurantView(screens.restaurant, restaurant, {
    kitchenPrints: (cid) => kitchenPrinting.waitingFor(cid),
    printSale: async (order) => {
      const event = await print(receiptJob(order, receiptShop(shop), resolvePrinter(printers, { role: "receipt" })?.paper));
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The receipt did not print.");
    },
  });
  const shiftView = new ShiftView(screens.shift, {
    shift,
    tag: () => shop.tillTag,
    shop: () => ({ currency: shop.currency, locale: shop.locale }),
    printReport: async (lines) => {
      if (lines[0]?.left === "X report" && shiftSession) {
        const open = shiftSession;
        await recordXReport(store, open, figures(open, await shift.ordersOf(open)), { cashier: user?.name ?? null }).catch(() => {});
      }
      const event = await print(reportJob(lines[0]?.left ?? "Report", lines, receiptShop(shop), resolvePrinter(printers, { role: "report" })?.paper));
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The report did not print.");
    },
    changed: (s) => {
      shiftSession = s;
      sell.renderShift();
    },
  });
  const salesView = new SalesView(screens.sales, {
    store,
    till: tillIdentity,
    print,
    shop: () => ({ name: shop.name, address: shop.address, footer: shop.receiptFooter }),
    paper: () => resolvePrinter(printers, { role: "receipt" })?.paper,
    authorise,
    saveText: (title, name, text) => saveFile(title, name, text, "txt"),
    openDrawer: async (actor) => {
      // ESC @ and the drawer pulse, nothing printed.
      const event = await print({ role: "receipt", escpos: new Uint8Array([0x1b, 0x40]), openDrawer: true, title: "Open drawer" });
      if (event.outcome !== "printed") return event.error ?? "The drawer did not open.";
      await recordJournal(store, shop.tillTag, { type: "drawer", cashier: actor.cashier, authorisedBy: actor.authorisedBy ?? null, content: { reason: "no sale" } });
      return actor.authorisedBy ? `The drawer was opened for ${actor.cashier ?? "the till"}, allowed by ${actor.authorisedBy}.` : "The drawer was opened.";
    },
    voidInProgress: async (actor) => {
      if (session.payment) return "The sale is being paid: take its payments back first.";
      await recordCartVoid(store, shop.tillTag, session.cart, session.totals.total, actor, "Voided at the till", new Date().toISOString());
      session.clear();
      return "The sale in progress was voided.";
    },
  });
  const syncView = new SyncView(screens.sync, store, async () => {
    const now = new Date().toISOString();
    try {
      const data = JSON.stringify(await exportUnsent(store, now), null, 2);
      if (hasHost()) {
        const path = await invoke("dialog_save", { title: "Export unsent data", defaultName: exportFileName(now), filters: [{ name: "JSON", extensions: ["json"] }] });
        if (!path) return "Nothing was exported.";
        await invoke("fs_write_text", { path, text: data });
        return `The unsent data was saved to ${path}.`;
      }
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob([data], { type: "application/json" }));
      a.download = exportFileName(now);
      a.click();
      return "The unsent data was downloaded.";
    } catch (error) {
      return `The unsent data could not be exported: ${describeFailure(error)}`;
    }
  });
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
        answered: (at) => serverContact.answered(at),
        linked: (linked) => {
          officeLinked = linked;
          void hubRegistration?.refresh().then(() => hub?.register(true).catch(() => null));
        },
      })
    : null;
  session.on((e) => {
    if (e.kind === "completed") office?.sender.nudge();
  });
  const show = (screen: Screen) => {
    for (const s of SCREENS) screens[s].hidden = s !== screen;
    for (const b of navButtons) b.setAttribute("aria-current", String(b.dataset.screen === screen));
    document.body.dataset.screen = screen;
    if (screen === "sell") sell.search.focus();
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
      (error: unknown) => say(error instanceof StaffRefusal ? error.message : describeFailure(error)),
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

  // Settings.
  new SettingsView(document.getElementById("settings-forms")!, {
    host: hasHost() ? pageHost : null,
    shop: () => shop,
    saveShop: (next) => {
      // A change of how prices carry tax is a fiscal event.
      if (next.taxInclusive !== shop.taxInclusive) {
        void recordJournal(store, next.tillTag, { type: "settings", cashier: user?.name ?? null, content: { taxInclusive: next.taxInclusive } }).catch(() => {});
      }
      shop = next;
      localStorage.setItem(SHOP_SETTINGS_KEY, JSON.stringify(next));
      feed.setShop({ name: next.name });
    },
    printers: () => printers.map((p) => ({ ...p, config: { ...p.config } })),
    savePrinters: (next: TillPrinter[]) => {
      printers = next;
      localStorage.setItem(PRINTERS_KEY, JSON.stringify(next));
    },
    previewFile: async (name, bytes, encoding) => previewCatalogue(name, bytes, encoding, await loadCatalogue(store).catch(() => ({ products: [], categories: [], taxRates: [] }))),
    importFile: async (name, text, replace) => {
      let result = importCatalogue(name, text);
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
      const lines = [shop.name, "Test print", printer.config.name ?? printer.role, `Character set: ${config.characterSet}`, "\u00C0 \u00E9 \u00E8 \u00E7 \u00FC \u00F6 \u00DF \u20AC", localDateTime(new Date().toISOString(), shop.locale)];
      const event = await print({ role: printer.role, route: config, textFallback: lines.join("\n") });
      return event.outcome === "printed" ? "The test print was sent." : (event.error ?? "The test print did not print.");
    },
    findPaperSize: async (printer) => {
      const event = await print({ ...findPaperSizeJob(), route: printerOf(printer.config) });
      return event.outcome === "printed" ? "Read the longest line that fits on one line: its letter is your paper size." : (event.error ?? "The test print did not print.");
    },
  });
  keepKiosk(() => sellSettings);
  new ProductEditorView(document.getElementById("products")!, {
    catalogue: () => catalogueNow,
    save: async (edit) => {
      try {
        await saveProduct(store, edit);
        await reloadCatalogue();
        return null;
      } catch (error) {
        return storeSentence(error, "The product could not be saved on this till");
      }
    },
    remove: async (id) => {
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
    settings: () => sellSettings,
    save: (next) => {
      sellSettings = next;
      localStorage.setItem(SELL_SETTINGS_KEY, JSON.stringify(next));
    },
  });
  const staffRoot = document.getElementById("settings-staff")!;
  const staffList = new StaffListView(staffRoot, { staff, user: () => user, storage: localStorage });
  const journalView = new JournalView(staffRoot, { store, save: (title, name, text, kind) => saveFile(title, name, text, kind) });
  void staffList.refresh().catch(() => {});
  // The till opens on the PIN pad (the owner's form at the first start);
  // the journal is checked in the background, and a broken one said.
  void signIn.lock().then(() => staffList.refresh().catch(() => {}));
  void journalView.verify().then((sentence) => {
    if (sentence.startsWith("The journal is broken")) say(sentence);
  });
  startDisplayButtons();
  const [info, storeInfo] = await Promise.all([outcome(invoke("host_info")), outcome(invoke("local_store_info"))]);
  renderRows(document.getElementById("host-state")!, hostRows(info, storeInfo));
  await hubRegistration?.refresh();
  hub = startHubPanel(document.getElementById("hub-panel")!, document.getElementById("hub-setup")!, store, serverContact, hubRegistration, { waiters: officeWaiters, staff, user: () => user });
  if (hub) restaurant.register(hub.registry);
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
