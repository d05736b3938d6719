// A second till on the shop network: inside a network namespace made for
// the test (tests/netns/run-in-netns), a second headless host with the web
// interface pairs with the first till's hub as its second till, takes a
// table's order through the first till's relay, and, once the first till
// has stopped, says so on its restaurant screen and still completes a
// counter sale of its own.
import { describe, expect, it } from "vitest";
import { runNetnsScript } from "./netns/netns-script";

describe("a second till on the shop network", () => {
  it("takes a table's order through the first till's relay and sells on its own when the first till is gone", async () => {
    const run = await runNetnsScript("second-till-lan");
    expect(run.result, run.output).not.toBeNull();
    expect(run.status).toBe(0);
    const result = run.result!;
    expect(result).toMatchObject({
      addresses: ["10.77.0.1", "10.77.0.2"],
      // The order is in the first till's records, in Ann's name, and went to its kitchen.
      order: { table: "t3", server: "Ann", items: [["Soup", "1", "6.00", "fired"]] },
      kitchen: 1,
      // The second till keeps no ticket of its own.
      ownTickets: 0,
      // With the first till gone, the screen says so (the run waits for the
      // sentence) and shows no tables that may no longer be true.
      tablesWhileGone: 0,
      pageErrors: [],
    });
    expect([...(result.kept as string[])].sort()).toEqual(["vokar_lan_hub:shop-1:branch-1", "vokar_second_till"]);
    expect(result.pairedText).toEqual(expect.stringContaining('second till of till T1 as "Bar till"'));
    // The counter sale is the second till's own, under its own receipt numbers.
    const orders = result.orders as { ref: string; total: string; status: string }[];
    expect(orders.map((o) => [o.total, o.status])).toEqual([["6.00", "completed"]]);
    expect(orders[0].ref).toMatch(/^T2-\d+$/);
  }, 300_000);
});
