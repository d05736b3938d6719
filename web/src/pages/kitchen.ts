// The kitchen screen page (/kitchen/?shop=…&branch=…[&station=…][&device=…]):
// a tablet's browser on the shop Wi-Fi (plain http) or a window of the
// desktop host. The hub configuration comes from local storage, where the
// pairing left it.
import "./kitchen.css";
import { hasHost, pageHost } from "../host/bridge";
import { HubClient } from "../hub/device/client";
import { hubConfigKey, readConfig } from "../hub/device/config";
import { HubError } from "../hub/device/envelope";
import { handedOff } from "../hub/device/office-handoff";
import { mountPairing } from "../hub/screens/pair-view";
import { secretFromFragment } from "../hub/device/pairing";
import { stationColumns, type TicketCard } from "../hub/screens/kitchen";
import { KitchenScreen } from "../hub/screens/kitchen-screen";
import { KitchenView } from "../hub/screens/kitchen-view";
import type { BumpAction } from "../hub/device/records";
import { pageTransport } from "../hub/device/transport";
import { isDeviceId } from "../lib/ids";

const DEVICE_KEY = "vokar_kds_device";

function deviceId(params: URLSearchParams): string {
  const given = params.get("device");
  if (isDeviceId(given)) return given;
  const kept = localStorage.getItem(DEVICE_KEY);
  if (isDeviceId(kept)) return kept;
  const made = `kds-${Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
  localStorage.setItem(DEVICE_KEY, made);
  return made;
}

function start(): void {
  if (handedOff()) return;
  const root = document.getElementById("kitchen")!;
  const params = new URLSearchParams(location.search);
  const station = params.get("station");
  const config = readConfig(localStorage, hubConfigKey(params.get("shop") ?? "", params.get("branch")));
  let lastServed: { card: TicketCard } | null = null;
  let screen: KitchenScreen | null = null;

  const draw = (cids: string[]) => {
    if (!screen) return;
    view.render(stationColumns(screen.state.tickets.values(), station), screen.client.hubNow());
    // Tells whoever watches (benchmarks, tests) when the change reached the screen.
    requestAnimationFrame(() =>
      setTimeout(() => window.dispatchEvent(new CustomEvent("vokar:kitchen-painted", { detail: { cids, at: Date.now() } })), 0),
    );
  };
  const bump = (card: TicketCard, action: BumpAction) => {
    if (!screen) return;
    screen.bump(card.cid, card.lineIds, action).then(
      () => {
        if (action === "served") lastServed = { card };
      },
      (error: unknown) => {
        const why = error instanceof HubError && error.code === "bump" ? error.message : "the kitchen hub did not answer";
        view.showMessage(`Ticket ${card.ticketNo} was not moved: ${why}.`);
      },
    );
  };
  const view = new KitchenView(root, {
    bump,
    recallLast: () => {
      if (lastServed) bump(lastServed.card, "recall");
    },
  });
  document.body.dataset.ready = "true";
  const transport = pageTransport(hasHost() ? pageHost : null, location.protocol);
  if (!config || secretFromFragment(location.hash)) {
    if (!config) view.showLink("no_config");
    mountPairing(root, transport, "kitchen screen", (answer) => {
      if (answer.device) localStorage.setItem(DEVICE_KEY, answer.device);
    });
    if (!config) return;
  }
  const client = new HubClient({
    config,
    deviceId: deviceId(params),
    transport,
    host: hasHost() ? pageHost : null,
  });
  screen = new KitchenScreen({ client, onLink: (state) => view.showLink(state, config.tag ?? ""), onChange: draw });
  screen.start();
  draw([]);
  setInterval(() => view.tick(client.hubNow()), 1000);
}

start();
