// The main window: the point-of-sale screens. Tells the host that the
// interface is ready (which reveals the main window), reads the cart this
// till was selling, the catalogue and the settings, and wires the screens
// to the store, the print service, the customer display and the hub.
import "./style.css";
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
import { encodeText } from "../print/text";
import { CatalogueIndex, loadCatalogue, saveImport } from "../pos/catalogue";
import { type Catalogue, importCatalogue } from "../pos/catalogue-import";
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
import { billJob, receiptJob } from "../pos/receipt";
import { ReceiptWriter } from "../print/receipt-writer";
import { type RegisterSession, Shift } from "../pos/shift";
import { ShiftView } from "../pos/shift-view";
import { exportFileName, exportUnsent } from "../pos/sync";
import { SyncView } from "../pos/sync-view";
import { PRINTERS_KEY, SHOP_SETTINGS_KEY, type TillPrinter, parsePrinters, parseShopSettings, resolvePrinter } from "../pos/shop-settings";
import { TILL_SETTINGS_KEY, parseTillSettings, registrationUrl } from "../pos/till-settings";
import { IndexedDbLocalStore, type LocalStore, SqliteLocalStore, hostDriver } from "../store";
import { renderRows } from "../lib/rows-view";

const BACKGROUND = "#f5f5f7";
const STATUS_EVERY_MS = 5000;
const SCREENS = ["sell", "restaurant", "shift", "sync", "settings"] as const;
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
function startHubPanel(root: HTMLElement, store: LocalStore, contact: ServerContact): TillHub | null {
  if (!hasHost()) return null;
  const settings = tillSettings();
  const hub = new TillHub({
    host: pageHost,
    store,
    storage: localStorage,
    context: () => ({
      shopId: settings.shopId,
      branchId: settings.branchId,
      role: settings.role,
      deviceId: settings.deviceId,
      online: contact.online(),
      link: navigator.onLine,
      acceptsKitchenStatus: true,
    }),
    server: { url: registrationUrl(settings), transport: hostTransport(pageHost), answered: (at) => contact.answered(at) },
    port: hubPort(),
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
  void hub.start();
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
  const till = tillSettings();
  // When the product's server last answered; fed by whatever talks to it.
  const serverContact = new ServerContact(() => till.serverUrl !== null);
  const feed = tillDisplayFeed();
  feed.setShop({ name: shop.name });
  const printDeps = pagePrintDeps({
    resolve: (job) => resolvePrinter(printers, job) ?? "dialog",
    notify: (n) => say(n.text),
  });
  const print = (job: PrintJob) => printJob(job, printDeps);

  let shiftSession: RegisterSession | null = null;
  function tillIdentity() {
    return { shopId: till.shopId ?? "shop", branchId: till.branchId, tag: shop.tillTag, sessionKey: shiftSession?.key ?? null, cashier: null };
  }
  let hub: TillHub | null = null;
  const restaurant = new Restaurant({
    store,
    kitchen: () => hub,
    till: tillIdentity,
    mode: () => ({ inclusive: shop.taxInclusive }),
    printBill: async (ticket: Ticket) => {
      const cart = ticketCart(ticket);
      const totals = cartTotals(cart, { inclusive: shop.taxInclusive });
      const lines = cart.lines.map((l) => ({ name: l.name, qty: l.quantity, unitPrice: l.unitPrice }));
      const table = ticket.table ? ((await restaurant.getFloor()).tables.find((t) => t.id === ticket.table)?.name ?? ticket.table) : null;
      const bill = { title: `Bill, ticket ${ticket.ticketNo}`, table, at: new Date().toISOString(), lines, taxes: totals.taxes, taxInclusive: shop.taxInclusive, total: totals.total };
      const event = await print(billJob(bill, { name: shop.name }, resolvePrinter(printers, { role: "receipt" })?.paper));
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The bill did not print.");
    },
    printReceipt: async (order) => {
      const copy = receiptJob(order, { name: shop.name, address: shop.address, footer: shop.receiptFooter }, resolvePrinter(printers, { role: "receipt" })?.paper, true);
      const event = await print(copy);
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The receipt did not print.");
    },
    printerStations: () => printers.flatMap((p) => (p.role === "kitchen" && p.station ? [p.station] : [])),
  });
  const shift = new Shift(store, () => tillIdentity().shopId);
  const session = new SaleSession({
    store,
    feed,
    print,
    till: tillIdentity,
    mode: () => ({ inclusive: shop.taxInclusive }),
    shop: () => ({ name: shop.name, address: shop.address, footer: shop.receiptFooter }),
    paper: () => resolvePrinter(printers, { role: "receipt" })?.paper,
    tipPresets: () => shop.tipPresets,
  });
  session.on((e) => {
    if (e.kind === "notice") say(e.sentence);
    if (e.kind === "printed" && e.event.outcome === "failed" && e.event.error) say(e.event.error);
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
  const sell = new SellView(screens.sell, session, { say, pay: () => pay?.open(), inclusive: () => shop.taxInclusive });
  pay = new PayView(screens.sell, session, () => sell.search.focus());
  const restaurantView = new RestaurantView(screens.restaurant, restaurant, {
    printSale: async (order) => {
      const event = await print(receiptJob(order, { name: shop.name, address: shop.address, footer: shop.receiptFooter }, resolvePrinter(printers, { role: "receipt" })?.paper));
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The receipt did not print.");
    },
  });
  const shiftView = new ShiftView(screens.shift, {
    shift,
    tag: () => shop.tillTag,
    printReport: async (lines) => {
      const w = new ReceiptWriter(resolvePrinter(printers, { role: "report" })?.paper ?? "80mm");
      w.align("center").bold().line(shop.name).bold(false).align("left").rule();
      for (const l of lines) w.pair(l.left, l.right);
      const event = await print({ role: "report", escpos: w.finish().bytes(), textFallback: w.text(), title: lines[0]?.left });
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The report did not print.");
    },
    changed: (s) => {
      shiftSession = s;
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
  const show = (screen: Screen) => {
    for (const s of SCREENS) screens[s].hidden = s !== screen;
    for (const b of navButtons) b.setAttribute("aria-current", String(b.dataset.screen === screen));
    document.body.dataset.screen = screen;
    if (screen === "sell") sell.search.focus();
    if (screen === "restaurant") void restaurantView.refresh();
    if (screen === "shift") void shiftView.refresh();
    if (screen === "sync") void syncView.refresh();
  };
  for (const b of navButtons) b.addEventListener("click", () => show(b.dataset.screen as Screen));
  document.addEventListener("keydown", (e) => {
    const key = ["F1", "F2", "F3", "F4", "F5"].indexOf(e.key);
    if (key >= 0 && !pay?.isOpen) {
      e.preventDefault();
      show(SCREENS[key]);
    } else if (e.key === "F9" && document.body.dataset.screen === "sell") {
      e.preventDefault();
      pay?.open();
    } else if (e.key === "Enter" && pay?.isOpen && document.activeElement?.classList.contains("pay-next")) {
      // the button's own click handles it
    }
  });
  const first = (location.hash.slice(1) as Screen) || "sell";
  show(SCREENS.includes(first) ? first : "sell");

  const showCatalogue = (catalogue: Catalogue) => {
    const index = new CatalogueIndex(catalogue);
    sell.setCatalogue(index);
    restaurantView.setCatalogue(index);
  };
  const reloadCatalogue = async () => showCatalogue(await loadCatalogue(store));
  const [opened, read] = await Promise.all([cartRead, catalogueRead, shiftRead]);
  const loaded = read.ok ? await outcome(Promise.resolve().then(() => showCatalogue(read.value))) : read;
  if (!opened.ok) say("The cart of this till could not be read. Restart the app; if this stays, contact support.");
  if (!loaded.ok) say("The catalogue could not be read on this till. Restart the app; if this stays, contact support.");
  sell.renderCart();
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
      shop = next;
      localStorage.setItem(SHOP_SETTINGS_KEY, JSON.stringify(next));
      feed.setShop({ name: next.name });
    },
    printers: () => printers.map((p) => ({ ...p, config: { ...p.config } })),
    savePrinters: (next: TillPrinter[]) => {
      printers = next;
      localStorage.setItem(PRINTERS_KEY, JSON.stringify(next));
    },
    importFile: async (name, text, replace) => {
      const result = importCatalogue(name, text);
      try {
        const { removed, replaced } = await saveImport(store, result, replace);
        await reloadCatalogue();
        return { result, failure: null, removed, replaced };
      } catch (error) {
        return { result, failure: storeSentence(error, "The catalogue could not be saved on this till"), removed: 0, replaced: false };
      }
    },
    testPrint: async (printer) => {
      const lines = [shop.name, "Test print", printer.config.name ?? printer.role, new Date().toLocaleString()];
      const event = await print({ role: printer.role, route: printer.config, escpos: encodeText(lines.join("\n"), printer.config.paper) });
      return event.outcome === "printed" ? "The test print was sent." : (event.error ?? "The test print did not print.");
    },
    findPaperSize: async (printer) => {
      const event = await print({ ...findPaperSizeJob(), route: printer.config });
      return event.outcome === "printed" ? "Read the longest line that fits on one line: its letter is your paper size." : (event.error ?? "The test print did not print.");
    },
  });
  startDisplayButtons();
  const [info, storeInfo] = await Promise.all([outcome(invoke("host_info")), outcome(invoke("local_store_info"))]);
  renderRows(document.getElementById("host-state")!, hostRows(info, storeInfo));
  hub = startHubPanel(document.getElementById("hub-panel")!, store, serverContact);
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
