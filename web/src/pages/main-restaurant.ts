// The restaurant of the main window: its tickets and floor functions, and
// the kitchen printers that stand in front of the hub. The bill and the
// receipt copies print on the till's receipt printer.
import type { TillHub } from "../hub/till/hub-host";
import { cartTotals } from "../pos/shared/cart";
import { ANY_STATION, KitchenPrinting } from "../pos/restaurant/kitchen-printing";
import type { TillIdentity } from "../pos/shared/order";
import { billJob, kitchenSlipJob, receiptJob } from "../pos/shared/receipt";
import { Restaurant } from "../pos/restaurant/restaurant";
import { type ShopSettings, type TillPrinter, receiptShop, resolvePrinter } from "../pos/settings/shop-settings";
import { type Ticket, ticketCart } from "../pos/restaurant/ticket";
import { printFailure, type PrintJob, type PrintJobEvent } from "../print/print-service";
import type { LocalStore } from "../store";

const KITCHEN_REPRINT_MS = 30_000;

export interface RestaurantWiring {
  store: LocalStore;
  hub: () => TillHub | null;
  printers: () => TillPrinter[];
  shop: () => ShopSettings;
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  till: () => TillIdentity;
  // Draws the restaurant screen again (kitchen tickets printed later).
  refresh: () => void;
}

export function startRestaurant(t: RestaurantWiring): { restaurant: Restaurant; kitchenPrinting: KitchenPrinting } {
  const { store, print } = t;
  // The stations that have a kitchen printer (ANY_STATION: one serves all).
  const kitchenStations = () => t.printers().flatMap((p) => (p.role === "kitchen" ? [p.station ?? ANY_STATION] : []));
  const kitchenPrinting = new KitchenPrinting({
    store,
    hub: t.hub,
    stations: kitchenStations,
    print: async (slip) => {
      const route = resolvePrinter(t.printers(), { role: "kitchen", station: slip.stationId });
      if (!route) return "No kitchen printer is set up for this station.";
      const event = await print({ ...kitchenSlipJob(slip, t.shop().locale || undefined, route.paper), onDirectFailure: "toast" });
      return event.outcome === "printed" ? null : (event.error ?? "The kitchen ticket did not print.");
    },
  });
  // Kitchen tickets that did not print go again by themselves.
  setInterval(() => void kitchenPrinting.printWaiting().then(t.refresh), KITCHEN_REPRINT_MS);
  const restaurant = new Restaurant({
    store,
    // The kitchen printers stand in front of the hub; a till with neither
    // has no kitchen to send to.
    kitchen: () => (t.hub() || kitchenStations().length > 0 ? kitchenPrinting : null),
    till: t.till,
    mode: () => ({ inclusive: t.shop().taxInclusive }),
    printBill: async (ticket: Ticket) => {
      const cart = ticketCart(ticket);
      const totals = cartTotals(cart, { inclusive: t.shop().taxInclusive });
      const lines = cart.lines.map((l) => ({ name: l.name, qty: l.quantity, unitPrice: l.unitPrice }));
      const table = ticket.table ? ((await restaurant.getFloor()).tables.find((t) => t.id === ticket.table)?.name ?? ticket.table) : null;
      const bill = { title: `Bill, ticket ${ticket.ticketNo}`, table, at: new Date().toISOString(), lines, taxes: totals.taxes, taxInclusive: t.shop().taxInclusive, total: totals.total };
      const event = await print(billJob(bill, receiptShop(t.shop()), resolvePrinter(t.printers(), { role: "receipt" })?.paper));
      return printFailure(event, "The bill did not print.");
    },
    printReceipt: async (order) => {
      const copy = receiptJob(order, receiptShop(t.shop()), resolvePrinter(t.printers(), { role: "receipt" })?.paper, true);
      const event = await print(copy);
      return printFailure(event, "The receipt did not print.");
    },
    printerStations: () => t.printers().flatMap((p) => (p.role === "kitchen" && p.station ? [p.station] : [])),
  });
  return { restaurant, kitchenPrinting };
}
