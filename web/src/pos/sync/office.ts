// The till's link to its back office: the address and device credential it
// enrolled with (kept in the host's key-value store "office.json", whose
// "server" entry also opens the host's HTTP client to that address), and
// the JSON calls it makes there through the host's HTTP client.
import type { Host } from "../../host/bridge";

export const OFFICE_STORE = "office.json";
// The origin the host's HTTP client lets the till reach (read by the host).
const SERVER_KEY = "server";
const CREDENTIAL_KEY = "credential";
const ENROLMENT_KEY = "enrolment";

// What enrolment told the till about itself.
export interface Enrolment {
  deviceId: string;
  registerId: string;
  registerName: string;
  tag: string;
  shopId: string;
  shopName: string;
  organisationName: string;
  enrolledAt: string;
}

export interface OfficeLink {
  server: string;
  credential: string;
  enrolment: Enrolment;
}

// A call the back office answered (any status), its body parsed when JSON.
export interface OfficeAnswer {
  status: number;
  body: unknown;
}

// The back office could not be reached, or answered with something that is
// not the API's (a proxy's page, a cut body).
export class OfficeUnreachable extends Error {
  constructor(message: string) {
    super(message);
    this.name = "OfficeUnreachable";
  }
}

// A back office answer's own sentence, or one of ours for its status.
export function officeSentence(answer: OfficeAnswer): string {
  const body = answer.body as { message?: unknown } | null;
  if (body && typeof body === "object" && typeof body.message === "string" && body.message !== "") return body.message;
  if (answer.status === 401) return "The back office did not accept this till's credential.";
  if (answer.status >= 500) return "The back office is not available right now.";
  return `The back office answered with status ${answer.status}.`;
}

export function officeErrorCode(answer: OfficeAnswer): string | null {
  const body = answer.body as { error?: unknown } | null;
  return body && typeof body === "object" && typeof body.error === "string" ? body.error : null;
}

// "https://office.example.com" from what a person typed: a scheme is added
// when missing (https, or http for this computer's own addresses), a trailing
// slash dropped. The host decides what it lets the till reach.
export function normaliseServer(input: string): string {
  let text = input.trim().replace(/\/+$/, "");
  if (!/^[a-z]+:\/\//i.test(text)) {
    const local = /^(localhost|127\.\d+\.\d+\.\d+|\[::1\])(:\d+)?$/i.test(text);
    text = `${local ? "http" : "https"}://${text}`;
  }
  return text;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export class OfficeClient {
  constructor(
    private readonly host: Host,
    private readonly timeoutMs = 20_000,
  ) {}

  async link(): Promise<OfficeLink | null> {
    const [server, credential, enrolment] = await Promise.all([
      this.host.invoke("kv_get", { store: OFFICE_STORE, key: SERVER_KEY }),
      this.host.invoke("kv_get", { store: OFFICE_STORE, key: CREDENTIAL_KEY }),
      this.host.invoke("kv_get", { store: OFFICE_STORE, key: ENROLMENT_KEY }),
    ]);
    if (typeof server !== "string" || typeof credential !== "string" || !enrolment || typeof enrolment !== "object") return null;
    return { server, credential, enrolment: enrolment as Enrolment };
  }

  // Exchanges a one-time code for this till's credential. The address is
  // named to the host first (or the host would not reach it), and taken back
  // when the enrolment fails and the till had another link before.
  async enrol(serverInput: string, code: string, name: string, now: string): Promise<OfficeLink> {
    const server = normaliseServer(serverInput);
    const before = await this.link();
    await this.host.invoke("kv_set", { store: OFFICE_STORE, key: SERVER_KEY, value: server });
    try {
      const answer = await this.call(server, null, "POST", "/api/v1/enrol", { code, name });
      if (answer.status !== 200) throw new Error(officeSentence(answer));
      const b = answer.body as {
        credential?: unknown;
        device?: { id?: unknown };
        register?: { id?: unknown; name?: unknown; tag?: unknown };
        shop?: { id?: unknown; name?: unknown };
        organisation?: { name?: unknown };
      };
      if (typeof b?.credential !== "string" || typeof b.device?.id !== "string" || typeof b.register?.id !== "string" || typeof b.shop?.id !== "string")
        throw new Error("The back office's answer to the enrolment is not one this till understands.");
      const enrolment: Enrolment = {
        deviceId: b.device.id,
        registerId: b.register.id,
        registerName: text(b.register.name),
        tag: text(b.register.tag),
        shopId: b.shop.id,
        shopName: text(b.shop.name),
        organisationName: text(b.organisation?.name),
        enrolledAt: now,
      };
      await this.host.invoke("kv_set", { store: OFFICE_STORE, key: CREDENTIAL_KEY, value: b.credential });
      await this.host.invoke("kv_set", { store: OFFICE_STORE, key: ENROLMENT_KEY, value: enrolment });
      return { server, credential: b.credential, enrolment };
    } catch (e) {
      if (before) await this.host.invoke("kv_set", { store: OFFICE_STORE, key: SERVER_KEY, value: before.server });
      else await this.host.invoke("kv_delete", { store: OFFICE_STORE, key: SERVER_KEY });
      throw e;
    }
  }

  // Forgets the back office (the till sells on its own again).
  async unlink(): Promise<void> {
    for (const key of [CREDENTIAL_KEY, ENROLMENT_KEY, SERVER_KEY]) await this.host.invoke("kv_delete", { store: OFFICE_STORE, key });
  }

  // One JSON call; OfficeUnreachable when there is no HTTP answer or the
  // answer is not JSON.
  async call(server: string, credential: string | null, method: "GET" | "POST", path: string, body?: unknown): Promise<OfficeAnswer> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (credential) headers.Authorization = `Bearer ${credential}`;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let response;
    try {
      response = await this.host.invoke("http_fetch", {
        url: server + path,
        method,
        headers,
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
        timeout_ms: this.timeoutMs,
      });
    } catch (e) {
      throw new OfficeUnreachable(e instanceof Error ? e.message : String(e));
    }
    let parsed: unknown = null;
    if (response.body !== "") {
      try {
        parsed = JSON.parse(response.body);
      } catch {
        throw new OfficeUnreachable(`The back office at ${server} answered with something that is not its API (status ${response.status}).`);
      }
    }
    return { status: response.status, body: parsed };
  }
}
