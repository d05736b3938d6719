// The customer display page: shows the newest snapshot the till's windows
// publish (local storage and the "vokar.cfd" channel), idle until a sale
// arrives.
import "./customer-display.css";
import { DisplayReceiver } from "../display/receiver";
import { SNAPSHOT_KEY, pageChannel, pageStorage } from "../display/shared";
import { renderDisplay, tickClock } from "../display/view";

const root = document.getElementById("cfd")!;
const receiver = new DisplayReceiver({
  storage: pageStorage(),
  channel: pageChannel(),
  show: (snapshot) => {
    renderDisplay(root, snapshot);
    document.body.dataset.phase = snapshot?.phase ?? "idle";
  },
});
window.addEventListener("storage", (event) => {
  if (event.key === SNAPSHOT_KEY) receiver.storedChanged(event.newValue);
});
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") receiver.visible();
});
window.addEventListener("pagehide", () => receiver.stop());
receiver.start();
setInterval(() => tickClock(root), 10_000);
document.body.dataset.ready = "true";
