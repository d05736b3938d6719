// The command bridge as the pages see it. The host injects `__VOKAR__` into
// every page it shows before the page's own scripts run; a page opened in a
// plain browser has no host, and every call then fails with NO_HOST.

export type Unlisten = () => void;

interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __VOKAR__?: HostBridge;
  }
}

export const NO_HOST = "This page is not running inside VokarStand.";

export function hasHost(): boolean {
  return typeof window !== "undefined" && window.__VOKAR__ !== undefined;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!hasHost()) return Promise.reject(NO_HOST);
  return window.__VOKAR__!.invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  if (!hasHost()) return () => {};
  return window.__VOKAR__!.listen(event, (payload) => handler(payload as T));
}

// A failure value as one line of text: most commands fail with a sentence,
// some with an object.
export function describeFailure(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  try {
    return JSON.stringify(failure);
  } catch {
    return String(failure);
  }
}
