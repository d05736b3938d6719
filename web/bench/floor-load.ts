// The load of a busy branch on the till's hub, for the hub benchmark, run
// as a process of its own so that its work does not share the measuring
// process's event loop:
//   - kitchen screens paired with the branch key, each keeping a sealed
//     "/v1/feed" long poll open as the kitchen page does (20 s waits, the
//     next poll at once after an answer);
//   - a second till relaying orders through "/v1/rpc" to the till's own
//     floor functions (open a ticket, add an item, fire it, settle it), one
//     order every 500 ms (two a second: far more than a branch's second
//     till takes), each fired ticket served from a screen ("/v1/bump") so
//     that the screens stay at their usual size.
// Loopback only. Started by startFloorLoad with its settings in the
// environment; prints "ready" once every screen has its first answer, and
// its figures as one JSON line when its standard input closes.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { HubClient } from "../src/hub/device/client";
import type { HubConfig } from "../src/hub/device/config";
import { relayedCall } from "../src/hub/device/relayed-call";
import { fetchTransport } from "../src/hub/device/transport";

const WAIT_S = 20;
const ORDER_EVERY_MS = 500;

export interface FloorLoadSettings {
  config: HubConfig;
  screens: number;
  till: { device: string; user: number };
  order: { table: string; productId: string };
}

export interface FloorLoadFigures {
  // Feed answers the screens received, relayed calls' times (ms), failures.
  polls: number;
  calls: number[];
  failures: number;
}

export interface FloorLoad {
  // The figures since the load was ready, once it has stopped.
  stop(): Promise<FloorLoadFigures>;
}

/** Starts the load in a process of its own; resolves once it is ready. */
export function startFloorLoad(settings: FloorLoadSettings): Promise<FloorLoad> {
  const web = fileURLToPath(new URL("..", import.meta.url));
  const child = spawn("npx", ["vite-node", "bench/floor-load.ts"], {
    cwd: web,
    env: { ...process.env, VOKAR_FLOOR_LOAD: JSON.stringify(settings) },
    stdio: ["pipe", "pipe", "inherit"],
  });
  let out = "";
  const ended = new Promise<FloorLoadFigures>((resolve, reject) => {
    child.on("close", () => {
      const line = out.split("\n").find((l) => l.startsWith("{"));
      if (line) resolve(JSON.parse(line) as FloorLoadFigures);
      else reject(new Error(`the floor load ended without its figures: ${out}`));
    });
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the floor load did not get ready within 60 s"));
    }, 60_000);
    child.stdout.setEncoding("utf8").on("data", (chunk: string) => {
      out += chunk;
      if (out.includes("ready\n")) {
        clearTimeout(timer);
        resolve({
          stop: () => {
            const kill = setTimeout(() => child.kill("SIGKILL"), 30_000);
            child.stdin.end();
            return ended.finally(() => clearTimeout(kill));
          },
        });
      }
    });
    ended.catch(reject);
  });
}

async function run(settings: FloorLoadSettings): Promise<void> {
  const transport = fetchTransport();
  const figures: FloorLoadFigures = { polls: 0, calls: [], failures: 0 };
  let stopped = false;
  let counting = false;
  let answered = 0;
  const screens = Array.from({ length: settings.screens }, (_, n) => new HubClient({ config: settings.config, deviceId: `kds-load-${n}`, transport }));
  const polling = screens.map(async (client) => {
    let since = 0;
    let epoch: string | null = null;
    let wait = 0;
    while (!stopped) {
      try {
        if (!client.base && !(await client.connect())) throw new Error("no hub");
        const feed = await client.feed({ since, epoch, wait });
        if (wait === 0) answered++;
        if (counting) figures.polls++;
        since = feed.seq;
        epoch = feed.epoch;
        wait = WAIT_S;
      } catch {
        if (stopped) return;
        wait = 0;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  });
  while (answered < screens.length) await new Promise((r) => setTimeout(r, 20));

  const till = new HubClient({ config: settings.config, deviceId: settings.till.device, transport });
  const call = async (fn: string, args: unknown[]) => {
    const t = performance.now();
    const value = await relayedCall(till, { fn, args, actor: settings.till.user, retryDelayMs: 50 });
    if (counting) figures.calls.push(performance.now() - t);
    return value;
  };
  const relaying = (async () => {
    while (!stopped) {
      const next = performance.now() + ORDER_EVERY_MS;
      try {
        const ticket = (await call("createTicket", [{ table: settings.order.table, covers: 2 }])) as { cid: string };
        await call("addItems", [ticket.cid, [{ productId: settings.order.productId, qty: "1" }]]);
        await call("fireAll", [ticket.cid]);
        await screens[0].bump({ ticket: ticket.cid, items: [], action: "served" });
        await call("settleTicket", [ticket.cid, { method: "cash" }]);
      } catch {
        if (counting) figures.failures++;
      }
      await new Promise((r) => setTimeout(r, Math.max(0, next - performance.now())));
    }
  })();
  // One order relayed before the measuring starts.
  await new Promise((r) => setTimeout(r, 1000));
  counting = true;
  console.log("ready");
  await new Promise<void>((resolve) => {
    process.stdin.on("end", () => resolve());
    process.stdin.resume();
  });
  counting = false;
  stopped = true;
  await relaying;
  console.log(JSON.stringify(figures));
  // The open polls end with the hub; no need to wait for them.
  void polling;
  process.exit(0);
}

const settings = process.env.VOKAR_FLOOR_LOAD;
if (settings) {
  run(JSON.parse(settings) as FloorLoadSettings).catch((error: unknown) => {
    console.error(error);
    process.exit(1);
  });
}
