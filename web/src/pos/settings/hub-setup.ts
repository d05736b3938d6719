// Whether this till runs the kitchen hub of its branch, and for which shop
// and branch: kept in the store (a `meta` document), set in Settings. A till
// that has no such record yet keeps what its local settings say (the older
// "vokar_till" entry), so tills set up that way go on as before. Pure logic
// apart from the two store calls.
import type { LocalStore } from "../../store";

export const HUB_SETUP_KEY = "pos.hubSetup";

export interface HubSetup {
  runsHub: boolean;
  shopId: string;
  branchId: string;
}

// Shop and branch ids: what the hub and its devices name them by.
const ID = /^[A-Za-z0-9_-]{1,64}$/;

export function readHubSetup(doc: Record<string, unknown> | null): HubSetup | null {
  if (!doc || typeof doc.runsHub !== "boolean" || typeof doc.shopId !== "string" || typeof doc.branchId !== "string") return null;
  return { runsHub: doc.runsHub, shopId: doc.shopId, branchId: doc.branchId };
}

// The setup as typed, or the sentence that says what to change.
export function checkHubSetup(runsHub: boolean, shopId: string, branchId: string): HubSetup | string {
  const shop = shopId.trim();
  const branch = branchId.trim();
  if (runsHub && !ID.test(shop)) return "Write the shop's id: letters, digits, - and _, up to 64.";
  if (runsHub && !ID.test(branch)) return "Write the branch's id: letters, digits, - and _, up to 64.";
  return { runsHub, shopId: shop, branchId: branch };
}

export async function loadHubSetup(store: LocalStore): Promise<HubSetup | null> {
  return readHubSetup(await store.get("meta", HUB_SETUP_KEY));
}

export async function saveHubSetup(store: LocalStore, setup: HubSetup): Promise<void> {
  await store.transact((tx) => tx.put("meta", { key: HUB_SETUP_KEY, ...setup }));
}

// The hub's shop, branch and offline role: the stored setup when there is
// one, else the local settings.
export function hubContext(setup: HubSetup | null, local: { shopId: string | null; branchId: string | null; role: string | null }): { shopId: string | null; branchId: string | null; role: string | null } {
  if (!setup) return local;
  return setup.runsHub ? { shopId: setup.shopId, branchId: setup.branchId, role: "hub" } : { shopId: setup.shopId || local.shopId, branchId: setup.branchId || local.branchId, role: "till" };
}
