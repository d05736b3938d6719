// Opening the customer display: through the desktop host (full screen on a
// second monitor when there is one), or as a browser window of the same
// page where the host cannot open it.
import type { Host } from "../host/bridge";
import { failureSentence } from "../host/failure";
import type { OpenResult } from "../host/records";

export const DISPLAY_PATH = "/pos/customer-display";
export const DISPLAY_WINDOW_NAME = "pos-customer-display";
export const DISPLAY_WINDOW_FEATURES = "width=1024,height=768";

export type DisplayOpened =
  | { via: "host"; result: OpenResult }
  | { via: "window"; opened: boolean; hostFailure: string | null };

export interface OpenDisplayDeps {
  // The host bridge; null outside the desktop host.
  host: Host | null;
  // window.open of the page.
  openWindow: (url: string, name: string, features: string) => unknown;
}

export async function openCustomerDisplay(deps: OpenDisplayDeps): Promise<DisplayOpened> {
  let hostFailure: string | null = null;
  if (deps.host) {
    try {
      return { via: "host", result: await deps.host.invoke("open_customer_display") };
    } catch (failure) {
      hostFailure = failureSentence(failure);
    }
  }
  const win = deps.openWindow(DISPLAY_PATH, DISPLAY_WINDOW_NAME, DISPLAY_WINDOW_FEATURES);
  return { via: "window", opened: win !== null && win !== undefined, hostFailure };
}
