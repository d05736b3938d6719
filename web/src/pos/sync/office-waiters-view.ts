// The waiters' devices the back office added for this branch, in the
// till's settings beside the hub panel: each with the staff member it acts
// for, chosen by a manager (a device nobody is chosen for is held: the hub
// refuses it). DOM only.
import { el, labelled } from "../../lib/dom";
import type { OfficeWaiter } from "./office-waiters";
import type { StaffMember } from "../staff/staff";

export interface OfficeWaitersDeps {
  list: () => Promise<OfficeWaiter[]>;
  staff: () => Promise<StaffMember[]>;
  // Fails with the sentence to show (only a manager assigns).
  assign: (device: string, staffId: string | null) => Promise<void>;
}

export class OfficeWaitersView {
  private readonly note = el("p", { className: "office-waiters-note" });
  private shown = "";

  constructor(
    private readonly root: HTMLElement,
    private readonly deps: OfficeWaitersDeps,
  ) {
    this.note.setAttribute("role", "status");
  }

  // Draws the list again when it changed (`force`: whatever it holds).
  async render(force = false): Promise<void> {
    const [waiters, staff] = await Promise.all([this.deps.list(), this.deps.staff()]);
    const drawn = JSON.stringify([waiters, staff.map((m) => [m.id, m.name])]);
    if (drawn === this.shown && !force) return;
    this.shown = drawn;
    if (waiters.length === 0) {
      this.root.replaceChildren();
      return;
    }
    const rows = waiters.map((w) => {
      const select = el("select", { name: `waiter-${w.device}` }, el("option", { value: "", textContent: "Nobody (held)" }));
      for (const m of staff) select.append(el("option", { value: m.id, textContent: m.name, selected: m.id === w.staff }));
      select.addEventListener("change", () => {
        void this.deps.assign(w.device, select.value === "" ? null : select.value).then(
          () => {
            this.note.textContent = select.value === "" ? `${w.name} is held.` : `${w.name} acts for ${select.selectedOptions[0].textContent}.`;
          },
          (error: unknown) => {
            this.note.textContent = error instanceof Error ? error.message : String(error);
            void this.render(true);
          },
        );
      });
      return el("li", {}, labelled(`${w.name || w.device} acts for `, select));
    });
    this.root.replaceChildren(el("h3", { textContent: "Waiters' devices from the back office" }), el("ul", {}, ...rows), this.note);
  }
}
