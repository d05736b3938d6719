// The order board page (/board/?token=…[&device=…]): the "cooking" and
// "prepared" tickets of the branch. Without the product's server it reads
// the kitchen hub with the board configuration kept in local storage.
import "./board.css";
import { hasHost, pageHost } from "../host/bridge";
import { BoardFallback } from "../hub/screens/board";
import { BoardView } from "../hub/screens/board-view";
import { handedOff } from "../hub/device/office-handoff";
import { mountPairing } from "../hub/screens/pair-view";
import { secretFromFragment } from "../hub/device/pairing";
import { pageTransport } from "../hub/device/transport";
import { isDeviceId } from "../lib/ids";
import { delay } from "../lib/time";

const EVERY_MS = 2000;

async function start(): Promise<void> {
  if (handedOff()) return;
  const root = document.getElementById("board")!;
  const params = new URLSearchParams(location.search);
  const device = params.get("device");
  const view = new BoardView(root);
  const board = new BoardFallback({
    storage: localStorage,
    token: params.get("token") ?? "",
    deviceId: isDeviceId(device) ? device : "board",
    transport: pageTransport(hasHost() ? pageHost : null, location.protocol),
    host: hasHost() ? pageHost : null,
  });
  document.body.dataset.ready = "true";
  // A board paired on the shop network has no display token from the
  // server: it pairs here, then opens itself with its device id as token.
  const token = params.get("token") ?? "";
  if (!token || secretFromFragment(location.hash)) {
    mountPairing(root, pageTransport(hasHost() ? pageHost : null, location.protocol), "order board");
    if (!token) return;
  }
  for (;;) {
    try {
      view.render(await board.rows());
      view.showStatus("");
    } catch (error) {
      view.showStatus(error instanceof Error ? error.message : String(error));
    }
    await delay(EVERY_MS);
  }
}

void start();
