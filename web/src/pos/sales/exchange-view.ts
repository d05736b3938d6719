// The exchange form of a sale on the Sales screen: how many of each line
// come back, the sale in progress at the till as what goes out instead,
// the difference as it stands, how it is paid or paid out, and a reason.
// DOM only.
import { formatAmount, formatQuantity } from "../../lib/amounts";
import { el } from "../../lib/dom";
import { compare } from "../../lib/decimal";
import type { Cart, TaxMode } from "../shared/cart";
import type { OrderDoc } from "../shared/order";
import type { RefundTally } from "./refund";
import { RefundRefusal, refundable } from "./refund";
import { type ExchangeFigures, type ExchangeRequest, exchangeFigures } from "./exchange";

export interface ExchangeCart {
  cart: Cart;
  mode: TaxMode;
  // The sale in progress is being paid: it cannot go into an exchange.
  paying: boolean;
}

function labelled<T extends HTMLElement>(node: T, label: string): T {
  node.setAttribute("aria-label", label);
  return node;
}

// What the form says of the difference.
export function differenceSentence(f: ExchangeFigures, atPayScreen = false): string {
  const d = f.difference;
  const head = `Returned ${formatAmount(f.returned)}, new items ${formatAmount(f.sold)}: `;
  if (d.startsWith("-")) return `${head}${formatAmount(d.slice(1))} to give back.`;
  if (d === "0.00") return `${head}nothing to pay.`;
  return atPayScreen ? `${head}${formatAmount(d)} to pay, at the pay screen.` : `${head}${formatAmount(d)} to pay.`;
}

// The form; `go` records the exchange asked for (a refusal's sentence is
// shown by the caller).
// `payScreen`: a difference to pay is taken at the pay screen, so the form
// asks how only for one to give back.
export function exchangeForm(order: OrderDoc, tally: RefundTally | null, sale: () => ExchangeCart, go: (request: ExchangeRequest) => void, payScreen = false): HTMLElement {
  const left = refundable(order, tally);
  const inputs = new Map<string, HTMLInputElement>();
  const rows = order.lines.map((l) => {
    const qty = labelled(el("input", { inputMode: "decimal", value: "0", className: "exchange-qty" }), `Return quantity of ${l.name}`);
    inputs.set(l.id, qty);
    return el("tr", {}, el("td", { textContent: l.name }), el("td", { textContent: `${formatQuantity(left[l.id])} of ${formatQuantity(l.quantity)} left` }), el("td", {}, qty));
  });
  const current = sale();
  const goingOut = el("p", {
    className: "exchange-new",
    textContent: current.cart.lines.length === 0 ? "New items: none yet. Ring them up on the sell screen, then come back." : `New items: ${current.cart.lines.map((l) => `${formatQuantity(l.quantity)} x ${l.name}`).join(", ")}`,
  });
  const difference = el("p", { className: "exchange-difference" });
  difference.setAttribute("aria-live", "polite");
  const tender = labelled(el("select", { className: "exchange-tender" }), "Pay the difference by");
  for (const [value, label] of [["cash", "Cash"], ["card", "Card"]]) tender.append(el("option", { value, textContent: label }));
  const tenderLabel = el("label", {}, " Difference by ", tender);
  const reason = labelled(el("input", { className: "exchange-reason", maxLength: 200, placeholder: "Why" }), "Reason for the exchange");
  const request = (): ExchangeRequest => ({
    lines: order.lines.map((l) => ({ lineId: l.id, quantity: inputs.get(l.id)!.value.trim().replace(",", ".") })).filter((l) => l.quantity !== "" && l.quantity !== "0"),
    reason: reason.value,
    tender: tender.value === "card" ? "card" : "cash",
  });
  const show = () => {
    const now = sale();
    try {
      const asked = request();
      const f = asked.lines.length === 0 ? null : exchangeFigures(order, tally, asked, now.cart, now.mode);
      const toPay = f !== null && compare(f.difference, "0") > 0;
      tenderLabel.hidden = payScreen && toPay;
      difference.textContent = f === null ? "Enter how many of which items come back." : differenceSentence(f, payScreen && toPay);
    } catch (error) {
      difference.textContent = error instanceof RefundRefusal ? error.message : "";
    }
  };
  for (const input of inputs.values()) input.addEventListener("input", show);
  const button = el("button", { type: "button", textContent: "Exchange now", className: "exchange-go" });
  button.addEventListener("click", () => go(request()));
  show();
  return labelled(
    el("div", { className: "exchange-form" }, el("table", {}, ...rows), goingOut, difference, tenderLabel, el("label", {}, " Reason ", reason), button),
    "Exchange",
  );
}
