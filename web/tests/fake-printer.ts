// The project's fake receipt printer (tests/tools/fake_printer, built with
// the host) run from Node: on a loopback TCP port or behind a
// pseudo-terminal, reporting every byte it receives.
import { type ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { hostBinary } from "./node-host";

export function fakePrinterBinary(): string {
  const path = process.env.VOKAR_FAKE_PRINTER ?? join(dirname(hostBinary()), "tests", "tools", "fake_printer");
  if (!existsSync(path)) throw new Error(`no fake printer at ${path} (build the host's tests, or set VOKAR_FAKE_PRINTER)`);
  return path;
}

export interface FakePrinterOptions {
  serial?: boolean;
  stall?: boolean;
  receiveBuffer?: number;
}

interface Waiter {
  bytes: number;
  closed: number;
  resolve: () => void;
}

export class FakePrinter {
  readonly port: number = 0;
  readonly serialPort: string = "";
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly dir: string;
  private readonly out: string;
  private bytes = 0;
  private closed = 0;
  private waiters: Waiter[] = [];
  private readonly ready: Promise<void>;

  private constructor(options: FakePrinterOptions) {
    this.dir = mkdtempSync(join(tmpdir(), "vokar-fake-printer-"));
    this.out = join(this.dir, "received.bin");
    const args = ["--report", "--out", this.out];
    if (options.serial) args.push("--serial");
    if (options.stall) args.push("--stall");
    if (options.receiveBuffer) args.push("--receive-buffer", String(options.receiveBuffer));
    this.child = spawn(fakePrinterBinary(), args, { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" } });
    this.ready = new Promise((resolve, reject) => {
      this.child.on("error", reject);
      this.child.on("exit", (code) => reject(new Error(`the fake printer exited (${code})`)));
      createInterface({ input: this.child.stdout }).on("line", (line) => {
        const listening = /^listening 127\.0\.0\.1:(\d+)$/.exec(line);
        const serial = /^serial (\S+)$/.exec(line);
        const received = /^received (\d+) (\d+)$/.exec(line);
        if (listening) {
          (this as { port: number }).port = Number(listening[1]);
          resolve();
        } else if (serial) {
          (this as { serialPort: string }).serialPort = serial[1];
          resolve();
        } else if (received) {
          this.bytes = Number(received[1]);
          this.closed = Number(received[2]);
          this.waiters = this.waiters.filter((w) => {
            if (this.bytes < w.bytes || this.closed < w.closed) return true;
            w.resolve();
            return false;
          });
        }
      });
    });
  }

  static async start(options: FakePrinterOptions = {}): Promise<FakePrinter> {
    const printer = new FakePrinter(options);
    await printer.ready;
    return printer;
  }

  get byteCount(): number {
    return this.bytes;
  }

  // Connections the sender has closed (TCP).
  get closedCount(): number {
    return this.closed;
  }

  // Resolves once `bytes` bytes (and `closed` finished connections) arrived.
  waitFor(bytes: number, closed = 0, timeoutMs = 20_000): Promise<void> {
    if (this.bytes >= bytes && this.closed >= closed) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`the fake printer got ${this.bytes} bytes and ${this.closed} connections, not ${bytes} and ${closed}`)),
        timeoutMs,
      );
      this.waiters.push({
        bytes,
        closed,
        resolve: () => {
          clearTimeout(timer);
          resolve();
        },
      });
    });
  }

  // Everything received so far (for TCP: up to the last closed connection).
  received(): Uint8Array {
    return existsSync(this.out) ? new Uint8Array(readFileSync(this.out)) : new Uint8Array(0);
  }

  async close(): Promise<void> {
    const exited = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
    rmSync(this.dir, { recursive: true, force: true });
  }
}
