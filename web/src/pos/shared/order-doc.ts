// A recorded sale as `orders` holds it, and the till that records it: the
// shapes the sale, its refunds and the sales index read.
import type { DecimalText } from "../../lib/decimal";

export interface TillIdentity {
  shopId: string;
  branchId: string | null;
  // Short till tag printed in receipt numbers ("T1").
  tag: string;
  // The open register session, if any.
  sessionKey: string | null;
  cashier: string | null;
}

export interface OrderLine {
  id: string;
  productId: string;
  name: string;
  quantity: DecimalText;
  unit: string;
  unitPrice: DecimalText;
  amount: DecimalText;
  discount: DecimalText;
  orderShare: DecimalText;
  net: DecimalText;
  taxRate: DecimalText;
  note: string;
  // On a refund: the line of the original sale it gives back.
  refundLineId?: string;
}

export interface OrderDoc {
  clientUuid: string;
  shopId: string;
  branchId: string | null;
  status: "completed";
  offlineRef: string;
  receiptNo: number;
  createdAt: string;
  taxInclusive: boolean;
  lines: OrderLine[];
  note: string;
  subtotal: DecimalText;
  discountTotal: DecimalText;
  taxTotal: DecimalText;
  taxes: { rate: DecimalText; base: DecimalText; tax: DecimalText }[];
  total: DecimalText;
  tip: DecimalText;
  paidTotal: DecimalText;
  balanceDue: DecimalText;
  change: DecimalText;
  payments: { method: string; amount: DecimalText; tendered: DecimalText; change: DecimalText; label: string }[];
  sessionKey: string | null;
  cashier: string | null;
  [member: string]: unknown;
}
