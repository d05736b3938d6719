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
import { encodeText } from "../print/text";
import { CatalogueIndex, loadCatalogue, saveImport } from "../pos/catalogue";
import { type Catalogue, importCatalogue } from "../pos/catalogue-import";
import { type Outcome, hostRows } from "../pos/host-state";
import { storeSentence } from "../pos/order";
import { PayView } from "../pos/pay-view";
import { SaleSession } from "../pos/sale-session";
import { SellView } from "../pos/sell-view";
import { SettingsView } from "../pos/settings-view";
import { Restaurant, type Ticket, ticketCart } from "../pos/restaurant";
import { RestaurantView } from "../pos/restaurant-view";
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
import { JournalView } from "../pos/journal/journal-view";
import { record as recordJournal } from "../pos/journal/journal";
import { SalesView } from "../pos/sales/sales-view";
import { markPrinted } from "../pos/sales/sale-index";
import { type Action, Staff, type StaffMember, StaffRefusal } from "../pos/staff/staff";
import { SignInView, StaffListView } from "../pos/staff/staff-view";
import { ShiftRefusal, figures, recordXReport } from "../pos/shift";
import { recordCartVoid } from "../pos/sales/refund";

const BACKGROUND = "#f5f5f7";
const STATUS_EVERY_MS = 5000;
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

// The kitchen hub of this till and its panel.
function startHubPanel(root: HTMLElement, store: LocalStore): TillHub | null {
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
      online: navigator.onLine,
      pendingOps: false,
      acceptsKitchenStatus: true,
    }),
    server: { url: registrationUrl(settings), transport: hostTransport(pageHost) },
    port: hubPort(),
  });
  const panel = new HubPanelView(root, {
    start: () => void hub.start(),
    stop: () => void hub.stop(),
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
  const feed = tillDisplayFeed();
  feed.setShop({ name: shop.name });
  const printDeps = pagePrintDeps({
    resolve: (job) => resolvePrinter(printers, job) ?? "dialog",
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
  const restaurant = new Restaurant({
    store,
    kitchen: () => hub,
    till: tillIdentity,
    mode: () => ({ inclusive: shop.taxInclusive }),
    printBill: async (ticket: Ticket) => {
      const cart = ticketCart(ticket);
      const total = restaurant.quoteTicket(ticket).total;
      const lines = cart.lines.map((l) => ({ name: l.name, qty: l.quantity, unitPrice: l.unitPrice }));
      const event = await print(billJob(`Bill, ticket ${ticket.ticketNo}`, lines, total, { name: shop.name }, resolvePrinter(printers, { role: "receipt" })?.paper));
      return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? "The bill did not print.");
    },
    printReceipt: async (order) => {
      const copy = receiptJob(order, { name: shop.name, address: shop.address, footer: shop.receiptFooter }, resolvePrinter(printers, { role: "receipt" })?.paper, true);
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
    shop: () => ({ name: shop.name, address: shop.address, footer: shop.receiptFooter }),
    paper: () => resolvePrinter(printers, { role: "receipt" })?.paper,
    tipPresets: () => shop.tipPresets,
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
  const sell = new SellView(screens.sell, session, { say, pay: () => pay?.open(), inclusive: () => shop.taxInclusive });
  pay = new PayView(screens.sell, session, () => sell.search.focus());
  const restaurantView = new RestaurantView(screens.restaurant, restaurant);
  const shiftView = new ShiftView(screens.shift, {
    shift,
    tag: () => shop.tillTag,
    printReport: async (lines) => {
      if (lines[0]?.left === "X report" && shiftSession) {
        const open = shiftSession;
        await recordXReport(store, open, figures(open, await shift.ordersOf(open)), { cashier: user?.name ?? null }).catch(() => {});
      }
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
  const show = (screen: Screen) => {
    for (const s of SCREENS) screens[s].hidden = s !== screen;
    for (const b of navButtons) b.setAttribute("aria-current", String(b.dataset.screen === screen));
    document.body.dataset.screen = screen;
    if (screen === "sell") sell.search.focus();
    if (screen === "restaurant") void restaurantView.refresh();
    if (screen === "shift") void shiftView.refresh();
    if (screen === "sync") void syncView.refresh();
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
  hub = startHubPanel(document.getElementById("hub-panel")!, store);
  if (hub) restaurant.register(hub.registry);
  unlisten.push(
    listen("lan-hub:changed", () => {
      // The kitchen's progress reaches the till's records a moment later.
      if (document.body.dataset.screen !== "restaurant") return;
      for (const ms of [700, 2000]) setTimeout(() => void restaurantView.refresh(), ms);
    }),
  );
}

void start();
