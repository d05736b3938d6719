// Runs one of this folder's scripts inside a network namespace made for it
// (tests/netns/run-in-netns, without avahi), asynchronously: a test worker
// blocked for minutes misses the runner's calls. The script prints one line
// "<name> ok {...}" and exits 0, or exits 1.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

const web = fileURLToPath(new URL("../..", import.meta.url));
const netns = fileURLToPath(new URL("../../../tests/netns/run-in-netns", import.meta.url));

export interface NetnsRun {
  status: number | null;
  // The script's result line's JSON, or null when it printed none.
  result: Record<string, unknown> | null;
  // What it printed, for a failure's message.
  output: string;
}

export function runNetnsScript(name: string, timeoutMs = 240_000): Promise<NetnsRun> {
  return new Promise((resolve) => {
    const child = spawn(netns, ["--no-avahi", "--", "npx", "vite-node", `tests/netns/${name}.ts`], { cwd: web });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (chunk: string) => (stdout += chunk));
    child.stderr.setEncoding("utf8").on("data", (chunk: string) => (stderr = (stderr + chunk).slice(-20_000)));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.on("close", (status) => {
      clearTimeout(timer);
      const marker = `${name} ok `;
      const line = stdout.split("\n").find((l) => l.startsWith(marker));
      resolve({ status, result: line ? (JSON.parse(line.slice(marker.length)) as Record<string, unknown>) : null, output: `${stdout}\n${stderr}` });
    });
  });
}

// The script's side: runs `main`, prints "<name> ok {...}" and exits 0, or
// prints the failure and exits 1.
export function reportNetnsScript(name: string, main: () => Promise<Record<string, unknown>>): void {
  main().then(
    (result) => {
      console.log(`${name} ok ${JSON.stringify(result)}`);
      process.exit(0);
    },
    (error: unknown) => {
      console.error(`${name} failed:`, error);
      process.exit(1);
    },
  );
}
