// The kitchen screens and order boards of each branch in the back office:
// listed with their state, added by a manager (who gets the one-time code
// to type on the device, shown this once) and removed (revoked: the device
// is refused its configuration from then on). DOM only.
import { el, labelled } from "../lib/dom";
import type { OfficeApi } from "./api";
import { localTime } from "./format";
import type { StockBranch } from "./stock-view";
import { input, table } from "./widgets";

interface BranchDevice {
  id: string;
  kind: "kitchen" | "board" | "waiter";
  name: string;
  station: string | null;
  pairedAt: string | null;
  lastSeenAt: string | null;
  revokedAt: string | null;
}

const KINDS: Record<BranchDevice["kind"], string> = { kitchen: "Kitchen screen", board: "Order board", waiter: "Waiter's device" };

export class BranchDevicesPage {
  constructor(
    private readonly api: OfficeApi,
    private readonly say: (error: unknown) => void,
    private readonly canManage: boolean,
    private readonly again: () => void,
  ) {}

  async sections(branches: StockBranch[]): Promise<HTMLElement[]> {
    const out: HTMLElement[] = [];
    for (const branch of branches) out.push(await this.section(branch));
    return out;
  }

  private async section(branch: StockBranch): Promise<HTMLElement> {
    const path = `/api/v1/branches/${encodeURIComponent(branch.id)}/devices`;
    const { devices } = await this.api.get<{ devices: BranchDevice[] }>(path);
    const title = `Kitchen screens and boards of ${branch.shopName}, ${branch.name}`;
    const section = el("section", { className: "office-shop" }, el("h2", { textContent: title }));
    const rows = devices.map((d) => {
      const state = d.revokedAt ? `Removed ${localTime(d.revokedAt)}` : d.pairedAt ? `Paired ${localTime(d.pairedAt)}` : "Waiting for its code";
      let action: Node = el("span");
      if (!d.revokedAt && this.canManage) {
        const b = el("button", { type: "button", textContent: "Remove" });
        b.setAttribute("aria-label", `Remove ${d.name}`);
        b.addEventListener("click", () => {
          if (!window.confirm(`Remove ${d.name}? It will no longer get its configuration from the back office.`)) return;
          void this.api.post(`/api/v1/branch-devices/${encodeURIComponent(d.id)}/revoke`).then(this.again, this.say);
        });
        action = b;
      }
      return [KINDS[d.kind], d.name, d.station ?? "", localTime(d.lastSeenAt) || "never", state, action];
    });
    section.append(devices.length ? table(title, ["Kind", "Name", "Station", "Last seen", "State", ""], rows) : el("p", { textContent: "No kitchen screen or board yet." }));
    if (!this.canManage) return section;
    const kind = el("select", { name: "deviceKind" }, el("option", { value: "kitchen", textContent: KINDS.kitchen }), el("option", { value: "board", textContent: KINDS.board }), el("option", { value: "waiter", textContent: KINDS.waiter }));
    const name = input("deviceName", { required: true });
    const station = input("station", { size: 10 });
    const shown = el("p", { className: "office-code-line" });
    shown.setAttribute("role", "status");
    const form = el("form", { className: "office-form inline" }, labelled("Kind", kind), labelled("Name", name), labelled("Station", station), el("button", { type: "submit", textContent: "Add device" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const body: Record<string, string> = { kind: kind.value, name: name.value.trim() };
      if (kind.value === "kitchen" && station.value.trim() !== "") body.station = station.value.trim();
      void this.api.post<{ code: string; expiresAt: string }>(path, body).then((made) => {
        shown.replaceChildren(
          `Open ${location.origin}/devices/pair/ on the device and type `,
          el("strong", { className: "office-code", textContent: made.code }),
          ` (valid until ${localTime(made.expiresAt)}, once).`,
        );
      }, this.say);
    });
    section.append(form, shown);
    return section;
  }
}
