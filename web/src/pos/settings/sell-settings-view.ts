// The settings screen's "Selling" section: the largest discount this till
// gives, and the full-screen (kiosk) mode of the main window. DOM only;
// what is kept is kept by the callbacks.
import { type SellSettings, parseDiscountLimit } from "./sell-settings";
import { el } from "../../lib/dom";

export interface SellSettingsHandlers {
  settings: () => SellSettings;
  save: (settings: SellSettings) => void;
}

// Puts the main window into full screen or out of it. The window keeps it
// across a restart (the host saves the window's state), though the page
// starts outside full screen then: leaving goes in first.
export async function fullScreen(on: boolean): Promise<string | null> {
  try {
    if (on && !document.fullscreenElement) await document.documentElement.requestFullscreen();
    // A window that fills the screen without the page in full screen was
    // restored so.
    const filled = window.innerWidth >= screen.width && window.innerHeight >= screen.height;
    if (!on && (document.fullscreenElement || filled)) {
      if (!document.fullscreenElement) await document.documentElement.requestFullscreen();
      await document.exitFullscreen();
    }
    return null;
  } catch {
    return "This screen cannot be switched to full screen here.";
  }
}

// In kiosk mode the first touch or key after a start fills the screen (a
// page may go full screen only on the user's action).
export function keepKiosk(settings: () => SellSettings): void {
  const go = () => {
    if (settings().kiosk && !document.fullscreenElement) void fullScreen(true);
  };
  document.addEventListener("pointerdown", go, { once: true, capture: true });
  document.addEventListener("keydown", go, { once: true, capture: true });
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
    const kiosk = el("input", { type: "checkbox", id: "kiosk-mode", checked: h.settings().kiosk });
    kiosk.addEventListener("change", () => {
      h.save({ ...h.settings(), kiosk: kiosk.checked });
      void fullScreen(kiosk.checked).then((failure) => {
        status.textContent = failure ?? (kiosk.checked ? "The till fills the screen. Untick the box to leave full screen." : "The till is a window again.");
      });
    });
    const section = el(
      "section",
      {},
      el("h2", { textContent: "Selling" }),
      el("label", { className: "field", htmlFor: "discount-limit" }, el("span", { textContent: "Largest discount in percent" }), limit),
      el("p", { className: "hint", textContent: "A discount above it, on a line or on the whole sale, is refused." }),
      save,
      el("label", { className: "field", htmlFor: "kiosk-mode" }, el("span", { textContent: "Full screen (kiosk mode)" }), kiosk),
      status,
    );
    section.setAttribute("aria-label", "Selling");
    root.replaceChildren(section);
  }
}
