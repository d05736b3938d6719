// The command bridge as the interface sees it: `invoke` a command of the
// host's table by name with its arguments, `listen` to the host's events.
//
// Inside the desktop host every page has `window.__VOKAR__`, injected before
// the page's own scripts; it resolves with the command's result or rejects
// with the command's failure value. Here that raw bridge is wrapped so that
// calls are typed by the command map and failures arrive as
// HostCommandError (the failure value in `failure`) or NoHostError (a page
// opened in a plain browser). Tests put the same wrapper over the real
// headless host (node-host.ts).
import type { ArgsOf, CommandName, EventMap, EventName, FailureOf, ResultOf } from "./commands";
import { failureSentence } from "./failure";

export type Unlisten = () => void;

// What the host injects, and what node-host.ts provides in tests.
export interface RawBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __VOKAR__?: RawBridge;
  }
}

// Commands whose arguments are all optional may be called without them.
type ArgsParam<C extends CommandName> = Record<string, never> extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

export interface Host {
  invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>>;
  listen<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Unlisten;
}

export const NO_HOST = "This page is not running inside VokarStand.";

export class NoHostError extends Error {
  constructor() {
    super(NO_HOST);
    this.name = "NoHostError";
  }
}

// A command answered with its failure value.
export class HostCommandError<C extends CommandName = CommandName> extends Error {
  readonly command: C;
  readonly failure: FailureOf<C>;

  constructor(command: C, failure: FailureOf<C>) {
    super(failureSentence(failure));
    this.name = "HostCommandError";
    this.command = command;
    this.failure = failure;
  }
}

export function isCommandError<C extends CommandName>(error: unknown, command: C): error is HostCommandError<C> {
  return error instanceof HostCommandError && error.command === command;
}

// The typed host over a raw bridge; `bridge` is asked on every call, so a
// page keeps working when the bridge appears after the module loaded.
export function hostOver(bridge: RawBridge | (() => RawBridge | undefined)): Host {
  const current = typeof bridge === "function" ? bridge : () => bridge;
  return {
    invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>> {
      const raw = current();
      if (!raw) return Promise.reject(new NoHostError());
      let call: Promise<unknown>;
      try {
        call = raw.invoke(cmd, args[0] ?? {});
      } catch (failure) {
        call = Promise.reject(failure instanceof Error ? failure : new Error(String(failure)));
      }
      return call.then(
        (result) => result as ResultOf<C>,
        (failure: unknown) => {
          throw new HostCommandError(cmd, failure as FailureOf<C>);
        },
      );
    },
    listen<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Unlisten {
      const raw = current();
      if (!raw) return () => {};
      return raw.listen(event, (payload) => handler(payload as EventMap[E]));
    },
  };
}

function pageBridge(): RawBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VOKAR__;
}

// The host of this page.
export const pageHost: Host = hostOver(pageBridge);

export function hasHost(): boolean {
  return pageBridge() !== undefined;
}

export const invoke: Host["invoke"] = (cmd, ...args) => pageHost.invoke(cmd, ...args);
export const listen: Host["listen"] = (event, handler) => pageHost.listen(event, handler);
