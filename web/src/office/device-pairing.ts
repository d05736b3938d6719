// A kitchen screen, order board or waiter's device paired through the back office, on the
// back office's own page: the one-time code a manager got is exchanged for
// the device's credential (kept in this page's local storage), and the
// credential for the device's hub configuration, fetched again whenever
// the page opens (a device removed in the back office is refused it).
import { handOffAddress } from "../hub/device/office-handoff";
import { readAnswer } from "../hub/device/pairing";

export const CREDENTIAL_KEY = "vokar_office_device";

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

export type Fetched = { ok: true; address: string } | { ok: false; code: string; message: string };

const UNREACHABLE = "The back office cannot be reached. Check the connection and try again.";
const NO_HUB_PAGE = "The till's kitchen hub did not say where its device pages are. Start the kitchen hub on the till, then try again.";

async function call(fetcher: Fetch, path: string, init: RequestInit): Promise<{ status: number; body: Record<string, unknown> }> {
  let response: Response;
  try {
    response = await fetcher(path, { ...init, credentials: "omit", headers: { Accept: "application/json", ...(init.headers as Record<string, string>) } });
  } catch {
    return { status: 0, body: { error: "unreachable", message: UNREACHABLE } };
  }
  try {
    const body = (await response.json()) as unknown;
    return { status: response.status, body: body !== null && typeof body === "object" ? (body as Record<string, unknown>) : {} };
  } catch {
    return { status: response.status, body: { error: "bad_answer", message: `The back office answered with something unexpected (status ${response.status}).` } };
  }
}

function refusal(body: Record<string, unknown>): Fetched {
  return {
    ok: false,
    code: typeof body.error === "string" ? body.error : "error",
    message: typeof body.message === "string" ? body.message : UNREACHABLE,
  };
}

/** Exchanges the code for the device's credential; the credential or the refusal. */
export async function pairWithCode(fetcher: Fetch, code: string): Promise<{ ok: true; credential: string } | Extract<Fetched, { ok: false }>> {
  const answer = await call(fetcher, "/api/v1/device-pair", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ code }) });
  if (answer.status === 200 && typeof answer.body.credential === "string") return { ok: true, credential: answer.body.credential };
  return refusal(answer.body) as Extract<Fetched, { ok: false }>;
}

/** The device's configuration, as the address of the hub's device page that takes it. */
export async function fetchConfiguration(fetcher: Fetch, credential: string): Promise<Fetched> {
  const answer = await call(fetcher, "/api/v1/device-config", { method: "GET", headers: { Authorization: `Bearer ${credential}` } });
  if (answer.status !== 200) return refusal(answer.body);
  let address: string | null;
  try {
    const pagesPort = typeof answer.body.pagesPort === "number" ? answer.body.pagesPort : null;
    // The back office's waiter's device is the hub's floor device.
    const body = answer.body.kind === "waiter" ? { ...answer.body, kind: "floor" } : answer.body;
    address = handOffAddress(readAnswer(body), pagesPort);
  } catch {
    return { ok: false, code: "bad_answer", message: "The back office's answer is not a device configuration." };
  }
  return address ? { ok: true, address } : { ok: false, code: "no_pages", message: NO_HUB_PAGE };
}
