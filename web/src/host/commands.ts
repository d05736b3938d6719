// Every command of the host's command table (src/app/command_table.cpp),
// with its arguments, its result and its failure value. `invoke` is typed
// by this map; commands.test.ts checks that the map names exactly the
// commands of the table.
//
// Most commands fail with one sentence for the shop assistant; the local
// store commands fail with a StoreError and the serial commands with a
// SerialError. Whatever the command, the bridge itself may refuse a call
// with a sentence of its own (missing or mistyped argument, not allowed).
import type {
  BumpAction,
  BumpResult,
  ComPortEntry,
  CrashRecord,
  DiscoveredHub,
  DiscoveredPrinter,
  FileFilter,
  FolderEntry,
  FloorAuth,
  HostInfo,
  HttpResponse,
  HubStatus,
  PairOfferArgs,
  InstalledPrinter,
  OpenResult,
  Peer,
  PrinterStatus,
  PrinterTarget,
  PublishResult,
  RpcCall,
  SerialError,
  SqlRow,
  SqlValue,
  Statement,
  StoreError,
  StoreInfo,
  TicketList,
  TillEvent,
  UpdateOffer,
  UpdateProgress,
  UsbPrinter,
} from "./records";

type NoArgs = Record<string, never>;
type Sentence = string;

interface Command<A, R, F = Sentence> {
  args: A;
  result: R;
  failure: F;
}

type DialogKind = "info" | "warning" | "error";

export interface CommandMap {
  // Main window and customer display.
  app_window_ready: Command<{ background?: string | null }, null>;
  close_customer_display: Command<NoArgs, null>;
  open_customer_display: Command<NoArgs, OpenResult>;
  // Crash log and machine identity.
  crash_log_take: Command<NoArgs, CrashRecord[], never>;
  machine_id: Command<NoArgs, string | null, never>;
  // Printing.
  print_raw: Command<{ target: PrinterTarget; data_b64: string }, null>;
  open_cash_drawer: Command<{ port: string; baudRate: number }, null, SerialError>;
  printer_status: Command<{ target: PrinterTarget }, PrinterStatus>;
  printers_list: Command<NoArgs, InstalledPrinter[]>;
  list_serial_ports: Command<NoArgs, ComPortEntry[], SerialError>;
  serial_probe: Command<{ port: string; baudRate: number }, null, SerialError>;
  serial_write: Command<{ port: string; baudRate: number; data: number[] }, null, SerialError>;
  discover_network_printers: Command<{ timeout_ms?: number }, DiscoveredPrinter[]>;
  print_pdf: Command<{ printer_name?: string; pdf_b64: string }, null>;
  open_bluetooth_settings: Command<NoArgs, null>;
  list_usb_printers: Command<NoArgs, UsbPrinter[]>;
  // Local record store.
  local_store_query: Command<{ sql: string; params: SqlValue[] }, SqlRow[], StoreError>;
  local_store_batch: Command<{ statements: Statement[] }, null, StoreError>;
  local_store_info: Command<NoArgs, StoreInfo, StoreError>;
  // Kitchen hub.
  lan_hub_rpc_take: Command<NoArgs, RpcCall[]>;
  lan_hub_rpc_reply: Command<{ id: string; result: unknown }, null>;
  lan_hub_discover: Command<{ branch_hash: string; timeout_ms?: number | null }, DiscoveredHub[], never>;
  lan_private_addresses: Command<NoArgs, string[], never>;
  lan_hub_start: Command<
    { key_b64: string; shop: string; branch: string; hub_id?: string | null; port?: number | null; pages_port?: number | null },
    HubStatus
  >;
  lan_hub_stop: Command<NoArgs, null>;
  lan_hub_status: Command<NoArgs, HubStatus>;
  lan_hub_state: Command<{ since?: number | null }, TicketList>;
  lan_hub_publish: Command<{ event: TillEvent }, PublishResult>;
  lan_hub_bump: Command<{ ticket: string; items: string[]; action: BumpAction }, BumpResult>;
  lan_hub_touch: Command<NoArgs, number>;
  lan_hub_set_peers: Command<{ peers: Peer[]; floor?: FloorAuth | null; derived_floor_keys?: boolean | null }, number>;
  lan_hub_pair_offer: Command<PairOfferArgs, { expires_at: number }>;
  lan_hub_pair_withdraw: Command<{ id: string }, boolean>;
  // Facilities of the desktop shell.
  host_info: Command<NoArgs, HostInfo>;
  dialog_message: Command<{ message: string; title?: string; kind?: DialogKind }, null>;
  dialog_confirm: Command<{ message: string; title?: string; kind?: DialogKind }, boolean>;
  dialog_open: Command<
    { title?: string; multiple?: boolean; directory?: boolean; filters?: FileFilter[] },
    string[] | null
  >;
  dialog_save: Command<{ title?: string; defaultName?: string; filters?: FileFilter[] }, string | null>;
  open_url: Command<{ url: string }, null>;
  notify: Command<{ title: string; body?: string }, null>;
  app_exit: Command<{ code?: number }, null>;
  app_restart: Command<NoArgs, null>;
  autostart_enable: Command<NoArgs, null>;
  autostart_disable: Command<NoArgs, null>;
  autostart_is_enabled: Command<NoArgs, boolean>;
  kv_get: Command<{ store: string; key: string }, unknown>;
  kv_set: Command<{ store: string; key: string; value: unknown }, null>;
  kv_delete: Command<{ store: string; key: string }, boolean>;
  kv_entries: Command<{ store: string }, Record<string, unknown>>;
  kv_clear: Command<{ store: string }, null>;
  http_fetch: Command<
    { url: string; method?: string; headers?: Record<string, string>; body?: string; timeout_ms?: number },
    HttpResponse
  >;
  // Files in the data folder's exports/ and imports/, and files the user
  // chose in a file dialog during this run.
  fs_write_text: Command<{ path: string; text: string }, null>;
  fs_read_text: Command<{ path: string }, string>;
  fs_list: Command<{ path: string }, FolderEntry[]>;
  fs_remove: Command<{ path: string }, boolean>;
  fs_exists: Command<{ path: string }, boolean>;
  // Updates of the host itself (null: no newer release).
  updater_check: Command<NoArgs, UpdateOffer | null>;
  updater_install: Command<NoArgs, null>;
}

export type CommandName = keyof CommandMap;
export type ArgsOf<C extends CommandName> = CommandMap[C]["args"];
export type ResultOf<C extends CommandName> = CommandMap[C]["result"];
// A command's own failure value, or the bridge's refusal sentence.
export type FailureOf<C extends CommandName> = CommandMap[C]["failure"] | Sentence;

// The events the host pushes, with their payloads.
export interface EventMap {
  "lan-hub:changed": number;
  "lan-hub:rpc": null;
  "updater:progress": UpdateProgress;
}
export type EventName = keyof EventMap;

// The names of the map, for checks at run time. The type below fails to
// compile when a name of the map is missing here.
export const COMMAND_NAMES = [
  "app_window_ready",
  "close_customer_display",
  "open_customer_display",
  "crash_log_take",
  "machine_id",
  "print_raw",
  "open_cash_drawer",
  "printer_status",
  "printers_list",
  "list_serial_ports",
  "serial_probe",
  "serial_write",
  "discover_network_printers",
  "print_pdf",
  "open_bluetooth_settings",
  "list_usb_printers",
  "local_store_query",
  "local_store_batch",
  "local_store_info",
  "lan_hub_rpc_take",
  "lan_hub_rpc_reply",
  "lan_hub_discover",
  "lan_private_addresses",
  "lan_hub_start",
  "lan_hub_stop",
  "lan_hub_status",
  "lan_hub_state",
  "lan_hub_publish",
  "lan_hub_bump",
  "lan_hub_touch",
  "lan_hub_set_peers",
  "lan_hub_pair_offer",
  "lan_hub_pair_withdraw",
  "host_info",
  "dialog_message",
  "dialog_confirm",
  "dialog_open",
  "dialog_save",
  "open_url",
  "notify",
  "app_exit",
  "app_restart",
  "autostart_enable",
  "autostart_disable",
  "autostart_is_enabled",
  "kv_get",
  "kv_set",
  "kv_delete",
  "kv_entries",
  "kv_clear",
  "http_fetch",
  "fs_write_text",
  "fs_read_text",
  "fs_list",
  "fs_remove",
  "fs_exists",
  "updater_check",
  "updater_install",
] as const satisfies readonly CommandName[];

type NothingMissing<T extends never> = T;
export type AllCommandsListed = NothingMissing<Exclude<CommandName, (typeof COMMAND_NAMES)[number]>>;
