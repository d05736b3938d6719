// Printers as the printer settings keep them, the host's PrinterTarget of
// each desktop route, and how a printer is named to the shop assistant.
import type { PrinterTarget } from "../host/records";

export type DesktopRoute = "desktop-os" | "desktop-serial" | "desktop-usb" | "desktop-tcp";
// "dialog": the system print dialog. Other shells have routes of their own.
export type Route = DesktopRoute | "dialog" | (string & {});

export const DESKTOP_ROUTES: readonly DesktopRoute[] = ["desktop-os", "desktop-serial", "desktop-usb", "desktop-tcp"];

// A printer of the printer settings.
export interface PrinterConfig {
  route: Route;
  // The name shown to the shop assistant; for "desktop-os" the printer's
  // name as installed in the system.
  name?: string;
  // "desktop-tcp"
  host?: string;
  port?: number;
  // "desktop-serial"
  serialPort?: string;
  baud?: number;
  // "desktop-usb"
  vid?: number;
  pid?: number;
  usbSerial?: string;
  path?: string;
  // Paper size text ("80mm", "58", "A4"); unreadable counts as 80 mm.
  paper?: string;
  // Copies of every job, 1 to 5.
  copies?: number;
  // Kick the cash drawer when a job asks for it.
  openDrawer?: boolean;
  // Character set for text ("cp858", ...); off when absent.
  characterSet?: string | null;
}

export function isDesktopRoute(route: Route): route is DesktopRoute {
  return (DESKTOP_ROUTES as readonly string[]).includes(route);
}

// The host's target for a printer on a desktop route.
export function printerTarget(printer: PrinterConfig): PrinterTarget | null {
  switch (printer.route) {
    case "desktop-os":
      return { kind: "os", name: printer.name ?? "" };
    case "desktop-serial":
      return { kind: "serial", port: printer.serialPort ?? "", baud: printer.baud ?? 9600 };
    case "desktop-usb": {
      const target: PrinterTarget & { kind: "usb" } = { kind: "usb" };
      if (printer.vid !== undefined) target.vid = printer.vid;
      if (printer.pid !== undefined) target.pid = printer.pid;
      if (printer.usbSerial) target.serial = printer.usbSerial;
      if (printer.path) target.path = printer.path;
      return target;
    }
    case "desktop-tcp":
      return { kind: "tcp", host: printer.host ?? "", port: printer.port ?? 9100 };
    default:
      return null;
  }
}

// How a notice names the printer.
export function printerLabel(printer: PrinterConfig | null | undefined): string {
  if (printer?.name?.trim()) return printer.name.trim();
  switch (printer?.route) {
    case "desktop-tcp":
      return printer.host ? `${printer.host}:${printer.port ?? 9100}` : "the network printer";
    case "desktop-serial":
      return printer.serialPort || "the serial printer";
    case "desktop-usb":
      return "the USB printer";
    default:
      return "the computer\u2019s printer";
  }
}

// Bytes per second a route carries: a serial line at three quarters of its
// baud rate (10 bits a byte, at least 240), anything else 3000.
export function routeSpeed(printer: PrinterConfig): number {
  if (printer.route === "desktop-serial") return Math.max(240, ((printer.baud ?? 9600) / 10) * 0.75);
  return 3000;
}

// The time one send may take: 10 s plus the time the bytes need.
export function sendTimeLimitMs(byteCount: number, printer: PrinterConfig): number {
  return 10_000 + Math.ceil((byteCount / routeSpeed(printer)) * 1000);
}

// Copies of the printer (1-5) times those of the job (1-3), at most 9.
export function copyCount(printerCopies: number | undefined, jobCopies: number | undefined): number {
  const clamp = (n: number | undefined, max: number) => Math.min(max, Math.max(1, Math.trunc(Number.isFinite(n) ? n! : 1)));
  return Math.min(9, clamp(printerCopies, 5) * clamp(jobCopies, 3));
}
