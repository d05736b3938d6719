// The kitchen screen from a LAN address: inside a network namespace made for
// the test (tests/netns/run-in-netns), chromium opens the page from
// http://10.77.0.1, which is not a secure context, so the page has no
// crypto.subtle and seals with the pure-script back end; the till's hub
// listens on the namespace's private addresses at port 47321.
import { describe, expect, it } from "vitest";
import { runNetnsScript } from "./netns/netns-script";

describe("kitchen screen on the shop network", () => {
  it("works without WebCrypto from a LAN address", async () => {
    const run = await runNetnsScript("kitchen-lan");
    expect(run.result, run.output).not.toBeNull();
    expect(run.status).toBe(0);
    const result = run.result!;
    expect(result).toMatchObject({
      addresses: ["10.77.0.1", "10.77.0.2"],
      port: 47321,
      subtle: "undefined",
      secureContext: false,
      hostTransportBase: "http://10.77.0.1:47321",
      journal: [{ type: "kitchen_status", lines: [{ line_cid: "l1", status: "ready" }] }],
    });
    expect(result.pageOrigin).toMatch(/^http:\/\/10\.77\.0\.1:\d+$/);
    // The main window's hub panel showed the hub with its addresses, port and screens, and stopped it.
    expect(result.panel).toEqual(expect.stringMatching(/Addresses\s+10\.77\.0\.1, 10\.77\.0\.2/));
    expect(result.panel).toEqual(expect.stringMatching(/Port\s+47321/));
    expect(result.stoppedFromPanel).toBe(true);
  }, 300_000);
});
