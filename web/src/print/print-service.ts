// The print service: every print job of the interface (receipts, kitchen
// tickets, reports, test prints) goes through printJob. It finds the job's
// printer, turns the job into printer bytes when that printer is a direct
// one, sends them through the host (print_raw) with copies and a time limit
// per send, and falls back to the system print dialog when direct printing
// is impossible or fails. Every job ends with the window event
// "vokar:print-job".
import { type Host, NoHostError } from "../host/bridge";
import { failureSentence } from "../host/failure";
import { fromBase64, toBase64 } from "../lib/base64";
import { type CharacterSet, type CodePage, characterSet, loadCodePage } from "./code-page";
import { DRAWER_PULSE, concatBytes } from "./escpos";
import type { LinePainter } from "./line-painter";
import { type ThermalPaper, paperSize } from "./paper";
import { canWriteAsText, htmlText } from "./plain-form";
import {
  type PrinterConfig,
  type Route,
  copyCount,
  isDesktopRoute,
  printerLabel,
  printerTarget,
  sendTimeLimitMs,
} from "./routes";
import { encodeText } from "./text";

export const PRODUCT_NAME = "VokarStand";
export const MAX_PRINT_BYTES = 2_097_152;
export const MAX_DOCUMENT_BYTES = 20_971_520;

export const NOTHING_TO_PRINT = "There was nothing to print.";
export const EMPTY_PRINT_DATA = "There was nothing to print (the print data was empty).";
export const EMPTY_DOCUMENT = "There was nothing to print (the document was empty).";
export const PRINT_DATA_TOO_LARGE = "The print data is too large to print (limit is 2 MB).";
export const DOCUMENT_TOO_LARGE = "The document is too large to print (limit is 20 MB).";
export const NO_RESPONSE = "The printer did not respond. Please try again.";
export const NOT_IN_TIME = "it did not respond in time.";
export const LANGUAGE_NEEDS_DIALOG = "This device cannot draw the receipt in this language for a direct printer. Use the print dialog.";
export const DIALOG_INSTEAD = "Print with dialog instead";
export const DIRECT_ONLY_IN_APP = `Direct printing is only available in the ${PRODUCT_NAME} desktop app.`;

export type PrintRole = "receipt" | "kitchen" | "report" | (string & {});

// What the job's own fallback gets to build its bytes with.
export interface FallbackTools {
  paper: ThermalPaper;
  painter: LinePainter | null;
  codePage: CodePage | null;
  drawer: boolean;
}

export interface PrintJob {
  role: PrintRole;
  // The printer; resolved from the role by the printer settings when absent.
  route?: PrinterConfig | "dialog";
  // Ready ESC/POS bytes (bytes or Base64).
  escpos?: Uint8Array | string;
  // A rendered document.
  html?: string;
  textFallback?: string;
  // A PDF document (bytes or Base64).
  pdf?: Uint8Array | string;
  openDrawer?: boolean;
  copies?: number;
  title?: string;
  // true: rasterise the HTML whatever the role; false: never.
  raster?: boolean;
  // Paper sizes the document was designed for.
  supportedSizes?: string[];
  onDirectFailure?: "dialog" | "toast";
  // Language of the document (BCP 47); none: the shop's own.
  lang?: string;
  // Plain text may be taken from the HTML's text.
  htmlAsText?: boolean;
  // The job's own bytes for when its HTML cannot be rasterised (a receipt
  // built with the receipt writer); null when it has none for this paper.
  fallback?: (tools: FallbackTools) => Uint8Array | null | Promise<Uint8Array | null>;
  // The kitchen station of a kitchen ticket, for route resolution.
  station?: string;
}

export type PrintOutcome = "printed" | "dialog" | "notice" | "failed";
export type PrintMode = "escpos" | "raster" | "fallback" | "text" | "pdf" | "dialog" | "none";

// The detail of the "vokar:print-job" window event, and printJob's result.
export interface PrintJobEvent {
  role: PrintRole;
  outcome: PrintOutcome;
  route: Route | null;
  mode: PrintMode;
  error: string | null;
}

// What the shop assistant reads of a document that did not print (nor
// reach the print dialog): the print's own sentence, else `failed`; null
// when it printed.
export function printFailure(event: PrintJobEvent, failed: string): string | null {
  return event.outcome === "printed" || event.outcome === "dialog" ? null : (event.error ?? failed);
}

export interface PrintNotice {
  text: string;
  // Offered to the shop assistant beside the text.
  action?: { label: string; run: () => void };
}

// What the system print dialog is given.
export interface PrintDocument {
  title?: string;
  html?: string;
  pdf?: Uint8Array;
}

export interface HtmlRasterRequest {
  html: string;
  layout: ThermalPaper;
  printer: ThermalPaper;
  drawer: boolean;
}

export interface PrintDeps {
  // The host's command bridge; absent outside the desktop host.
  host?: Host | null;
  // The printer settings: the printer of a job's role.
  resolve?: (job: PrintJob) => PrinterConfig | "dialog" | null | undefined;
  // Rasterises HTML into a raster receipt (the page's renderer).
  rasterize?: ((request: HtmlRasterRequest) => Promise<Uint8Array>) | null;
  // Draws raster lines for the job's own fallback.
  painter?: LinePainter | null;
  // Opens the system print dialog.
  dialog?: ((doc: PrintDocument) => Promise<void>) | null;
  notify?: (notice: PrintNotice) => void;
  // Receives the closing event (default: a "vokar:print-job" window event).
  emit?: (event: PrintJobEvent) => void;
  // The time one send may take (default: 10 s plus the bytes at the route's speed).
  timeLimitMs?: (byteCount: number, printer: PrinterConfig) => number;
}

export const PRINT_JOB_EVENT = "vokar:print-job";

function emitDefault(event: PrintJobEvent): void {
  if (typeof window !== "undefined" && typeof CustomEvent === "function") {
    window.dispatchEvent(new CustomEvent(PRINT_JOB_EVENT, { detail: event }));
  }
}

export const UNREADABLE_PRINT_DATA = "The print data could not be read (it was not valid base64).";

// Bytes given as bytes or as Base64 text; null when absent, undefined when
// the text is not Base64.
function bytesOf(value: Uint8Array | string | undefined): Uint8Array | null | undefined {
  if (value === undefined) return null;
  if (value instanceof Uint8Array) return value;
  return fromBase64(value.trim()) ?? undefined;
}

// Dialog prints run one at a time.
let dialogQueue: Promise<unknown> = Promise.resolve();
function queueDialog(dialog: (doc: PrintDocument) => Promise<void>, doc: PrintDocument): Promise<void> {
  const run = dialogQueue.then(() => dialog(doc));
  dialogQueue = run.catch(() => undefined);
  return run;
}

class TimeoutError extends Error {}

function withLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(NOT_IN_TIME)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

// The thermal paper the document is laid out for: the widest size it was
// designed for that is not wider than the printer's paper; the printer's
// own paper when it names none or none fits.
export function layoutPaper(printer: ThermalPaper, supportedSizes: readonly string[] | undefined): ThermalPaper {
  let best: ThermalPaper | null = null;
  for (const text of supportedSizes ?? []) {
    const p = paperSize(text);
    if (p?.kind !== "thermal" || p.printableMm > printer.printableMm) continue;
    if (!best || p.printableMm > best.printableMm) best = p;
  }
  return best ?? printer;
}

interface Bytes {
  bytes: Uint8Array;
  mode: PrintMode;
}

interface Chosen {
  bytes: Bytes | null;
  // Bytes the job gave that cannot be read.
  failure?: string;
  // Why HTML that should have been rasterised was not.
  rasterError: string | null;
}

async function chooseBytes(job: PrintJob, printer: PrinterConfig, deps: PrintDeps, writable: boolean, charset: CharacterSet | null): Promise<Chosen> {
  const drawer = (job.openDrawer ?? false) && (printer.openDrawer ?? false);
  const escpos = bytesOf(job.escpos);
  if (escpos === undefined) return { bytes: null, rasterError: null, failure: UNREADABLE_PRINT_DATA };
  if (escpos) return { bytes: { bytes: drawer ? concatBytes([escpos, DRAWER_PULSE]) : escpos, mode: "escpos" }, rasterError: null };

  const paper = paperSize(printer.paper);
  const thermal = paper === null ? paperSize("80mm")! : paper;
  if (thermal.kind !== "thermal") return { bytes: null, rasterError: null };

  let rasterError: string | null = null;
  const rasterRole = job.role === "receipt" || job.role === "kitchen" || job.raster === true;
  if (job.html && rasterRole && job.raster !== false && !thermal.textOnly && deps.rasterize) {
    try {
      const bytes = await deps.rasterize({ html: job.html, layout: layoutPaper(thermal, job.supportedSizes), printer: thermal, drawer });
      return { bytes: { bytes, mode: "raster" }, rasterError: null };
    } catch (error) {
      rasterError = failureSentence(error, NO_RESPONSE);
    }
  }
  if (!writable) return { bytes: null, rasterError };

  const codePage = charset ? await loadCodePage(charset) : null;
  if (job.fallback) {
    const bytes = await job.fallback({ paper: thermal, painter: thermal.textOnly ? null : (deps.painter ?? null), codePage, drawer });
    if (bytes && bytes.length > 0) return { bytes: { bytes, mode: "fallback" }, rasterError };
  }
  let text = job.textFallback?.trim() ? job.textFallback : null;
  if (text === null && job.html && (job.htmlAsText || thermal.textOnly)) text = htmlText(job.html);
  if (text?.trim()) return { bytes: { bytes: encodeText(text, thermal, { drawer, codePage }), mode: "text" }, rasterError };
  return { bytes: null, rasterError };
}

// Sends the bytes once per copy through print_raw; the failure's sentence, or null.
async function sendCopies(bytes: Uint8Array, printer: PrinterConfig, copies: number, deps: PrintDeps): Promise<string | null> {
  if (bytes.length === 0) return EMPTY_PRINT_DATA;
  if (bytes.length > MAX_PRINT_BYTES) return PRINT_DATA_TOO_LARGE;
  if (!deps.host) return DIRECT_ONLY_IN_APP;
  const target = printerTarget(printer)!;
  const data_b64 = toBase64(bytes);
  const limit = (deps.timeLimitMs ?? sendTimeLimitMs)(bytes.length, printer);
  for (let copy = 0; copy < copies; copy++) {
    try {
      await withLimit(deps.host.invoke("print_raw", { target, data_b64 }), limit);
    } catch (error) {
      if (error instanceof TimeoutError) return NOT_IN_TIME;
      if (error instanceof NoHostError) return DIRECT_ONLY_IN_APP;
      return failureSentence(error, NO_RESPONSE);
    }
  }
  return null;
}

function documentOf(job: PrintJob): PrintDocument | null {
  const pdf = bytesOf(job.pdf) ?? null;
  if (!job.html && !(pdf && pdf.length > 0)) return null;
  const doc: PrintDocument = {};
  if (job.title) doc.title = job.title;
  if (job.html) doc.html = job.html;
  if (pdf && pdf.length > 0) doc.pdf = pdf;
  return doc;
}

// Prints a job; resolves with what happened (the "vokar:print-job" detail).
export async function printJob(job: PrintJob, deps: PrintDeps = {}): Promise<PrintJobEvent> {
  const notify = deps.notify ?? (() => {});
  const emit = deps.emit ?? emitDefault;
  const resolved = job.route ?? deps.resolve?.(job) ?? "dialog";
  const printer: PrinterConfig = resolved === "dialog" ? { route: "dialog" } : resolved;
  const finish = (outcome: PrintOutcome, mode: PrintMode, error: string | null): PrintJobEvent => {
    const event: PrintJobEvent = { role: job.role, outcome, route: printer.route, mode, error };
    emit(event);
    return event;
  };
  const doc = documentOf(job);
  const charset = characterSet(printer.characterSet);
  const writable = canWriteAsText(job.lang, charset);

  // `reason`: why a direct send failed before the dialog opened.
  const openDialog = async (reason: string | null = null): Promise<PrintJobEvent> => {
    if (!doc) return finish("failed", "none", reason ?? NOTHING_TO_PRINT);
    if (!deps.dialog) return finish("failed", "dialog", reason ?? NOTHING_TO_PRINT);
    try {
      await queueDialog(deps.dialog, doc);
      return finish("dialog", "dialog", reason);
    } catch (error) {
      return finish("failed", "dialog", failureSentence(error, NO_RESPONSE));
    }
  };

  if (isDesktopRoute(printer.route)) {
    const chosen = await chooseBytes(job, printer, deps, writable, charset);
    if (chosen.failure) return directFailure(job, printer, chosen.failure, "escpos", doc, deps, notify, finish, openDialog);
    if (chosen.bytes) {
      const failure = await sendCopies(chosen.bytes.bytes, printer, copyCount(printer.copies, job.copies), deps);
      if (failure === null) return finish("printed", chosen.bytes.mode, null);
      return directFailure(job, printer, failure, chosen.bytes.mode, doc, deps, notify, finish, openDialog);
    }
    if (printer.route === "desktop-os" && job.pdf !== undefined) {
      const pdf = bytesOf(job.pdf);
      const failure = pdf ? await sendPdf(pdf, printer, deps) : EMPTY_DOCUMENT;
      if (failure === null) return finish("printed", "pdf", null);
      if (!doc) return directFailure(job, printer, failure, "pdf", doc, deps, notify, finish, openDialog);
      return openDialog(failure);
    }
  }
  if (!writable && (job.onDirectFailure ?? "dialog") === "toast") {
    notify({ text: LANGUAGE_NEEDS_DIALOG });
    return finish("notice", "none", LANGUAGE_NEEDS_DIALOG);
  }
  return openDialog();
}

async function sendPdf(pdf: Uint8Array, printer: PrinterConfig, deps: PrintDeps): Promise<string | null> {
  if (pdf.length === 0) return EMPTY_DOCUMENT;
  if (pdf.length > MAX_DOCUMENT_BYTES) return DOCUMENT_TOO_LARGE;
  if (!deps.host) return DIRECT_ONLY_IN_APP;
  try {
    const args: { pdf_b64: string; printer_name?: string } = { pdf_b64: toBase64(pdf) };
    if (printer.name) args.printer_name = printer.name;
    await deps.host.invoke("print_pdf", args);
    return null;
  } catch (error) {
    if (error instanceof NoHostError) return DIRECT_ONLY_IN_APP;
    return failureSentence(error, NO_RESPONSE);
  }
}

// A direct send that failed: "{printer}: {reason}", with the dialog opened
// as well (onDirectFailure "dialog" and a document to show) or offered.
function directFailure(
  job: PrintJob,
  printer: PrinterConfig,
  reason: string,
  mode: PrintMode,
  doc: PrintDocument | null,
  deps: PrintDeps,
  notify: (notice: PrintNotice) => void,
  finish: (outcome: PrintOutcome, mode: PrintMode, error: string | null) => PrintJobEvent,
  openDialog: (reason: string | null) => Promise<PrintJobEvent>,
): Promise<PrintJobEvent> | PrintJobEvent {
  const text = `${printerLabel(printer)}: ${reason}`;
  const dialog = deps.dialog;
  if ((job.onDirectFailure ?? "dialog") === "dialog" && doc && dialog) {
    notify({ text: `${text} The print dialog is open instead.` });
    return openDialog(reason);
  }
  const notice: PrintNotice = { text };
  if (doc && dialog) notice.action = { label: DIALOG_INSTEAD, run: () => void queueDialog(dialog, doc).catch(() => undefined) };
  notify(notice);
  return finish("failed", mode, reason);
}
