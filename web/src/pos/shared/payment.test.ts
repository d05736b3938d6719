import { describe, expect, it } from "vitest";
import {
  type Payment,
  type PaymentResult,
  addTender,
  amountDue,
  changeGiven,
  isSettled,
  newPayment,
  parseAmount,
  parseTipPresets,
  remaining,
  removeTender,
  setTip,
  tipFromPercent,
} from "./payment";
import { parseShopSettings } from "../settings/shop-settings";

function ok(result: PaymentResult): Payment {
  if (!result.ok) throw new Error(result.sentence);
  return result.payment;
}

describe("payment", () => {
  it("takes cash over the amount and gives the change", () => {
    const p = ok(addTender(newPayment("13.68"), "cash", "20.00"));
    expect(p.tenders).toEqual([{ method: "cash", amount: "13.68", tendered: "20.00", change: "6.32", label: "" }]);
    expect(isSettled(p)).toBe(true);
    expect(changeGiven(p)).toBe("6.32");
    expect(addTender(p, "cash", "1.00")).toEqual({ ok: false, sentence: "This sale is already paid." });
  });

  it("splits over card and cash with a tip", () => {
    let p = newPayment("30.00");
    p = ok(setTip(p, tipFromPercent("30.00", "10")));
    expect(amountDue(p)).toBe("33.00");
    expect(addTender(p, "card", "40.00")).toEqual({ ok: false, sentence: "A card payment cannot be more than the 33.00 left to pay." });
    p = ok(addTender(p, "card", "20.00"));
    expect(remaining(p)).toBe("13.00");
    expect(setTip(p, "1.00")).toEqual({ ok: false, sentence: "Set the tip before taking the first payment." });
    p = ok(addTender(p, "other", "3.00", " Voucher "));
    p = ok(addTender(p, "cash", "10.00"));
    expect(isSettled(p)).toBe(true);
    expect(p.tenders.map((t) => [t.method, t.amount, t.change, t.label])).toEqual([
      ["card", "20.00", "0.00", ""],
      ["other", "3.00", "0.00", "Voucher"],
      ["cash", "10.00", "0.00", ""],
    ]);
  });

  it.each([
    ["12", "12.00"],
    ["12,5", "12.50"],
    ["0.005", null],
    ["-1", null],
    ["", null],
  ])("reads the amount %s as %s", (typed, want) => {
    expect(parseAmount(typed)).toBe(want);
  });

  it("takes back one payment before the sale is complete", () => {
    let p = ok(addTender(newPayment("30.00"), "card", "10.00"));
    p = ok(addTender(p, "cash", "5.00"));
    p = ok(removeTender(p, 0));
    expect(p.tenders.map((t) => [t.method, t.amount])).toEqual([["cash", "5.00"]]);
    expect(remaining(p)).toBe("25.00");
    expect(removeTender(p, 3)).toEqual({ ok: false, sentence: "That payment is no longer on this sale." });
    p = ok(removeTender(p, 0));
    // With no payment left the tip may change again.
    expect(ok(setTip(p, "3.00")).tip).toBe("3.00");
  });

  it.each<[string, string[] | null]>([
    ["5, 10, 15", ["5", "10", "15"]],
    ["12.5%; 18 20", ["12.5", "18", "20"]],
    ["10, 10.0, 15", ["10", "15"]],
    ["", []],
    ["0, 10", null],
    ["101", null],
    ["5.125", null],
    ["ten", null],
    ["5, 10, 15, 20, 25", null],
  ])("reads the tip presets %j as %j", (typed, want) => {
    expect(parseTipPresets(typed)).toEqual(want);
  });

  it("keeps the shop's tip presets, or the usual ones when the stored ones are not valid", () => {
    expect(parseShopSettings(JSON.stringify({ tipPresets: ["8", "12.5"] })).tipPresets).toEqual(["8", "12.5"]);
    expect(parseShopSettings(JSON.stringify({ tipPresets: [] })).tipPresets).toEqual([]);
    for (const stored of [[8, 12], ["8", "-1"], "8,12", null]) expect(parseShopSettings(JSON.stringify({ tipPresets: stored })).tipPresets).toEqual(["5", "10", "15"]);
    expect(parseShopSettings(null).tipPresets).toEqual(["5", "10", "15"]);
  });
});
