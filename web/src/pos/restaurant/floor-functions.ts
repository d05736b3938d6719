// The floor functions this till answers for floor devices through the
// relay: one row a function, each calling the restaurant.
import type { FloorCaller, FloorRegistry } from "../../hub/till/relay-host";
import type { Restaurant } from "./restaurant";
import { objectArg } from "./ticket-checks";

// Every floor function this till implements, registered for the relay;
// writes run in the caller's name. Arguments, in order (amounts always as
// decimal text; a tender is {method: "cash" | "card" | "other", amount,
// tip, label}, each optional, cash of exactly what is due by default):
//   getTicket, getOpenTicketForTable, quoteTicket: cid | table id
//   listChecks: cid (its checks) or nothing (every check still to pay)
//   listProductModifierGroups: product id
//   createTicket: {table, covers}     addItems: cid, [item]
//   fireAll, requestBill, printBill, closeTicket: cid
//   reprintReceipt: cid or receipt reference ("T1-000042")
//   voidItem: cid, line id, reason   voidTicket: cid, reason
//   transferTable: cid, table id     splitTicket: cid, [line id | {id, qty}]
//   settleTicket: cid, tender        settleCheck: cid, check number, tender
//   createAndSettle: {table, covers}, [item], tender
// An item is {productId, qty, notes, modifiers}: its name, price, tax
// rate and station are those of the product in this till's catalogue
// (name, unitPrice, taxRate, stationId and stationName sent as well are
// not used; a unitPrice sent must still be decimal text); a product the
// catalogue lacks is refused ("no_product"). modifiers (optional) lists the options chosen from the product's
// modifier groups (listProductModifierGroups), at most 20, each
// {groupId, optionId}; every group's min and max must be met. The till
// adds the options' prices to the item's unit price and sends their names
// to the kitchen. A split entry {id, qty} moves part of an item's
// quantity (decimal text above 0 and below the item's) to the new check.
export function registerFloorFunctions(restaurant: Restaurant, registry: FloorRegistry): () => void {
  const as = (c: FloorCaller) => c.name || `user ${c.user}`;
  const fns: Record<string, (args: readonly unknown[], caller: FloorCaller) => unknown> = {
    getFloor: () => restaurant.getFloor(),
    listTickets: () => restaurant.listTickets(),
    getTicket: (a) => restaurant.getTicket(a[0]),
    getOpenTicketForTable: (a) => restaurant.getOpenTicketForTable(a[0]),
    listChecks: (a) => restaurant.listChecks(a[0]),
    listStations: () => restaurant.listStations(),
    listVoidReasons: () => restaurant.listVoidReasons(),
    listProductModifierGroups: (a) => restaurant.listProductModifierGroups(a[0]),
    quoteTicket: async (a) => {
      const t = await restaurant.getTicket(a[0]);
      return t ? restaurant.quoteTicket(t) : null;
    },
    createTicket: (a, c) => restaurant.createTicket(objectArg(a[0]), as(c)),
    addItems: (a, c) => restaurant.addItems(a[0], a[1], as(c)),
    fireAll: (a, c) => restaurant.fireAll(a[0], as(c)),
    requestBill: (a, c) => restaurant.requestBill(a[0], as(c)),
    printBill: (a) => restaurant.printBill(a[0]),
    reprintReceipt: (a) => restaurant.reprintReceipt(a[0]),
    voidItem: (a, c) => restaurant.voidItem(a[0], a[1], a[2], as(c)),
    voidTicket: (a, c) => restaurant.voidTicket(a[0], a[1], as(c)),
    transferTable: (a, c) => restaurant.transferTable(a[0], a[1], as(c)),
    splitTicket: (a, c) => restaurant.splitTicket(a[0], a[1], as(c)),
    settleTicket: (a, c) => restaurant.settleTicket(a[0], a[1], as(c)),
    settleCheck: (a, c) => restaurant.settleCheck(a[0], a[1], a[2], as(c)),
    closeTicket: (a, c) => restaurant.closeTicket(a[0], as(c)),
    createAndSettle: (a, c) => restaurant.createAndSettle(objectArg(a[0]), a[1], a[2], as(c)),
  };
  const undo = Object.entries(fns).map(([name, fn]) => registry.register(name, fn));
  return () => undo.forEach((u) => u());
}
