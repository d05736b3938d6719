// The start page: tells the host that the interface is ready (which reveals
// the main window) and shows what the host reports about itself.
import "./style.css";
import { describeFailure, hasHost, invoke, listen, pageHost, type Unlisten } from "../host/bridge";
import { openCustomerDisplay } from "../display/open-display";
import { tillDisplayFeed } from "../display/page-feed";
import { type Outcome, hostRows } from "../pos/host-state";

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

async function start(): Promise<void> {
  const table = document.getElementById("host-state")!;
  const status = document.getElementById("display-status")!;
  const unlisten: Unlisten[] = [
    listen("lan-hub:changed", (counter) => {
      status.textContent = `Kitchen hub changed (${counter}).`;
    }),
  ];
  window.addEventListener("pagehide", () => unlisten.forEach((u) => u()));

  // The customer display shows this window's sale.
  tillDisplayFeed();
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

  await outcome(invoke("app_window_ready", { background: BACKGROUND }));
  const [info, store] = await Promise.all([outcome(invoke("host_info")), outcome(invoke("local_store_info"))]);
  render(table, hostRows(info, store));
  document.body.dataset.ready = "true";
}

void start();
