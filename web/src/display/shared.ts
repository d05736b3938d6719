// The places the till's windows and the customer display share: the stored
// snapshot and the display's presence time in local storage, and a
// broadcast channel for live delivery. Both windows are of one origin.
import { newId } from "../lib/ids";

export const SNAPSHOT_KEY = "vs_cfd_snapshot";
export const PRESENCE_KEY = "vs_cfd_presence";
export const CHANNEL_NAME = "vokar.cfd";
export const HELLO_TYPE = "vokar.cfd.hello";
// A display counts as present while its presence time is this fresh.
export const PRESENCE_MS = 10_000;

export interface KeyValue {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface FeedChannel {
  post(message: unknown): void;
  listen(handler: (message: unknown) => void): () => void;
  close(): void;
}

export interface Timers {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

// The page's local storage; writes that fail (storage full, private mode)
// are dropped: the channel still delivers.
export function pageStorage(): KeyValue | null {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return null;
    return {
      getItem: (key) => {
        try {
          return storage.getItem(key);
        } catch {
          return null;
        }
      },
      setItem: (key, value) => {
        try {
          storage.setItem(key, value);
        } catch {
          // nothing to do: the channel carries the snapshot
        }
      },
    };
  } catch {
    return null;
  }
}

// The "vokar.cfd" broadcast channel, or null where the engine has none.
export function pageChannel(): FeedChannel | null {
  if (typeof BroadcastChannel !== "function") return null;
  const channel = new BroadcastChannel(CHANNEL_NAME);
  return {
    post: (message) => {
      try {
        channel.postMessage(message);
      } catch {
        // a closed channel
      }
    },
    listen: (handler) => {
      const listener = (event: MessageEvent) => handler(event.data);
      channel.addEventListener("message", listener);
      return () => channel.removeEventListener("message", listener);
    },
    close: () => channel.close(),
  };
}

// The id of this window: a random UUID, or "w-" + random text + "-" + time
// where no random source exists.
export function windowId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.getRandomValues === "function") return newId();
  return `w-${Math.random().toString(36).slice(2)}-${Date.now()}`;
}

export function isHello(message: unknown): boolean {
  return message !== null && typeof message === "object" && (message as { type?: unknown }).type === HELLO_TYPE;
}

// Whether a customer display is showing: its presence time is fresh.
export function displayPresent(storage: KeyValue | null, now: number): boolean {
  const at = Number(storage?.getItem(PRESENCE_KEY) ?? NaN);
  return Number.isFinite(at) && now - at <= PRESENCE_MS && now - at >= -PRESENCE_MS;
}
