// The real back office for the web interface's tests: a database of its own
// in the private PostgreSQL cluster the test run started (VOKAR_TEST_PG_DIR,
// the ctest fixture of tests/server), the real vokarstand-server
// (VOKARSTAND_SERVER_BIN) on a loopback port, psql for checking with SQL,
// and a signed-in owner to set up shops and tills.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createServer } from "node:net";
import { createInterface } from "node:readline";

const PSQL = "/usr/lib/postgresql/15/bin/psql";

export function officeEnvironment(): { pgDir: string; server: string } | null {
  const pgDir = process.env.VOKAR_TEST_PG_DIR;
  const server = process.env.VOKARSTAND_SERVER_BIN;
  return pgDir && server ? { pgDir, server } : null;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

export class OfficeDatabase {
  readonly name = `w_${randomBytes(6).toString("hex")}`;

  constructor(private readonly pgDir: string) {
    this.psql("postgres", `CREATE DATABASE ${this.name}`);
  }

  get url(): string {
    return `postgresql:///${this.name}?host=${this.pgDir}&user=postgres`;
  }

  // The first column of every row of `sql`.
  column(sql: string): string[] {
    return this.psql(this.name, sql).split("\n").filter((l) => l !== "");
  }

  value(sql: string): string {
    return this.column(sql)[0] ?? "";
  }

  drop(): void {
    this.psql("postgres", `DROP DATABASE IF EXISTS ${this.name} WITH (FORCE)`);
  }

  private psql(db: string, sql: string): string {
    return execFileSync(PSQL, ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", this.pgDir, "-U", "postgres", "-d", db, "-c", sql], { encoding: "utf8", timeout: 30_000 });
  }
}

// vokarstand-server on 127.0.0.1:`port`, until killed.
export class OfficeServer {
  private child: ChildProcess | null = null;

  constructor(
    private readonly binary: string,
    private readonly db: OfficeDatabase,
    // The port asked for; another when it was taken meanwhile (start()).
    public port: number,
    // More of the server's options (e.g. its --key-file).
    private readonly options: string[] = [],
  ) {}

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  run(args: string[], input = ""): string {
    return execFileSync(this.binary, args, { input, encoding: "utf8", env: { ...process.env, VOKARSTAND_DATABASE_URL: this.db.url }, timeout: 60_000 });
  }

  // Starts the server. A port found free (freePort) can be taken by another
  // test's process before the server binds it: then it starts again on
  // another one, twice at the most. Other failures say what the server said.
  async start(): Promise<void> {
    for (let attempt = 0; ; attempt++) {
      const said = await this.startOnce();
      if (said === null) return;
      if (!/in use/i.test(said) || attempt >= 2) throw new Error(`vokarstand-server did not start: ${said}`);
      this.port = await freePort();
    }
  }

  private async startOnce(): Promise<string | null> {
    const child = spawn(this.binary, ["--listen", `127.0.0.1:${this.port}`, ...this.options], { env: { ...process.env, VOKARSTAND_DATABASE_URL: this.db.url }, stdio: ["ignore", "pipe", "pipe"] });
    this.child = child;
    let errors = "";
    child.stderr.on("data", (chunk: Buffer) => {
      if (errors.length < 4096) errors += chunk.toString("utf8");
    });
    return new Promise<string | null>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("vokarstand-server did not start within 30 s")), 30_000);
      child.once("exit", (code) => {
        clearTimeout(timer);
        resolve(`it ended (${code}) before listening: ${errors.trim()}`);
      });
      createInterface({ input: child.stdout }).on("line", (line) => {
        if (line.includes("listening on")) {
          clearTimeout(timer);
          resolve(null);
        }
      });
    });
  }

  // SIGKILL, as a power cut would.
  async kill(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGKILL");
    await ended;
  }
}

// A signed-in back-office user over fetch (cookie and CSRF token).
export class OfficeUser {
  private cookie = "";
  private csrf = "";

  constructor(private readonly origin: string) {}

  async login(email: string, password: string): Promise<void> {
    const r = await fetch(`${this.origin}/api/v1/login`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email, password }) });
    if (r.status !== 200) throw new Error(`login: ${r.status} ${await r.text()}`);
    this.cookie = (r.headers.get("set-cookie") ?? "").split(";")[0];
    this.csrf = ((await r.json()) as { csrf: string }).csrf;
  }

  post<T>(path: string, body: unknown = {}): Promise<T> {
    return this.send<T>("POST", path, body);
  }

  put<T>(path: string, body: unknown): Promise<T> {
    return this.send<T>("PUT", path, body);
  }

  private async send<T>(method: string, path: string, body: unknown): Promise<T> {
    const r = await fetch(this.origin + path, { method, headers: { "Content-Type": "application/json", Cookie: this.cookie, "X-CSRF-Token": this.csrf }, body: JSON.stringify(body) });
    if (r.status >= 300) throw new Error(`${path}: ${r.status} ${await r.text()}`);
    return (await r.json()) as T;
  }

  async get<T>(path: string): Promise<T> {
    const r = await fetch(this.origin + path, { headers: { Cookie: this.cookie } });
    if (r.status >= 300) throw new Error(`${path}: ${r.status} ${await r.text()}`);
    return (await r.json()) as T;
  }
}

// An organisation with its owner signed in, a shop, a branch and `tills`
// registers, each with a fresh enrolment code.
export async function setUpShop(server: OfficeServer, tills: number): Promise<{ owner: OfficeUser; email: string; password: string; shopId: string; branchId: string; codes: string[]; registerIds: string[] }> {
  const email = `owner-${randomBytes(3).toString("hex")}@example.test`;
  const password = "correct horse 1";
  server.run(["create-owner", email], `${password}\n`);
  const owner = new OfficeUser(server.origin);
  await owner.login(email, password);
  const shop = await owner.post<{ id: string }>("/api/v1/shops", { name: "Café Léa", currency: "EUR", timezone: "Europe/Paris" });
  const branch = await owner.post<{ id: string }>(`/api/v1/shops/${shop.id}/branches`, { name: "Centre" });
  const codes: string[] = [];
  const registerIds: string[] = [];
  for (let i = 1; i <= tills; i++) {
    const reg = await owner.post<{ id: string }>(`/api/v1/branches/${branch.id}/registers`, { name: `Till ${i}`, tag: `T${i}` });
    registerIds.push(reg.id);
    codes.push((await owner.post<{ code: string }>(`/api/v1/registers/${reg.id}/enrolment-codes`)).code);
  }
  return { owner, email, password, shopId: shop.id, branchId: branch.id, codes, registerIds };
}

// A database of its own and a started server that keeps the branches' keys
// in a key file of its own (--key-file, in the folder `keys`), all let go
// by `cleanups`.
export async function startKeyedServer(env: { pgDir: string; server: string }, cleanups: (() => Promise<unknown> | void)[]): Promise<{ db: OfficeDatabase; server: OfficeServer; keys: string }> {
  const keys = mkdtempSync(join(tmpdir(), "vokar-office-key-"));
  cleanups.push(() => rmSync(keys, { recursive: true, force: true }));
  const db = new OfficeDatabase(env.pgDir);
  cleanups.push(() => db.drop());
  const server = new OfficeServer(env.server, db, await freePort(), ["--key-file", join(keys, "server.key")]);
  cleanups.push(() => server.kill());
  await server.start();
  return { db, server, keys };
}

// What a call to the hub came to: "answered", or the code it was refused with.
export async function callOutcome(call: Promise<unknown>): Promise<string> {
  try {
    await call;
    return "answered";
  } catch (error) {
    return (error as { code?: string }).code ?? String(error);
  }
}
