// The back office's pairing page for a kitchen screen or an order board
// (/devices/pair/): the code a manager got when adding the device, then
// the hub's own device page with the configuration (office-handoff.ts).
import "./office.css";
import { el, labelled } from "../lib/dom";
import { CREDENTIAL_KEY, type Fetch, fetchConfiguration, pairWithCode } from "../office/device-pairing";

const fetcher: Fetch = (input, init) => fetch(input, init);
const root = document.getElementById("device-pair")!;
const input = el("input", { name: "code", autocomplete: "off", spellcheck: false, placeholder: "ABCD-EFGH-JKMN" });
const button = el("button", { type: "submit", textContent: "Pair" });
const message = el("p", { className: "office-notice" });
message.setAttribute("role", "status");
const form = el("form", {}, labelled("Code from the back office ", input), " ", button);
root.append(form, message);
document.body.dataset.ready = "true";

async function open(credential: string): Promise<void> {
  message.textContent = "Fetching this device's configuration…";
  const fetched = await fetchConfiguration(fetcher, credential);
  if (fetched.ok) {
    location.assign(fetched.address);
    return;
  }
  // A device removed in the back office pairs again with a new code.
  if (fetched.code === "device_revoked" || fetched.code === "unauthorized") localStorage.removeItem(CREDENTIAL_KEY);
  message.textContent = fetched.message;
  button.disabled = false;
}

form.addEventListener("submit", (event) => {
  event.preventDefault();
  button.disabled = true;
  message.textContent = "Pairing…";
  void pairWithCode(fetcher, input.value).then((paired) => {
    if (!paired.ok) {
      message.textContent = paired.message;
      button.disabled = false;
      return;
    }
    localStorage.setItem(CREDENTIAL_KEY, paired.credential);
    return open(paired.credential);
  });
});

const kept = localStorage.getItem(CREDENTIAL_KEY);
if (kept) {
  button.disabled = true;
  void open(kept);
}
