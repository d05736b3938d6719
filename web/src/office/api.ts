// The back office's JSON API as its pages call it: same origin, the session
// cookie, and the CSRF token on every call that changes something. A
// failure arrives as OfficeApiError with the server's code and sentence.
export interface Session {
  user: { id: string; email: string; role: "owner" | "manager" | "staff"; name: string | null };
  organisation: { id: string; name: string };
  csrf: string;
}

export class OfficeApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    // The whole answer, for a route that says more than its sentence.
    readonly answer: unknown = null,
  ) {
    super(message);
    this.name = "OfficeApiError";
  }
}

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

export class OfficeApi {
  private csrf: string | null = null;

  constructor(
    private readonly base = "",
    private readonly fetcher: Fetch = (input, init) => fetch(input, init),
  ) {}

  async session(): Promise<Session | null> {
    try {
      const s = await this.call<Session>("GET", "/api/v1/session");
      this.csrf = s.csrf;
      return s;
    } catch (e) {
      if (e instanceof OfficeApiError && e.status === 401) return null;
      throw e;
    }
  }

  async login(email: string, password: string): Promise<Session> {
    const s = await this.call<Session>("POST", "/api/v1/login", { email, password });
    this.csrf = s.csrf;
    return s;
  }

  async logout(): Promise<void> {
    await this.call("POST", "/api/v1/logout", {});
    this.csrf = null;
  }

  get<T>(path: string): Promise<T> {
    return this.call<T>("GET", path);
  }

  post<T>(path: string, body: unknown = {}): Promise<T> {
    return this.call<T>("POST", path, body);
  }

  private async call<T>(method: "GET" | "POST", path: string, body?: unknown): Promise<T> {
    const headers: Record<string, string> = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (method !== "GET" && this.csrf) headers["X-CSRF-Token"] = this.csrf;
    let response: Response;
    try {
      response = await this.fetcher(this.base + path, { method, headers, credentials: "same-origin", body: body === undefined ? undefined : JSON.stringify(body) });
    } catch {
      throw new OfficeApiError(0, "unreachable", "The back office cannot be reached. Check the connection and try again.");
    }
    const text = await response.text();
    let parsed: unknown = null;
    if (text !== "") {
      try {
        parsed = JSON.parse(text);
      } catch {
        throw new OfficeApiError(response.status, "bad_answer", `The back office answered with something unexpected (status ${response.status}).`);
      }
    }
    if (!response.ok) {
      const p = (parsed ?? {}) as { error?: unknown; message?: unknown };
      throw new OfficeApiError(response.status, typeof p.error === "string" ? p.error : "error", typeof p.message === "string" ? p.message : `The back office answered with status ${response.status}.`, parsed);
    }
    return parsed as T;
  }
}

// "?a=1&b=x" from the members that have a value.
export function query(params: Record<string, string | number | null | undefined>): string {
  const entries = Object.entries(params).filter((e): e is [string, string | number] => e[1] !== null && e[1] !== undefined && e[1] !== "");
  return entries.length ? `?${new URLSearchParams(entries.map(([k, v]) => [k, String(v)])).toString()}` : "";
}
