// The waiter's page on the shop Wi-Fi (/floor/?shop=…&branch=…), served by
// the till's hub: pairs the device with the till (the code or the QR code
// shown in the till's hub panel), then says whether the till answers. The
// device acts in its staff member's name through the till's relay with
// the key it was given at pairing.
import "./floor.css";
import { HubClient } from "../hub/device/client";
import { hubConfigKey, readConfig } from "../hub/device/config";
import { handedOff } from "../hub/device/office-handoff";
import { mountPairing } from "../hub/screens/pair-view";
import { secretFromFragment } from "../hub/device/pairing";
import { pageTransport } from "../hub/device/transport";

function start(): void {
  // Paired through the back office: the page opens itself again with it.
  if (handedOff()) return;
  const root = document.getElementById("floor")!;
  const params = new URLSearchParams(location.search);
  const config = readConfig(localStorage, hubConfigKey(params.get("shop") ?? "", params.get("branch")));
  const transport = pageTransport(null, location.protocol);
  const state = document.createElement("p");
  state.className = "floor-state";
  state.setAttribute("role", "status");
  root.replaceChildren(state);
  document.body.dataset.ready = "true";
  if (!config?.device_key || !config.device_id || secretFromFragment(location.hash)) {
    state.textContent = "This device is not paired with a till yet.";
    mountPairing(root, transport, "waiter's device");
    if (!config?.device_key || !config.device_id) return;
  }
  const client = new HubClient({ config, deviceId: config.device_id, transport });
  const tag = config.tag ? ` ${config.tag}` : "";
  state.textContent = `Paired with till${tag}. Looking for it on the Wi-Fi…`;
  void client.connect().then(
    (base) => {
      state.dataset.link = base ? "connected" : "none";
      state.textContent = base ? `Paired with till${tag}; it answers on the Wi-Fi.` : `Paired with till${tag}, which does not answer on the Wi-Fi.`;
    },
    () => {
      state.dataset.link = "none";
      state.textContent = `Paired with till${tag}, which does not answer on the Wi-Fi.`;
    },
  );
}

start();
