// The real host for tests and benchmarks under Node: spawns
// `vokarstand --headless` and speaks its newline-delimited JSON, so that web
// modules run against the host's real command table, SQLite store and hub.
// Node only (child processes); pages never import this file.
//
//   request  {"id": n, "cmd": "...", "args": {...}}
//   answer   {"id": n, "ok": result} or {"id": n, "error": failure}
//   event    {"event": "...", "payload": value}
//
// The binary is named by VOKARSTAND_BIN (scripts/test and the CMake test
// entry set it to the freshly built host); each host gets its own data
// directory (VOKARSTAND_DATA_DIR), a fresh temporary one unless given, and
// a system bus address that leads nowhere: a kitchen hub started here runs
// unadvertised and never reaches a multicast DNS responder of this machine.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { RawBridge, Unlisten } from "../src/host/bridge";

export interface NodeHostOptions {
  // The data directory; a fresh temporary one (removed by close) if absent.
  dataDir?: string;
  // The host executable; VOKARSTAND_BIN if absent.
  binary?: string;
  // Time limit of one command, in milliseconds.
  callTimeoutMs?: number;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
  timer: ReturnType<typeof setTimeout>;
}

const STDERR_KEPT = 16_384;

export function hostBinary(): string {
  const binary = process.env.VOKARSTAND_BIN;
  if (!binary) {
    throw new Error("VOKARSTAND_BIN is not set: point it at the built host (scripts/test does), e.g. build/debug/src/app/vokarstand");
  }
  return binary;
}

export class NodeHost implements RawBridge {
  readonly dataDir: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly ownsDataDir: boolean;
  private readonly callTimeoutMs: number;
  private readonly exited: Promise<number | null>;
  private nextId = 1;
  private stderrTail = "";
  private exitCode: number | null | undefined;

  constructor(options: NodeHostOptions = {}) {
    this.ownsDataDir = options.dataDir === undefined;
    this.dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "vokar-web-"));
    this.callTimeoutMs = options.callTimeoutMs ?? 30_000;
    this.child = spawn(options.binary ?? hostBinary(), ["--headless"], {
      env: {
        ...process.env,
        VOKARSTAND_DATA_DIR: this.dataDir,
        DBUS_SYSTEM_BUS_ADDRESS: "unix:path=/nonexistent/vokar-no-bus",
      },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.child.stderr.setEncoding("utf8");
    this.child.stderr.on("data", (chunk: string) => {
      this.stderrTail = (this.stderrTail + chunk).slice(-STDERR_KEPT);
    });
    this.child.stdin.on("error", () => {}); // a host that died is reported by "exit"
    createInterface({ input: this.child.stdout }).on("line", (line) => this.onLine(line));
    this.exited = new Promise((resolve) => {
      this.child.on("error", (error) => {
        this.stderrTail += `\n${error.message}`;
        this.onExit(null);
        resolve(null);
      });
      this.child.on("exit", (code) => {
        this.onExit(code);
        resolve(code);
      });
    });
  }

  // What the host wrote to standard error (its last 16 KiB).
  get stderr(): string {
    return this.stderrTail;
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (this.exitCode !== undefined) return Promise.reject(this.deadError());
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`host command ${cmd} gave no answer within ${this.callTimeoutMs} ms`));
      }, this.callTimeoutMs);
      this.pending.set(id, { resolve, reject, timer });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Unlisten {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return () => set.delete(entry);
  }

  // Ends the host's input and waits for it to finish what it runs (killing
  // it after `timeoutMs`); removes a temporary data directory. Returns the
  // exit code.
  async close(timeoutMs = 10_000): Promise<number | null> {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), timeoutMs);
    const code = await this.exited;
    clearTimeout(timer);
    if (this.ownsDataDir) rmSync(this.dataDir, { recursive: true, force: true });
    return code;
  }

  // Kills the host at once (as a crash or a power cut would, with SIGKILL
  // unless told otherwise) and waits for it to be gone; the data directory
  // stays for a new host. Returns the signal's exit code (null).
  async kill(signal: NodeJS.Signals = "SIGKILL"): Promise<number | null> {
    this.child.kill(signal);
    return this.exited;
  }

  private onLine(line: string): void {
    let message: { id?: unknown; ok?: unknown; error?: unknown; event?: unknown; payload?: unknown };
    try {
      message = JSON.parse(line) as typeof message;
    } catch {
      return; // not a protocol line
    }
    if (typeof message.event === "string") {
      for (const handler of [...(this.listeners.get(message.event) ?? [])]) handler(message.payload);
      return;
    }
    if (typeof message.id !== "number") return;
    const call = this.pending.get(message.id);
    if (!call) return;
    this.pending.delete(message.id);
    clearTimeout(call.timer);
    if ("error" in message) call.reject(message.error);
    else call.resolve(message.ok);
  }

  private onExit(code: number | null): void {
    if (this.exitCode !== undefined) return;
    this.exitCode = code;
    const error = this.deadError();
    for (const call of this.pending.values()) {
      clearTimeout(call.timer);
      call.reject(error);
    }
    this.pending.clear();
  }

  private deadError(): Error {
    return new Error(`the host exited (code ${String(this.exitCode)}): ${this.stderrTail.slice(-2000)}`);
  }
}
