// The kitchen hub of the main window: the hub this till runs for its floor
// devices, its panel and setting, the back office's waiters' devices, the
// second till's pairing, and the rounds that go again whenever the hub
// runs. The till is online for its floor devices only while the product's
// server answers (`contact`), not whenever the PC has a network link.
// Whether the hub runs, and for which shop and branch, is set in Settings
// (kept in the store); a till without that setting keeps its local settings.
import { hasHost, listen, pageHost, type Unlisten } from "../host/bridge";
import type { HubStatus } from "../host/records";
import type { Transport } from "../hub/device/transport";
import { STATUS_EVENT, TillHub } from "../hub/till/hub-host";
import { HubPanelView } from "../hub/till/hub-panel-view";
import { registerFloorFunctions } from "../pos/restaurant/floor-functions";
import type { Restaurant } from "../pos/restaurant/restaurant";
import type { RestaurantView } from "../pos/restaurant/restaurant-view";
import { forgetSecondTill, pairAsSecondTill, readSecondTill } from "../pos/restaurant/second-till";
import { buildSecondTill } from "../pos/restaurant/second-till-view";
import { type HubSetup, hubContext, loadHubSetup, saveHubSetup } from "../pos/settings/hub-setup";
import { buildHubSetup } from "../pos/settings/hub-setup-view";
import { SHOP_SETTINGS_KEY, parseShopSettings } from "../pos/settings/shop-settings";
import { TILL_SETTINGS_KEY, type TillSettings } from "../pos/settings/till-settings";
import { storeSentence } from "../pos/shared/order";
import type { Staff, StaffMember } from "../pos/staff/staff";
import type { OfficeHubRegistration } from "../pos/sync/office-hub";
import type { OfficeWaiters } from "../pos/sync/office-waiters";
import { OfficeWaitersView } from "../pos/sync/office-waiters-view";
import type { ServerContact } from "../pos/sync/server-contact";
import type { LocalStore } from "../store";

const STATUS_EVERY_MS = 5000;

export interface HubWiring {
  store: LocalStore;
  settings: TillSettings;
  contact: ServerContact;
  registration: OfficeHubRegistration | null;
  waiters: OfficeWaiters;
  staff: Staff;
  user: () => StaffMember | null;
  restaurant: Restaurant;
  restaurantView: RestaurantView;
  // How this till reaches the first till's hub as a second till.
  floorTransport: Transport;
  unlisten: Unlisten[];
}

// The hub's port from the till settings ("hubPort"; 0: any free port), or
// the standard one.
function hubPort(): number | undefined {
  try {
    const port = (JSON.parse(localStorage.getItem(TILL_SETTINGS_KEY) ?? "{}") as { hubPort?: unknown }).hubPort;
    return typeof port === "number" && Number.isInteger(port) && port >= 0 && port <= 65535 ? port : undefined;
  } catch {
    return undefined;
  }
}

// The hub and the restaurant around it; null without the host or a
// registration to run the hub with (asked for first).
export async function startHub(t: HubWiring): Promise<TillHub | null> {
  const { restaurant, restaurantView } = t;
  await t.registration?.refresh();
  const hub = startHubPanel(document.getElementById("hub-panel")!, document.getElementById("hub-setup")!, t);
  buildSecondTill(document.getElementById("second-till")!, {
    current: () => readSecondTill(localStorage),
    pair: (address, code) => pairAsSecondTill(localStorage, t.floorTransport, address, code),
    unpair: () => forgetSecondTill(localStorage),
    changed: () => void restaurantView.refresh(),
  });
  if (hub) registerFloorFunctions(restaurant, hub.registry);
  // Whenever the hub runs, the rounds that did not reach it go again.
  window.addEventListener(STATUS_EVENT, (event) => {
    if (!(event as CustomEvent<HubStatus | null>).detail?.running) return;
    void restaurant
      .resendKitchen()
      .then((sent) => {
        if (sent > 0 && document.body.dataset.screen === "restaurant") void restaurantView.refresh();
      })
      .catch(() => undefined);
  });
  t.unlisten.push(
    listen("lan-hub:changed", () => {
      // The kitchen's progress reaches the till's records a moment later.
      if (document.body.dataset.screen !== "restaurant") return;
      for (const ms of [700, 2000]) setTimeout(() => void restaurantView.refresh(), ms);
    }),
  );
  return hub;
}

function startHubPanel(root: HTMLElement, setupRoot: HTMLElement, t: HubWiring): TillHub | null {
  const { store, settings, contact, waiters } = t;
  if (!hasHost() || !t.registration) return null;
  let setup: HubSetup | null = null;
  const hub = new TillHub({
    host: pageHost,
    store,
    storage: localStorage,
    context: () => ({
      ...hubContext(setup, settings),
      deviceId: settings.deviceId,
      online: contact.online(),
      link: navigator.onLine,
      acceptsKitchenStatus: true,
      tag: parseShopSettings(localStorage.getItem(SHOP_SETTINGS_KEY)).tillTag,
    }),
    server: t.registration,
    port: hubPort(),
    morePeers: (shopId, branchId) => waiters.peers(shopId, branchId),
  });
  const panel = new HubPanelView(root, {
    start: () => void hub.start(),
    stop: () => void hub.stop(),
    pair: (request) => hub.pairDevice(request),
    paired: () => hub.pairedDevices(),
    unpair: (device) => hub.unpairDevice(device),
  });
  window.addEventListener(STATUS_EVENT, (event) => panel.render((event as CustomEvent<HubStatus | null>).detail, Date.now()));
  panel.render(null, Date.now());
  startWaiters(root, hub, t, () => hubContext(setup, settings));
  void loadHubSetup(store)
    .catch(() => null)
    .then((stored) => {
      setup = stored;
      buildHubSetup(
        setupRoot,
        {
          current: () => setup,
          save: async (next) => {
            try {
              await saveHubSetup(store, next);
            } catch (error) {
              return storeSentence(error, "The kitchen hub's setting could not be saved on this till");
            }
            setup = next;
            await hub.stop();
            if (!next.runsHub) return "This till no longer runs the kitchen hub.";
            const status = await hub.start();
            return status?.running ? `The kitchen hub runs for shop ${next.shopId}, branch ${next.branchId}.` : "The setting is saved, but the kitchen hub did not start: see its state below.";
          },
        },
        settings,
      );
      void hub.start();
    });
  setInterval(() => {
    if (hub.status?.running) void hub.refreshStatus();
  }, STATUS_EVERY_MS);
  return hub;
}

// The back office's waiters' devices, each assigned by a manager here.
function startWaiters(after: HTMLElement, hub: TillHub, t: HubWiring, context: () => { shopId: string | null; branchId: string | null }): void {
  const { waiters } = t;
  const waitersRoot = document.createElement("section");
  waitersRoot.setAttribute("aria-label", "Waiters' devices");
  after.after(waitersRoot);
  const branchOf = () => {
    const c = context();
    return c.shopId && c.branchId ? { shopId: c.shopId, branchId: c.branchId } : null;
  };
  const waitersView = new OfficeWaitersView(waitersRoot, {
    list: async () => {
      const b = branchOf();
      return b ? waiters.list(b.shopId, b.branchId) : [];
    },
    staff: () => t.staff.list(),
    assign: async (device, staffId) => {
      const b = branchOf();
      if (!b) throw new Error("Choose the shop and branch first.");
      await waiters.assign(b.shopId, b.branchId, device, staffId, t.user());
      await hub.peersChanged();
    },
  });
  window.addEventListener(STATUS_EVENT, () => void waitersView.render().catch(() => {}));
}
