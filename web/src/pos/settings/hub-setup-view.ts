// Settings' kitchen hub switch: "This till runs the kitchen hub", with the
// shop and branch it serves. DOM only.
import { el } from "../../lib/dom";
import { type HubSetup, checkHubSetup } from "./hub-setup";

export interface HubSetupHandlers {
  current(): HubSetup | null;
  // Saves and starts or stops the hub; the sentence to show.
  save(setup: HubSetup): Promise<string>;
}

export function buildHubSetup(root: HTMLElement, handlers: HubSetupHandlers, defaults: { shopId: string | null; branchId: string | null }): void {
  const now = handlers.current();
  const runs = el("input", { type: "checkbox", id: "hub-runs", checked: now?.runsHub ?? false });
  const shop = el("input", { type: "text", id: "hub-shop", autocomplete: "off", value: now?.shopId || defaults.shopId || "", maxLength: 64 });
  const branch = el("input", { type: "text", id: "hub-branch", autocomplete: "off", value: now?.branchId || defaults.branchId || "", maxLength: 64 });
  const message = el("p", { className: "hub-setup-message" });
  message.setAttribute("role", "status");
  const form = el(
    "form",
    { className: "hub-setup" },
    el("label", { className: "check" }, runs, " This till runs the kitchen hub"),
    el("label", {}, "Shop ", shop),
    el("label", {}, "Branch ", branch),
    el("button", { type: "submit", textContent: "Save kitchen hub" }),
  );
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    const checked = checkHubSetup(runs.checked, shop.value, branch.value);
    if (typeof checked === "string") {
      message.textContent = checked;
      return;
    }
    message.textContent = "Saving…";
    void handlers.save(checked).then((sentence) => (message.textContent = sentence));
  });
  root.replaceChildren(el("h3", { textContent: "Kitchen hub of this till" }), form, message);
}
