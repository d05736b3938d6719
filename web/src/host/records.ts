// The records that cross the command bridge, as the host writes and reads
// them. Member names are the host's own (snake case and lower camel case
// both occur). Quantities are decimal text; no floating-point value crosses.

// --- Printing ---------------------------------------------------------------

// How the interface names a printer to the host. Whole-number members may
// also be given as decimal text ("9100").
export type PrinterTarget =
  | { kind: "os"; name: string }
  | { kind: "tcp"; host: string; port?: number | string }
  | { kind: "serial"; port: string; baud?: number | string }
  | { kind: "usb"; vid?: number | string; pid?: number | string; path?: string; serial?: string };

export interface PrinterStatus {
  state: "ready" | "attention" | "offline" | "unknown";
  reachable: boolean;
  online: boolean | null;
  cover_open: boolean | null;
  paper: "ok" | "near_end" | "out" | "unknown";
  detail?: string;
}

export interface InstalledPrinter {
  name: string;
  is_default: boolean;
  connection?: "usb" | "serial" | "bluetooth" | "network" | "virtual";
  driver?: string;
  paper_mm?: 58 | 80 | 112;
  paper_name?: string;
}

export interface ComPortEntry {
  name: string;
  kind: "usb" | "pci" | "bluetooth" | "unknown";
  manufacturer: string | null;
  product: string | null;
  serial_number: string | null;
  vid: number | null;
  pid: number | null;
}

export interface DiscoveredPrinter {
  host: string;
  port: number;
  name?: string;
  source: "scan" | "scan+mdns" | "mdns";
  raw: boolean;
}

export interface UsbPrinter {
  key: string;
  name: string;
  manufacturer: string | null;
  model: string | null;
  vid: number | null;
  pid: number | null;
  serial: string | null;
  path: string;
  command_set: string | null;
}

// The failure value of open_cash_drawer and the serial commands.
export type SerialError = { Port: string } | { InvalidInput: string };

// --- Host -----------------------------------------------------------------

export interface OpenResult {
  onSecondScreen: boolean;
  alreadyOpen: boolean;
}

export interface CrashRecord {
  at: string;
  device: { appVersion: string | null; osRelease: string };
  exception: string;
  kind: string;
  message: string;
  process: string;
  stack: string;
  thread: string;
  type: string;
}

export interface HostInfo {
  product: string;
  version: string;
  dataDir: string | null;
  platform: string;
  osVersion: string;
  arch: string;
  locale: string;
  hostname: string;
  // Whether this build updates itself.
  updaterEnabled: boolean;
}

// One entry of a folder listed by fs_list; size is null for anything but a file.
export interface FolderEntry {
  name: string;
  kind: "file" | "folder" | "other";
  size: number | null;
}

// A newer release found by updater_check.
export interface UpdateOffer {
  version: string;
  notes: string | null;
  pub_date: string | null;
}

// Progress of updater_install's download, in bytes (total null when unknown).
export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface HttpResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

// --- Local record store -------------------------------------------------------

export type StoreErrorCode = "constraint" | "disk_full" | "busy" | "io" | "invalid" | "guard_failed";

// The failure value of the three local store commands.
export interface StoreError {
  code: StoreErrorCode;
  message: string;
}

// A statement parameter: no floating-point numbers, no booleans.
export type SqlValue = string | number | null;

export interface Statement {
  sql: string;
  params?: SqlValue[];
}

// One result row, keyed by column name.
export type SqlRow = Record<string, SqlValue>;

export interface StoreInfo {
  path: string;
  sizeBytes: number;
  sqliteVersion: string;
  journalMode: string;
  synchronous: number;
}

// --- Kitchen hub --------------------------------------------------------------

export type ItemStatus = "queued" | "cooking" | "ready" | "served" | "cancelled";

export interface HubItem {
  id: string;
  station_id: string | null;
  station_name: string;
  name: string;
  name_alt: string | null;
  qty: string;
  modifiers: string[];
  notes: string;
  seat_no: number | null;
  course: string | null;
  round: number | null;
  status: ItemStatus;
  fired_at: string | null;
  started_at: number | null;
  ready_at: number | null;
  served_at: number | null;
  cancelled_at: number | null;
  by: string | null;
}

export interface HubTicket {
  cid: string;
  ticket_no: string;
  order_type: string;
  table: string | null;
  covers: number | null;
  server: string | null;
  notes: string;
  allergen_alert: boolean;
  allergen_note: string | null;
  status: "open" | "cancelled";
  cancel_reason: string | null;
  created_ms: number;
  updated_ms: number;
  seq: number;
  items: HubItem[];
}

export interface FireItem {
  id: string;
  station_id?: string | null;
  station_name?: string | null;
  name: string;
  name_alt?: string | null;
  qty: string;
  modifiers?: string[];
  notes?: string | null;
  seat_no?: number | null;
  course?: string | null;
}

export interface FireEvent {
  type: "fire";
  cid: string;
  ticket_no: string;
  order_type?: string | null;
  table?: string | null;
  covers?: number | null;
  server?: string | null;
  notes?: string | null;
  allergen_alert?: boolean;
  allergen_note?: string | null;
  round?: number | null;
  fired_at?: string | null;
  items: FireItem[];
}

export interface VoidLine {
  id: string;
  qty?: string | null;
}

export interface VoidEvent {
  type: "void";
  cid: string;
  items: VoidLine[];
  reason?: string | null;
}

export interface CancelEvent {
  type: "cancel";
  cid: string;
  reason?: string | null;
}

export type TillEvent = FireEvent | VoidEvent | CancelEvent;

export type BumpAction = "start" | "ready" | "served" | "recall";

export type BumpResult = { ok: true; moved: number; ticket: HubTicket; seq: number } | { ok: false; error: string };

export interface PublishResult {
  changed: boolean;
  seq: number;
}

export interface TicketList {
  epoch: string;
  reset: boolean;
  seq: number;
  tickets: HubTicket[];
}

export interface Peer {
  device: string;
  user?: number | null;
  perms?: string[];
  tag?: string;
  name?: string;
  // The floor device's own key (Base64 of 32 bytes), made when it was paired.
  key_b64?: string;
}

/** A device to pair: what the till hands the hub for one pairing code (lan_hub_pair_offer). */
export type PairOfferArgs = {
  kind: "kitchen" | "board" | "floor" | "till";
  name: string;
  station?: string | null;
  shop: string;
  branch: string;
  tag?: string | null;
  /** The pairing ids and keys derived from the QR secret and from the typed code. */
  credentials: { id: string; key_b64: string }[];
  /** A waiter's device: its id and own key, already in the peer table. */
  device_id?: string | null;
  device_key_b64?: string | null;
  /** The staff member a waiter's device or a second till acts for. */
  user?: number | null;
  /** Shorter than five minutes (at least a second); five minutes when absent. */
  life_ms?: number | null;
};

export interface Member {
  user: number;
  name?: string;
  perms?: string[];
}

export interface FloorAuth {
  pass_key?: string;
  members?: Member[];
  at?: number;
  revoked?: string[];
}

export interface HubStatus {
  running: boolean;
  port: number;
  addresses: string[];
  hub_id: string;
  branch_hash: string;
  started_at: number | null;
  epoch: string;
  seq: number;
  tickets: number;
  mdns: boolean;
  requests: number;
  refused: number;
  clients: { device: string; last_seen: number }[];
  error: string | null;
  peers: number;
  rpc_waiting: number;
  /** The port of the device pages (/kitchen/, /board/, /floor/); 0 when the hub serves none. */
  pages_port: number;
}

export interface RpcCall {
  id: string;
  device: string;
  tag: string;
  user: number | null;
  name: string;
  perms: string[];
  fn: string;
  args: unknown[];
  at: number;
}

export interface DiscoveredHub {
  host: string;
  port: number;
  hub: string;
}
