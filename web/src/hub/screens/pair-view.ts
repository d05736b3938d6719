// The pairing form of a device page: the code shown on the till, typed in,
// or the QR code's secret taken from the address at once. On success the
// page opens itself again for the shop, branch and station it was paired
// for, without the secret in its address.
import { HubError } from "../device/envelope";
import { pairThisDevice } from "../device/pair-device";
import { type PairAnswer, pairFailure, secretFromFragment } from "../device/pairing";
import type { Transport } from "../device/transport";
import { el, labelled } from "../../lib/dom";

export function pairedAddress(pathname: string, answer: PairAnswer, hubParam: string | null): string {
  const query = new URLSearchParams({ shop: answer.shop, branch: answer.branch });
  if (answer.kind === "board" && answer.device) {
    query.set("token", answer.device);
    query.set("device", answer.device);
  }
  if (answer.station) query.set("station", answer.station);
  if (hubParam) query.set("hub", hubParam);
  return `${pathname}?${query.toString()}`;
}

export function mountPairing(root: HTMLElement, transport: Transport, what: string, onPaired?: (answer: PairAnswer) => void): void {
  const params = new URLSearchParams(location.search);
  const place = { hostname: location.hostname, params };
  const input = el("input", { name: "code", autocomplete: "off", spellcheck: false, placeholder: "ABCD-EFGH-JKMN-PQRS" });
  const button = el("button", { type: "submit", textContent: "Pair" });
  const message = el("p", { className: "pairing-message" });
  message.setAttribute("role", "status");
  const form = el("form", { className: "pairing" }, el("h2", { textContent: `Pair this ${what} with the till` }), labelled("Code shown on the till ", input), " ", button, message);
  root.before(form);

  const run = async (proof: { secret: Uint8Array } | { code: string }) => {
    button.disabled = true;
    message.textContent = "Pairing…";
    try {
      const answer = await pairThisDevice(localStorage, transport, place, proof);
      onPaired?.(answer);
      message.textContent = `Paired as ${answer.name || what}.`;
      location.replace(pairedAddress(location.pathname, answer, params.get("hub")));
    } catch (error) {
      message.textContent = error instanceof HubError ? error.message : pairFailure("unreachable");
      button.disabled = false;
    }
  };
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void run({ code: input.value });
  });
  const secret = secretFromFragment(location.hash);
  if (secret) {
    // The secret leaves the address at once: not kept in history or shown.
    history.replaceState(null, "", `${location.pathname}${location.search}`);
    void run({ secret });
  }
}
