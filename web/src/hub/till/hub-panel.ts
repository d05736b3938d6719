// What the main window's hub panel says about the till's hub: pure
// formatting of the host's HubStatus, no DOM.
import type { HubStatus } from "../../host/records";
import { sinceFired } from "../screens/kitchen";

export interface PanelRow {
  label: string;
  value: string;
}

/** Where a tablet on the shop Wi-Fi opens a device page from this till's hub. */
export function devicePageAddress(status: HubStatus, page: "kitchen" | "board" | "floor"): string {
  if (!status.running || status.pages_port <= 0 || status.addresses.length === 0) return "—";
  return `http://${status.addresses[0]}:${status.pages_port}/${page}/`;
}

export function hubRows(status: HubStatus | null, nowMs: number): PanelRow[] {
  if (!status) return [{ label: "Kitchen hub", value: "Not running on this till." }];
  const rows: PanelRow[] = [
    { label: "Kitchen hub", value: status.running ? "Running" : "Stopped" },
    { label: "Addresses", value: status.addresses.length > 0 ? status.addresses.join(", ") : "No shop network address" },
    { label: "Port", value: status.port > 0 ? String(status.port) : "—" },
    { label: "Kitchen screen page", value: devicePageAddress(status, "kitchen") },
    {
      label: "Screens and devices",
      value:
        status.clients.length > 0
          ? status.clients.map((c) => `${c.device} (seen ${sinceFired(c.last_seen, nowMs)} ago)`).join(", ")
          : "None in the last two minutes",
    },
    { label: "Paired devices", value: String(status.peers) },
    { label: "Waiting calls", value: String(status.rpc_waiting) },
    { label: "Open tickets", value: String(status.tickets) },
  ];
  if (status.error) rows.push({ label: "Problem", value: status.error });
  return rows;
}
