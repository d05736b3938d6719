// How a hub client sends its HTTP requests, chosen once per page: inside
// the desktop host through the host's HTTP client (http_fetch, whose scope
// admits any host on the hub's port); on a page served over plain http with
// the browser's fetch; otherwise not at all.
import type { Host } from "../../host/bridge";
import { HubError } from "./envelope";

export interface TransportRequest {
  method: "GET" | "POST";
  body?: string;
  timeoutMs: number;
  // Extra request headers (the registration with the product's server).
  headers?: Record<string, string>;
}

export interface TransportReply {
  status: number;
  text: string;
}

// Resolves with the status and body of any HTTP answer; rejects only when no
// answer came (refused, timed out, not allowed).
export type Transport = (url: string, request: TransportRequest) => Promise<TransportReply>;

export const NO_NETWORK = "This screen cannot reach the shop network.";

export function hostTransport(host: Host): Transport {
  return async (url, { method, body, timeoutMs, headers }) => {
    const reply = await host.invoke("http_fetch", {
      url,
      method,
      ...(body === undefined ? {} : { body }),
      headers: { ...(body === undefined ? {} : { "content-type": "application/json" }), ...headers },
      timeout_ms: Math.max(1, Math.round(timeoutMs)),
    });
    return { status: reply.status, text: reply.body };
  };
}

// The browser's fetch. The body goes as text/plain, a "simple" request that
// needs no CORS preflight (the hub reads the body whatever its type).
export function fetchTransport(fetchFn: typeof fetch = (input, init) => fetch(input, init)): Transport {
  return async (url, { method, body, timeoutMs, headers }) => {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    try {
      const response = await fetchFn(url, { method, body, headers, signal: abort.signal });
      return { status: response.status, text: await response.text() };
    } finally {
      clearTimeout(timer);
    }
  };
}

export const noTransport: Transport = () => Promise.reject(new HubError("no_transport", NO_NETWORK));

// The transport of this page: the host's when the page runs inside the
// desktop host, fetch on a plain http page, none otherwise.
export function pageTransport(host: Host | null, protocol: string | undefined): Transport {
  if (host) return hostTransport(host);
  if (protocol === "http:") return fetchTransport();
  return noTransport;
}
