// Pairing a kitchen screen on the shop network: inside a network namespace
// made for the test (tests/netns/run-in-netns), the till's hub serves the
// kitchen page on 10.77.0.1:47322 and takes the pairing on 47321; chromium
// opens the page over plain http (no crypto.subtle), types the code the
// till's hub panel shows, and shows the ticket the till fires. A waiter's
// device pairs, sends an order through the relay and is refused once
// unpaired. A replayed pairing request and an expired code are refused.
import { describe, expect, it } from "vitest";
import { runNetnsScript } from "./netns/netns-script";

describe("pairing a kitchen screen on the shop network", () => {
  it("pairs a kitchen screen by code from the hub's own page and a waiter's device by QR, unpairs, refuses a replay and an expired code", async () => {
    const run = await runNetnsScript("pairing-lan");
    expect(run.result, run.output).not.toBeNull();
    expect(run.status).toBe(0);
    const result = run.result!;
    expect(result).toMatchObject({
      addresses: ["10.77.0.1", "10.77.0.2"],
      port: 47321,
      pagesPort: 47322,
      code: true,
      linkOrigin: "http://10.77.0.1:47322",
      linkPath: "/kitchen/",
      fragmentSecret: true,
      subtle: "undefined",
      secureContext: false,
      stored: ["vokar_lan_hub:shop-1:branch-1"],
      refused: [],
      pageErrors: [],
      firstPair: 200,
      replay: [409, "replay"],
      expired: true,
    });
    expect(result.csp).toEqual(expect.stringContaining("connect-src 'self' http://*:47321"));
    // The till's panel lists the kitchen screen it paired, with when it was last seen.
    expect(result.kitchenDevice).toBe(true);
    // An order board paired from its QR code shows the ticket.
    expect(result.boardKept).toBe(1);
    expect(result.pairedText).toEqual(expect.stringMatching(/Kitchen screen\s+Hot screen\s+hot\s+.*ago/));
    // A waiter's device: its own key, an order through the relay in the staff
    // member's name, and refused once unpaired.
    expect(result.waiter).toMatchObject({
      device: true,
      ownKey: true,
      link: "/floor/",
      secretLeftAddress: true,
      ordered: { cid: "t-4" },
      orders: [{ args: ["4"], user: 7, name: "Ann" }],
      listedBefore: [
        ["kitchen", "Hot screen", false],
        ["board", "Pass board", false],
        ["floor", "Ann's phone", true],
      ],
      listedAfter: 2,
      afterUnpair: "auth",
    });
  }, 300_000);
});
