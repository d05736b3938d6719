// The kitchen screen from a LAN address: inside a network namespace made for
// the test (tests/netns/run-in-netns), chromium opens the page from
// http://10.77.0.1, which is not a secure context, so the page has no
// crypto.subtle and seals with the pure-script back end; the till's hub
// listens on the namespace's private addresses at port 47321.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = fileURLToPath(new URL("..", import.meta.url));
const netns = fileURLToPath(new URL("../../tests/netns/run-in-netns", import.meta.url));

describe("kitchen screen on the shop network", () => {
  it("works without WebCrypto from a LAN address", () => {
    const run = spawnSync(netns, ["--no-avahi", "--", "npx", "vite-node", "tests/netns/kitchen-lan.ts"], {
      cwd: web,
      encoding: "utf8",
      timeout: 240_000,
    });
    const line = run.stdout.split("\n").find((l) => l.startsWith("kitchen-lan ok "));
    expect(line, `${run.stdout}\n${run.stderr}`).toBeDefined();
    expect(run.status).toBe(0);
    const result = JSON.parse(line!.slice("kitchen-lan ok ".length)) as Record<string, unknown>;
    expect(result).toMatchObject({
      addresses: ["10.77.0.1", "10.77.0.2"],
      port: 47321,
      subtle: "undefined",
      secureContext: false,
      hostTransportBase: "http://10.77.0.1:47321",
      journal: [{ type: "kitchen_status", lines: [{ line_cid: "l1", status: "ready" }] }],
    });
    expect(result.pageOrigin).toMatch(/^http:\/\/10\.77\.0\.1:\d+$/);
  }, 300_000);
});
