// The kitchen screen from a LAN address: inside a network namespace made for
// the test (tests/netns/run-in-netns), chromium opens the page from
// http://10.77.0.1, which is not a secure context, so the page has no
// crypto.subtle and seals with the pure-script back end; the till's hub
// listens on the namespace's private addresses at port 47321.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web = fileURLToPath(new URL("..", import.meta.url));
const netns = fileURLToPath(new URL("../../tests/netns/run-in-netns", import.meta.url));

describe("kitchen screen on the shop network", () => {
  it("works without WebCrypto from a LAN address", async () => {
    // Asynchronously: a worker blocked for minutes misses the runner's calls.
    const run = await new Promise<{ status: number | null; stdout: string; stderr: string }>((resolve) => {
      const child = spawn(netns, ["--no-avahi", "--", "npx", "vite-node", "tests/netns/kitchen-lan.ts"], { cwd: web });
      let stdout = "";
      let stderr = "";
      child.stdout.setEncoding("utf8").on("data", (chunk: string) => (stdout += chunk));
      child.stderr.setEncoding("utf8").on("data", (chunk: string) => (stderr = (stderr + chunk).slice(-20_000)));
      const timer = setTimeout(() => child.kill("SIGKILL"), 240_000);
      child.on("close", (status) => {
        clearTimeout(timer);
        resolve({ status, stdout, stderr });
      });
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
    // The main window's hub panel showed the hub with its addresses, port and screens, and stopped it.
    expect(result.panel).toEqual(expect.stringMatching(/Addresses\s+10\.77\.0\.1, 10\.77\.0\.2/));
    expect(result.panel).toEqual(expect.stringMatching(/Port\s+47321/));
    expect(result.stoppedFromPanel).toBe(true);
  }, 300_000);
});
