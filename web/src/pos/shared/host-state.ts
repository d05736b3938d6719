// What the start page shows about the host: pure formatting, no DOM.
import type { HostInfo } from "../../host/records";

export type Outcome<T> = { ok: true; value: T } | { ok: false; failure: string };

export interface Row {
  label: string;
  value: string;
}

export function hostRows(info: Outcome<HostInfo>, store: Outcome<unknown>): Row[] {
  if (!info.ok) return [{ label: "Host", value: info.failure }];
  const rows: Row[] = [
    { label: "Product", value: `${info.value.product} ${info.value.version}` },
    { label: "Data directory", value: info.value.dataDir ?? "not available" },
    { label: "System", value: `${info.value.platform} ${info.value.osVersion} (${info.value.arch})` },
    { label: "Locale", value: info.value.locale },
  ];
  rows.push({ label: "Record store", value: store.ok ? summariseStore(store.value) : store.failure });
  return rows;
}

function summariseStore(info: unknown): string {
  if (info === null || typeof info !== "object") return JSON.stringify(info);
  return Object.entries(info as Record<string, unknown>)
    .map(([key, value]) => `${key}: ${typeof value === "string" ? value : JSON.stringify(value)}`)
    .join(", ");
}
