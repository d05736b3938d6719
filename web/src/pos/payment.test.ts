import { describe, expect, it } from "vitest";
import { type Payment, type PaymentResult, addTender, amountDue, changeGiven, isSettled, newPayment, parseAmount, remaining, setTip, tipFromPercent } from "./payment";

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
});
