// The start page: tells the host that the interface is ready (which reveals
// the main window) and shows what the host reports about itself.
import "./style.css";
import { describeFailure, hasHost, invoke, listen, pageHost, type Unlisten } from "../host/bridge";
import type { HubStatus } from "../host/records";
import { STATUS_EVENT, TillHub } from "../hub/hub-host";
import { HubPanelView } from "../hub/hub-panel-view";
import { hostTransport } from "../hub/transport";
import { type Outcome, hostRows } from "../pos/host-state";
import { TILL_SETTINGS_KEY, parseTillSettings, registrationUrl } from "../pos/till-settings";
import { SqliteLocalStore, hostDriver } from "../store";

const BACKGROUND = "#f5f5f7";

async function outcome<T>(call: Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: true, value: await call };
  } catch (failure) {
    return { ok: false, failure: describeFailure(failure) };
  }
}

function render(table: HTMLElement, rows: { label: string; value: string }[]): void {
  table.replaceChildren(
    ...rows.map(({ label, value }) => {
      const row = document.createElement("tr");
      const th = document.createElement("th");
      th.textContent = label;
      const td = document.createElement("td");
      td.textContent = value;
      row.append(th, td);
      return row;
    }),
  );
}

const STATUS_EVERY_MS = 5000;

// The kitchen hub of this till and its panel.
function startHubPanel(root: HTMLElement): void {
  if (!hasHost()) return;
  const settings = parseTillSettings(localStorage.getItem(TILL_SETTINGS_KEY), () => {
    const id = `till-${Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
    localStorage.setItem(TILL_SETTINGS_KEY, JSON.stringify({ ...JSON.parse(localStorage.getItem(TILL_SETTINGS_KEY) ?? "{}"), deviceId: id }));
    return id;
  });
  const hub = new TillHub({
    host: pageHost,
    store: new SqliteLocalStore(hostDriver(pageHost)),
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
}

async function start(): Promise<void> {
  const table = document.getElementById("host-state")!;
  const status = document.getElementById("display-status")!;
  const unlisten: Unlisten[] = [
    listen("lan-hub:changed", (counter) => {
      status.textContent = `Kitchen hub changed (${counter}).`;
    }),
  ];
  window.addEventListener("pagehide", () => unlisten.forEach((u) => u()));

  const openDisplay = async () => {
    const result = await outcome(invoke("open_customer_display"));
    status.textContent = result.ok
      ? result.value.onSecondScreen
        ? "Customer display opened on the second screen."
        : "Customer display opened."
      : result.failure;
  };
  const closeDisplay = async () => {
    const result = await outcome(invoke("close_customer_display"));
    status.textContent = result.ok ? "Customer display closed." : result.failure;
  };
  document.getElementById("open-display")!.addEventListener("click", () => void openDisplay());
  document.getElementById("close-display")!.addEventListener("click", () => void closeDisplay());

  await outcome(invoke("app_window_ready", { background: BACKGROUND }));
  const [info, store] = await Promise.all([outcome(invoke("host_info")), outcome(invoke("local_store_info"))]);
  render(table, hostRows(info, store));
  startHubPanel(document.getElementById("hub-panel")!);
  document.body.dataset.ready = "true";
}

void start();
