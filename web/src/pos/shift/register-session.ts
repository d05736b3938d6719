// A register session (shift) as the store keeps it in `registerSessions`:
// the shapes the shift and its way to the back office both read. No DOM.
import type { DecimalText } from "../../lib/decimal";

export interface CashMovement {
  kind: "in" | "out";
  amount: DecimalText;
  reason: string;
  at: string;
}

export interface RegisterSession {
  key: string;
  shopId: string;
  status: "open" | "closed";
  tag: string;
  openedAt: string;
  openingFloat: DecimalText;
  movements: CashMovement[];
  closedAt: string | null;
  counted: DecimalText | null;
  expected: DecimalText | null;
  difference: DecimalText | null;
  zNo: number | null;
  [member: string]: unknown;
}
