// The settings screen's "Selling" section: the largest discount this till
// gives. DOM only; what is kept is kept by the callbacks.
import { type SellSettings, parseDiscountLimit } from "./sell-settings";

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

export interface SellSettingsHandlers {
  settings: () => SellSettings;
  save: (settings: SellSettings) => void;
}

export class SellSettingsView {
  constructor(root: HTMLElement, h: SellSettingsHandlers) {
    const status = el("p", { className: "settings-status" });
    status.setAttribute("role", "status");
    const limit = el("input", { id: "discount-limit", value: h.settings().discountLimit, inputMode: "decimal", maxLength: 6 });
    const save = el("button", { type: "button", textContent: "Save selling settings" });
    save.addEventListener("click", () => {
      const discountLimit = parseDiscountLimit(limit.value);
      if (discountLimit === null) {
        status.textContent = "Write the largest discount as a percentage from 0 to 100, like 20. Nothing was saved.";
        limit.focus();
        return;
      }
      h.save({ ...h.settings(), discountLimit });
      status.textContent = `The selling settings were saved: discounts above ${discountLimit}% are refused.`;
    });
    const section = el(
      "section",
      {},
      el("h2", { textContent: "Selling" }),
      el("label", { className: "field", htmlFor: "discount-limit" }, el("span", { textContent: "Largest discount in percent" }), limit),
      el("p", { className: "hint", textContent: "A discount above it, on a line or on the whole sale, is refused." }),
      save,
      status,
    );
    section.setAttribute("aria-label", "Selling");
    root.replaceChildren(section);
  }
}
