// The screens of the main window and the ways between them: the buttons of
// the top bar, F1-F6 for the screens and F9 for the pay screen. Settings
// open for a role that may change them, or with a manager's PIN.
import { failureSentence } from "../host/failure";
import type { PayView } from "../pos/pay/pay-view";
import { type Action, type Actor, StaffRefusal } from "../pos/staff/staff";

export const SCREENS = ["sell", "restaurant", "shift", "sync", "settings", "sales"] as const;
export type Screen = (typeof SCREENS)[number];

export function screenRoots(): Record<Screen, HTMLElement> {
  return Object.fromEntries(SCREENS.map((s) => [s, document.getElementById(`screen-${s}`)!])) as Record<Screen, HTMLElement>;
}

// The screen the address names, the sell screen otherwise (never
// settings, which need leave).
export function firstScreen(): Screen {
  const first = location.hash.slice(1) as Screen;
  return SCREENS.includes(first) && first !== "settings" ? first : "sell";
}

export interface NavigationWiring {
  screens: Record<Screen, HTMLElement>;
  pay: () => PayView | null;
  authorise: (action: Action) => Promise<Actor>;
  say: (sentence: string | null) => void;
  // What each screen brings up to date as it is shown.
  shown: (screen: Screen) => void;
}

export interface Navigation {
  show: (screen: Screen) => void;
  go: (screen: Screen) => void;
  // Goes to a field of the settings screen.
  settingsAt: (selector: string) => () => void;
}

export function startNavigation(t: NavigationWiring): Navigation {
  const { screens, pay } = t;
  const navButtons = [...document.querySelectorAll<HTMLButtonElement>("nav.screens button")];
  const show = (screen: Screen) => {
    for (const s of SCREENS) screens[s].hidden = s !== screen;
    for (const b of navButtons) b.setAttribute("aria-current", String(b.dataset.screen === screen));
    document.body.dataset.screen = screen;
    t.shown(screen);
  };
  const go = (screen: Screen) => {
    if (screen !== "settings" || document.body.dataset.screen === "settings") return show(screen);
    void t.authorise("settings.change").then(
      () => show(screen),
      (error: unknown) => t.say(error instanceof StaffRefusal ? error.message : failureSentence(error)),
    );
  };
  for (const b of navButtons) b.addEventListener("click", () => go(b.dataset.screen as Screen));
  document.addEventListener("keydown", (e) => {
    const key = ["F1", "F2", "F3", "F4", "F5", "F6"].indexOf(e.key);
    const paying = pay();
    // The finished sale gives way to the next one, wherever the focus is.
    if (paying?.finishedShown && (key >= 0 || e.key === "Enter" || e.key === "Escape") && !(e.target instanceof HTMLButtonElement && e.key === "Enter")) {
      e.preventDefault();
      paying.close();
      if (key >= 0) show(SCREENS[key]);
      return;
    }
    if (key >= 0 && !paying?.isOpen) {
      e.preventDefault();
      go(SCREENS[key]);
    } else if (e.key === "F9" && document.body.dataset.screen === "sell") {
      e.preventDefault();
      paying?.open();
    }
  });
  const settingsAt = (selector: string) => () => {
    show("settings");
    const target = document.querySelector<HTMLElement>(selector);
    target?.scrollIntoView({ block: "start" });
    (target?.matches("input, button, select") ? target : target?.querySelector<HTMLElement>("input, button, select"))?.focus();
  };
  return { show, go, settingsAt };
}
