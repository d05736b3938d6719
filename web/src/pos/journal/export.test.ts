// The journal's and a period's sales exports: one row per line, payment
// and tax rate, CSV fields a spreadsheet cannot run, and JSON of the same.
import { describe, expect, it } from "vitest";
import type { OrderDoc } from "../shared/order";
import { csvField, journalCsv, salesCsv, salesJson, salesRows } from "./export";
import type { JournalEntry } from "./journal";

const order = {
  clientUuid: "o1",
  offlineRef: "T1-000001",
  createdAt: "2027-01-02T10:00:00.000Z",
  cashier: "Ana",
  lines: [
    { name: 'Tea, "green"', quantity: "2", unitPrice: "2.50", net: "5.00", taxRate: "20" },
    { name: "Cake", quantity: "1", unitPrice: "3.99", net: "3.99", taxRate: "10" },
  ],
  payments: [{ method: "cash", amount: "8.99" }],
  taxes: [
    { rate: "10", base: "3.99", tax: "0.36" },
    { rate: "20", base: "5.00", tax: "0.83" },
  ],
} as unknown as OrderDoc;
const refund = { ...order, clientUuid: "r1", offlineRef: "T1-000002", kind: "refund", refundOfRef: "T1-000001", lines: [{ ...order.lines[1], quantity: "-1", net: "-3.99" }], payments: [{ method: "cash", amount: "-3.99" }], taxes: [{ rate: "10", base: "-3.99", tax: "-0.36" }] } as unknown as OrderDoc;

describe("exports", () => {
  it("writes CSV fields safely", () => {
    const cases: [unknown, string][] = [
      ["plain", "plain"],
      ["a,b", '"a,b"'],
      ['say "hi"', '"say ""hi"""'],
      ["two\nlines", '"two\nlines"'],
      ["=SUM(A1)", "'=SUM(A1)"],
      ["-3.99", "-3.99"],
      ["-x", "'-x"],
      [null, ""],
      [12, "12"],
      [{ a: 1 }, '"{""a"":1}"'],
    ];
    for (const [value, want] of cases) expect([value, csvField(value)]).toEqual([value, want]);
  });

  it("gives a period's sales one row per line, per payment and per tax rate", () => {
    expect(salesRows([order, refund]).map((r) => [r.record, r.receipt, r.kind, r.refundOf, r.item, r.amount, r.taxRate, r.tax, r.method])).toEqual([
      ["line", "T1-000001", "sale", "", 'Tea, "green"', "5.00", "20", "", ""],
      ["line", "T1-000001", "sale", "", "Cake", "3.99", "10", "", ""],
      ["payment", "T1-000001", "sale", "", "", "8.99", "", "", "cash"],
      ["tax", "T1-000001", "sale", "", "", "3.99", "10", "0.36", ""],
      ["tax", "T1-000001", "sale", "", "", "5.00", "20", "0.83", ""],
      ["line", "T1-000002", "refund", "T1-000001", "", "-3.99", "10", "", ""].map((v, i) => (i === 4 ? "Cake" : v)),
      ["payment", "T1-000002", "refund", "T1-000001", "", "-3.99", "", "", "cash"],
      ["tax", "T1-000002", "refund", "T1-000001", "", "-3.99", "10", "-0.36", ""],
    ]);
    const text = salesCsv([order]).split("\r\n");
    expect(text[0]).toBe("record,receipt,kind,refundOf,createdAt,cashier,item,quantity,unitPrice,amount,taxRate,tax,method");
    expect(text[1]).toBe('line,T1-000001,sale,,2027-01-02T10:00:00.000Z,Ana,"Tea, ""green""",2,2.50,5.00,20,,');
    expect(JSON.parse(salesJson([order], "a", "b", "c"))).toMatchObject({ kind: "vokarstand-sales", from: "a", to: "b", rows: salesRows([order]) });
  });

  it("writes the journal with its content and hashes", () => {
    const e = { register: "T1", seq: 1, at: "t", cashier: "Ana", authorisedBy: null, type: "sale", content: { receipt: "T1-000001" }, prev: "0".repeat(64), hash: "ab" } as unknown as JournalEntry;
    expect(journalCsv([e]).split("\r\n").slice(0, 2)).toEqual(["register,seq,at,cashier,authorisedBy,type,content,prev,hash", `T1,1,t,Ana,,sale,"{""receipt"":""T1-000001""}",${"0".repeat(64)},ab`]);
  });
});
