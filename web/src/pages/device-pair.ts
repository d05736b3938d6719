// The back office's pairing page for a kitchen screen or an order board
// (/devices/pair/): the code a manager got when adding the device, then
// the hub's own device page with the configuration (office-handoff.ts).
import "./office.css";
import { CREDENTIAL_KEY, type Fetch, fetchConfiguration, pairWithCode } from "../office/device-pairing";

const fetcher: Fetch = (input, init) => fetch(input, init);
const root = document.getElementById("device-pair")!;
const form = document.createElement("form");
const label = document.createElement("label");
label.textContent = "Code from the back office ";
const input = document.createElement("input");
input.name = "code";
input.autocomplete = "off";
input.spellcheck = false;
input.placeholder = "ABCD-EFGH-JKMN";
label.append(input);
const button = document.createElement("button");
button.type = "submit";
button.textContent = "Pair";
const message = document.createElement("p");
message.className = "office-notice";
message.setAttribute("role", "status");
form.append(label, " ", button);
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
