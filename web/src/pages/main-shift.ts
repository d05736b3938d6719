// The Shift screen of the main window: the register session, its cash and
// the X and Z reports, printed on the report printer (an X report is
// recorded in the journal as it prints).
import { reportJob } from "../pos/shared/receipt";
import { type RegisterSession, Shift, ShiftRefusal, figures, recordXReport } from "../pos/shift/shift";
import { ShiftView } from "../pos/shift/shift-view";
import { type ShopSettings, type TillPrinter, receiptShop, resolvePrinter } from "../pos/settings/shop-settings";
import type { Action, Actor, StaffMember } from "../pos/staff/staff";
import { printFailure, type PrintJob, type PrintJobEvent } from "../print/print-service";
import type { LocalStore } from "../store";

export interface ShiftWiring {
  store: LocalStore;
  shift: Shift;
  shop: () => ShopSettings;
  printers: () => TillPrinter[];
  print: (job: PrintJob) => Promise<PrintJobEvent>;
  // The open register session, and who is signed in.
  session: () => RegisterSession | null;
  user: () => StaffMember | null;
  changed: (session: RegisterSession | null) => void;
}

// The till's shift: its records under `shopId`, done by who is signed in,
// what needs leave allowed through the PIN pad (a refusal is the shift's).
export function tillShift(store: LocalStore, shopId: () => string, cashier: () => string | null, authorise: (action: Action) => Promise<Actor>): Shift {
  return new Shift(store, shopId, undefined, {
    actor: () => ({ cashier: cashier() }),
    authorise: (action) =>
      authorise(action).catch((error: unknown) => {
        throw new ShiftRefusal(error instanceof Error ? error.message : String(error));
      }),
  });
}

export function startShift(root: HTMLElement, t: ShiftWiring): ShiftView {
  const { store, shift, print } = t;
  return new ShiftView(root, {
    shift,
    tag: () => t.shop().tillTag,
    shop: () => {
      const shop = t.shop();
      return { currency: shop.currency, locale: shop.locale };
    },
    printReport: async (lines) => {
      const open = t.session();
      if (lines[0]?.left === "X report" && open) {
        await recordXReport(store, open, figures(open, await shift.ordersOf(open)), { cashier: t.user()?.name ?? null }).catch(() => {});
      }
      const event = await print(reportJob(lines[0]?.left ?? "Report", lines, receiptShop(t.shop()), resolvePrinter(t.printers(), { role: "report" })?.paper));
      return printFailure(event, "The report did not print.");
    },
    changed: t.changed,
  });
}
