// The real desktop application for tests and benchmarks: `vokarstand
// --test-hook` (src/platform/linux/gtk_test_hook.h) on the display the
// caller provides (tests/platform/shell/with_display.sh), with a test page as its
// main page. Test pages are built by Vite into a folder that the host
// serves at /test/ on the interface's own origin, so they share local
// storage and broadcast channels with the embedded pages.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { hostBinary } from "./node-host";

export const WEB_ROOT = fileURLToPath(new URL("..", import.meta.url));

// Builds test pages (paths under web/) into a temporary folder for --test-pages.
export async function buildTestPages(pages: string[]): Promise<string> {
  const outDir = mkdtempSync(join(tmpdir(), "vokar-test-pages-"));
  await build({
    root: WEB_ROOT,
    configFile: false,
    logLevel: "error",
    base: "/test/",
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      modulePreload: { polyfill: false },
      rollupOptions: { input: Object.fromEntries(pages.map((p, i) => [`page${i}`, join(WEB_ROOT, p)])) },
    },
  });
  return outDir;
}

type Json = Record<string, unknown>;

export interface ShellWindow {
  label: string;
  visible: boolean;
  mapped: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
  fullscreen: boolean;
  focused: boolean;
  monitor: number | null;
  uri: string;
}

export interface ShellState {
  monitors: { x: number; y: number; width: number; height: number }[];
  windows: ShellWindow[];
}

export class DesktopApp {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly dataDir: string;
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (v: Json) => void; timer: ReturnType<typeof setTimeout> }>();
  private readonly events: Json[] = [];
  private eventWaiters: { match: (e: Json) => boolean; resolve: (e: Json) => void }[] = [];
  private readonly exited: Promise<number | null>;
  private stderrTail = "";
  readonly log: string[] = [];

  // Without `pagesDir` the main page is one of the embedded pages
  // ("index.html": the point-of-sale screens as shipped).
  constructor(options: { pagesDir?: string; mainPage: string; binary?: string; env?: Record<string, string> }) {
    this.dataDir = mkdtempSync(join(tmpdir(), "vokar-desktop-"));
    const pages = options.pagesDir === undefined ? [] : [`--test-pages=${options.pagesDir}`];
    this.child = spawn(
      options.binary ?? hostBinary(),
      ["--test-hook", `--main-page=${options.mainPage}`, ...pages],
      {
        env: { ...process.env, VOKARSTAND_DATA_DIR: this.dataDir, ASAN_OPTIONS: "detect_leaks=0", ...options.env },
        stdio: ["pipe", "pipe", "pipe"],
      },
    );
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk: string) => {
      this.stderrTail = (this.stderrTail + chunk).slice(-8000);
    });
    this.child.stdin.on("error", () => {});
    createInterface({ input: this.child.stdout }).on("line", (line) => this.onLine(line));
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
  }

  get stderr(): string {
    return this.stderrTail;
  }

  private onLine(line: string): void {
    let message: Json;
    try {
      message = JSON.parse(line) as Json;
    } catch {
      this.log.push(line); // page console output
      return;
    }
    if (typeof message.id === "number" && this.pending.has(message.id)) {
      const call = this.pending.get(message.id)!;
      this.pending.delete(message.id);
      clearTimeout(call.timer);
      call.resolve(message);
      return;
    }
    if (typeof message.event === "string") {
      const waiter = this.eventWaiters.find((w) => w.match(message));
      if (waiter) {
        this.eventWaiters = this.eventWaiters.filter((w) => w !== waiter);
        waiter.resolve(message);
      } else {
        this.events.push(message);
      }
    }
  }

  request(body: Json, timeoutMs = 30_000): Promise<Json> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`no answer to ${JSON.stringify(body).slice(0, 200)}; stderr: ${this.stderrTail.slice(-1500)}`));
      }, timeoutMs);
      this.pending.set(id, { resolve, timer });
      this.child.stdin.write(`${JSON.stringify({ ...body, id })}\n`);
    });
  }

  // Runs an async function body in a window's page; its value.
  async js<T = unknown>(code: string, window = "main", timeoutMs = 30_000): Promise<T> {
    const answer = await this.request({ op: "js", window, code }, timeoutMs);
    if ("error" in answer) throw new Error(`script in ${window} failed: ${String(answer.error)}`);
    return answer.ok as T;
  }

  async state(): Promise<ShellState> {
    return (await this.request({ op: "state" })).ok as ShellState;
  }

  async window(label: string): Promise<ShellWindow | undefined> {
    return (await this.state()).windows.find((w) => w.label === label);
  }

  waitEvent(match: (event: Json) => boolean, timeoutMs = 30_000): Promise<Json> {
    const index = this.events.findIndex(match);
    if (index >= 0) return Promise.resolve(this.events.splice(index, 1)[0]);
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve: (e: Json) => (clearTimeout(timer), resolve(e)) };
      const timer = setTimeout(() => {
        this.eventWaiters = this.eventWaiters.filter((w) => w !== waiter);
        reject(new Error(`no such event; stderr: ${this.stderrTail.slice(-1500)}`));
      }, timeoutMs);
      this.eventWaiters.push(waiter);
    });
  }

  waitLoaded(label = "main"): Promise<Json> {
    return this.waitEvent((e) => e.event === "load" && e.window === label);
  }

  // Waits until a condition on the window's page holds (polling).
  async waitFor(condition: string, window = "main", timeoutMs = 20_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const ok = await this.js<boolean>(`return !!(${condition});`, window).catch(() => false);
      if (ok) return;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${condition} in ${window}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  // The whole screen as a PNG, once every shown page has painted.
  async screenshot(path: string): Promise<void> {
    for (const w of (await this.state()).windows) {
      if (w.mapped) await this.js("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));", w.label);
    }
    const answer = await this.request({ op: "screenshot", path });
    if (!("ok" in answer)) throw new Error(`screenshot failed: ${JSON.stringify(answer)}`);
  }

  async close(): Promise<number | null> {
    await this.request({ op: "close", window: "main" }, 10_000).catch(() => undefined);
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 15_000);
    this.child.stdin.end();
    const code = await this.exited;
    clearTimeout(timer);
    rmSync(this.dataDir, { recursive: true, force: true });
    return code;
  }
}
