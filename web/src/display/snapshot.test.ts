import { describe, expect, it } from "vitest";
import { asIdle, brandInitials, buildBrand, buildLine, buildTotals, isNewer, isSnapshot, type Snapshot } from "./snapshot";

describe("snapshot building", () => {
  it("names the brand and its initials", () => {
    const initials: [string, string][] = [
      ["Vokar Café", "VC"],
      ["the green olive bistro", "TG"],
      ["  Éclair  ", "É"],
      ["123 Pizza Place", "PP"],
      ["مقهى النخيل", "م"],
      ["🍕 Pizza", "P"],
      ["   ", "\u2022"],
      ["", "\u2022"],
    ];
    for (const [name, expected] of initials) expect(brandInitials(name), name).toBe(expected);

    expect(buildBrand({ brandName: " ", name: "Corner Shop", listName: "Chain", brandColor: "#AbC", city: " Oslo " })).toEqual({
      name: "Corner Shop",
      initials: "CS",
      logoUrl: null,
      color: "#AbC",
      city: "Oslo",
    });
    expect(buildBrand({ listName: "Chain", brandColor: "#12345", logoUrl: "https://x/logo.png" })).toMatchObject({
      name: "Chain",
      color: null,
      logoUrl: "https://x/logo.png",
    });
    expect(buildBrand(null)).toMatchObject({ name: "VokarStand", initials: "V", color: null, city: "" });
    expect(buildBrand({ brandColor: "red" }).color).toBeNull();
    expect(buildBrand({ brandColor: "#00ff00" }).color).toBe("#00ff00");
  });

  it("builds lines with their note and optional parts", () => {
    expect(
      buildLine({
        id: "l1",
        name: "Latte",
        quantity: "2",
        unitPrice: "3.50",
        lineTotal: "6.40",
        unitName: "cup",
        variants: [
          { name: "Size", value: "Large" },
          { name: "Milk", value: "Oat" },
        ],
        dealOptions: ["Croissant", "Jam"],
        discount: "0.60",
        deal: { name: "Breakfast deal", amount: "0.00" },
        free: [],
        serials: ["S1"],
      }),
    ).toEqual({
      id: "l1",
      name: "Latte",
      quantity: "2",
      unitPrice: "3.50",
      lineTotal: "6.40",
      note: "Large · Oat · Croissant, Jam · cup",
      specs: [
        { name: "Size", value: "Large" },
        { name: "Milk", value: "Oat" },
      ],
      discount: "0.60",
      serials: ["S1"],
    });
    const plain = buildLine({ id: "l2", name: "Bread", quantity: "1", unitPrice: "2", lineTotal: "2", unitName: "piece", discount: "0" });
    expect(plain).toEqual({ id: "l2", name: "Bread", quantity: "1", unitPrice: "2", lineTotal: "2", note: "" });
    expect(buildLine({ id: "l3", name: "Rice", quantity: "1.5", unitPrice: "2", lineTotal: "3", unitName: "kg" }).note).toBe("kg");
  });

  it("adds the discount parts into the totals", () => {
    const line = (quantity: string, discount?: string) => ({ id: quantity, name: "x", quantity, unitPrice: "1", lineTotal: "1", discount });
    const totals = buildTotals({
      lines: [line("2", "1.00"), line("0.5"), line("1", "0.25")],
      subtotal: "80.00",
      tax: "6.40",
      total: "60.35",
      orderDiscount: { kind: "percent", value: "12.5" },
      couponDiscount: "5.00",
      loyaltyDiscount: "3.00",
    });
    // 12.5% of 80 = 10.00, + coupon 5.00 + line discounts 1.25 = 16.25; + loyalty 3.00.
    expect(totals).toEqual({
      subtotal: "80.00",
      discount: "19.25",
      tax: "6.40",
      total: "60.35",
      itemCount: "3.5",
      discounts: [
        { kind: "discount", amount: "16.25" },
        { kind: "loyalty", amount: "3.00" },
      ],
    });
    const flat = buildTotals({ lines: [line("1")], subtotal: "10", tax: "0", total: "8", orderDiscount: { kind: "amount", value: "2" } });
    expect(flat.discounts).toEqual([{ kind: "discount", amount: "2" }]);
    expect(buildTotals({ lines: [], subtotal: "0", tax: "0", total: "0" }).discounts).toEqual([]);
  });
});

describe("snapshot checks", () => {
  const good: Snapshot = {
    v: 1,
    owner: "a",
    seq: 3,
    at: 1000,
    phase: "items",
    brand: buildBrand(null),
    lines: [],
    totals: buildTotals(null),
  };

  it("accepts only well-formed snapshots", () => {
    expect(isSnapshot(good)).toBe(true);
    const broken: unknown[] = [
      null,
      [],
      "x",
      { ...good, v: 2 },
      { ...good, seq: "3" },
      { ...good, at: null },
      { ...good, at: Infinity },
      { ...good, phase: 1 },
      { ...good, brand: null },
      { ...good, lines: {} },
      { ...good, totals: undefined },
    ];
    for (const value of broken) expect(isSnapshot(value), JSON.stringify(value)).toBe(false);
  });

  it("orders by time, then by sequence", () => {
    expect(isNewer({ ...good, at: 1001, seq: 1 }, good)).toBe(true);
    expect(isNewer({ ...good, at: 1000, seq: 4 }, good)).toBe(true);
    expect(isNewer({ ...good, at: 1000, seq: 3 }, good)).toBe(false);
    // An older time loses even with a higher sequence.
    expect(isNewer({ ...good, at: 999, seq: 99 }, good)).toBe(false);
    expect(isNewer(good, null)).toBe(true);
  });

  it("turns a snapshot into the idle screen", () => {
    const busy: Snapshot = {
      ...good,
      phase: "payment",
      lines: [buildLine({ id: "1", name: "x", quantity: "1", unitPrice: "1", lineTotal: "1" })],
      payment: { method: "card", amountDue: "1" },
      thanks: { total: "1", tendered: "1", change: "0", receiptNo: "7" },
    };
    const idle = asIdle(busy);
    expect(idle.phase).toBe("idle");
    expect(idle.lines).toEqual([]);
    expect(idle.totals.total).toBe("0");
    expect("payment" in idle || "thanks" in idle).toBe(false);
    expect(idle.brand).toEqual(busy.brand);
  });
});
