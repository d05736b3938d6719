// The start page: tells the host that the interface is ready (which reveals
// the main window) and shows what the host reports about itself.
import "./style.css";
import { describeFailure, invoke, listen, type Unlisten } from "../host/bridge";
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
  document.body.dataset.ready = "true";
}

void start();
