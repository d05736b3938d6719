// A floor device's relayed call: while the internet is down, a waiter's
// device asks the till that runs the hub to carry out a floor function, in
// the signed-in user's name, through "/v1/rpc". The call keeps one id for
// the user's action, so repeats are answered once by the till.
import { newId } from "../../lib/ids";
import { delay } from "../../lib/time";
import type { HubClient } from "./client";
import { HubError } from "./envelope";
import { floorPassUser } from "./floor-pass";

const SENTENCES: Record<string, string> = {
  no_answer: "Till {{tag}} did not answer over the Wi-Fi. Check the order on the till before trying again.",
  not_paired: "Till {{tag}} does not know this device yet. Use the till, or sign in again here when the internet is back.",
  wrong_user: "Till {{tag}} knows someone else on this device. Use the till, or sign in again here when the internet is back.",
  forbidden: "You do not have permission for this. Ask a manager to do it at the till.",
  busy: "Till {{tag}} is busy. Try again in a moment.",
  till_no_answer: "Till {{tag}} did not answer in time. Check the order on the till before trying again.",
  till_online: "Till {{tag}} is back online. Try again in a moment.",
  not_allowed: "This cannot be done from this device without internet. Do it at the till.",
  bad_request: "Till {{tag}} could not read that request. Try again.",
};

// The sentence a floor device shows for a hub code; any code without one of
// its own gets the no-answer sentence.
export function floorSentence(code: string, tag: string): string {
  const sentence = Object.hasOwn(SENTENCES, code) ? SENTENCES[code] : SENTENCES.no_answer;
  return sentence.replaceAll("{{tag}}", tag);
}

export type FailureKind = "rule" | "offline" | "other";

// A relayed call that did not give a value. `code` is the till's or hub's
// code ("no_answer" when nothing answered); `message` the sentence to show.
export class FloorCallError extends Error {
  readonly code: string;
  readonly kind: FailureKind;
  readonly endpoint: string | null;

  constructor(code: string, message: string, kind: FailureKind = "rule", endpoint: string | null = null) {
    super(message);
    this.name = "FloorCallError";
    this.code = code;
    this.kind = kind;
    this.endpoint = endpoint;
  }
}

export interface RelayedCallOptions {
  fn: string;
  args?: unknown[];
  // The signed-in user the call is made for.
  actor: number | null;
  // One id per user action; a fresh one when absent.
  callId?: string;
  // The till's tag for the sentences (the configuration's `tag` if absent).
  tag?: string;
  // Waits between retries (tests shorten them).
  retryDelayMs?: number;
}

const TRANSPORT_RETRIES = 2;
const PENDING_REPEATS = 4;

function transportLike(error: unknown): boolean {
  if (!(error instanceof HubError)) return true;
  return ["unreachable", "not_connected", "bad_answer", "stale_answer"].includes(error.code);
}

// Calls `fn` on the till through the hub and gives its value, or fails with
// a FloorCallError whose message is the sentence to show.
export async function relayedCall(client: HubClient, options: RelayedCallOptions): Promise<unknown> {
  const id = options.callId ?? newId();
  const tag = options.tag ?? client.config.tag ?? "";
  const pass = client.config.floor_pass;
  const sendPass = pass && options.actor !== null && floorPassUser(pass) === options.actor ? pass : undefined;
  const noAnswer = (code = "no_answer") => new FloorCallError(code, floorSentence("no_answer", tag));
  let retries = 0;
  let pendings = 0;
  for (;;) {
    let reply;
    try {
      if (!client.base && !(await client.connect())) throw new HubError("not_connected", "Not connected to the hub.");
      reply = await client.rpc({ id, fn: options.fn, args: options.args ?? [], actor: options.actor, pass: sendPass });
    } catch (error) {
      if (!transportLike(error)) throw noAnswer((error as HubError).code);
      client.forget();
      if (retries >= TRANSPORT_RETRIES) throw noAnswer();
      retries++;
      await delay(options.retryDelayMs ?? 800);
      continue;
    }
    if (reply.pending === true) {
      if (pendings >= PENDING_REPEATS) throw new FloorCallError("till_no_answer", floorSentence("till_no_answer", tag));
      pendings++;
      continue;
    }
    if (reply.ok === true) return reply.value ?? null;
    const code = typeof reply.error === "string" && reply.error !== "" ? reply.error : "failed";
    const message = typeof reply.message === "string" && reply.message !== "" && reply.message !== code ? reply.message : null;
    const kind: FailureKind = reply.kind === "offline" || reply.kind === "other" ? reply.kind : "rule";
    const endpoint = typeof reply.endpoint === "string" ? reply.endpoint : null;
    throw new FloorCallError(code, message ?? floorSentence(code, tag), kind, endpoint);
  }
}
