// The back office pages: sign in, then the organisation's shops with their
// branches and registers (and a register's one-time enrolment code), the
// enrolled devices (revoke), the orders (search, one order) and the day's
// sales per shop. DOM only; every figure comes from the API.
import { el, labelled } from "../lib/dom";
import { OfficeApi, OfficeApiError, type Session, query } from "./api";
import { tenderName } from "../pos/shared/payment";
import { CataloguePage } from "./catalogue-view";
import { localTime, money, today } from "./format";
import { journalCheckBox } from "./journal-check-view";
import { PurchasesPage } from "./purchases-view";
import { ReportsPage } from "./reports-view";
import { StockPage, type StockBranch } from "./stock-view";
import { BranchDevicesPage } from "./branch-devices-view";
import { TakingsPage } from "./takings-view";
import { input, table } from "./widgets";

interface Shop {
  id: string;
  name: string;
  timezone: string;
  currency: string;
}
interface Branch {
  id: string;
  shopId: string;
  name: string;
}
interface Register {
  id: string;
  branchId: string;
  shopId: string;
  name: string;
  tag: string;
}
interface Device {
  id: string;
  registerId: string;
  name: string;
  enrolledAt: string;
  lastSeenAt: string | null;
  revokedAt: string | null;
}
interface OrderSummary {
  id: string;
  shopId: string;
  registerId: string;
  offlineRef: string;
  receiptNo: number | string;
  createdAt: string;
  total: string;
  taxTotal: string;
  status: string;
}
interface OrderDetail extends OrderSummary {
  subtotal: string;
  discountTotal: string;
  tip: string;
  paidTotal: string;
  change: string;
  cashier: string | null;
  lines: { name: string; quantity: string; unitPrice: string; amount: string; taxRate: string }[];
  payments: { method: string; amount: string }[];
  taxes: { rate: string; base: string; tax: string }[];
  refunds: { id: string; createdAt: string; total: string; reason: string }[];
}

type Page = "shops" | "devices" | "orders" | "sales" | "catalogue" | "stock" | "purchases" | "reports" | "takings";
const PAGES: [Page, string][] = [
  ["shops", "Shops and tills"],
  ["devices", "Devices"],
  ["orders", "Orders"],
  ["sales", "Day's sales"],
  ["catalogue", "Catalogue"],
  ["stock", "Stock"],
  ["purchases", "Purchases"],
  ["reports", "Reports"],
  ["takings", "Shifts and refunds"],
];

export class OfficePages {
  private session: Session | null = null;
  private shops: Shop[] = [];
  private page: Page = "shops";

  constructor(
    private readonly api: OfficeApi,
    private readonly parts: { nav: HTMLElement; who: HTMLElement; title: HTMLElement; notice: HTMLElement; page: HTMLElement },
  ) {}

  async start(): Promise<void> {
    try {
      this.session = await this.api.session();
    } catch (e) {
      this.say(e);
    }
    if (this.session) await this.signedIn();
    else this.showSignIn();
  }

  private say(e: unknown): void {
    this.parts.notice.textContent = e instanceof Error ? e.message : String(e);
  }

  private title(text: string): void {
    this.parts.title.textContent = text;
    document.title = `${text} — VokarStand back office`;
  }

  private showSignIn(): void {
    this.parts.nav.hidden = true;
    this.parts.who.replaceChildren();
    this.title("Sign in");
    const email = input("email", { type: "email", autocomplete: "username", required: true });
    const password = input("password", { type: "password", autocomplete: "current-password", required: true });
    const form = el("form", { className: "office-form" }, labelled("Email", email), labelled("Password", password), el("button", { type: "submit", textContent: "Sign in" }));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      this.parts.notice.textContent = "";
      void this.api.login(email.value.trim(), password.value).then(
        (s) => {
          this.session = s;
          void this.signedIn();
        },
        (err: unknown) => {
          this.say(err);
          password.value = "";
          password.focus();
        },
      );
    });
    this.parts.page.replaceChildren(form);
    email.focus();
  }

  private async signedIn(): Promise<void> {
    const s = this.session!;
    const out = el("button", { type: "button", textContent: "Sign out" });
    out.addEventListener("click", () =>
      void this.api.logout().then(
        () => {
          this.session = null;
          this.parts.notice.textContent = "You are signed out.";
          this.showSignIn();
        },
        (e: unknown) => this.say(e),
      ),
    );
    this.parts.who.replaceChildren(`${s.user.email} (${s.user.role}), ${s.organisation.name} `, out);
    this.parts.nav.hidden = false;
    this.parts.nav.replaceChildren(
      ...PAGES.map(([page, label]) => {
        const b = el("button", { type: "button", textContent: label });
        b.dataset.page = page;
        b.addEventListener("click", () => void this.show(page));
        return b;
      }),
    );
    try {
      this.shops = (await this.api.get<{ shops: Shop[] }>("/api/v1/shops")).shops;
    } catch (e) {
      this.say(e);
    }
    await this.show(this.page);
  }

  // Pages are shown one after another: a page chosen while another is
  // still loading waits for it, and only the page chosen last is drawn
  // (a slow page finishing late never covers the one chosen after it).
  private showing: Promise<void> = Promise.resolve();
  private show(page: Page): Promise<void> {
    this.page = page;
    const run = this.showing.then(() => (this.page === page ? this.render(page) : undefined));
    this.showing = run.catch(() => undefined);
    return run;
  }

  private async render(page: Page): Promise<void> {
    for (const b of this.parts.nav.querySelectorAll<HTMLButtonElement>("button")) b.setAttribute("aria-current", String(b.dataset.page === page));
    this.title(PAGES.find(([p]) => p === page)![1]);
    this.parts.notice.textContent = "";
    try {
      if (page === "shops") await this.showShops();
      if (page === "devices") await this.showDevices();
      if (page === "orders") await this.showOrders();
      if (page === "sales") await this.showSales(today());
      if (page === "catalogue") await new CataloguePage(this.api, this.parts.page, (e) => this.say(e), this.canManage(), this.shops).show();
      if (page === "stock") await this.showStock();
      if (page === "purchases") await this.showPurchases();
      if (page === "reports") await new ReportsPage(this.api, this.parts.page, (e) => this.say(e), this.shops).show();
      if (page === "takings") await new TakingsPage(this.api, this.parts.page, (e) => this.say(e), this.shops).show();
    } catch (e) {
      this.say(e);
      if (e instanceof OfficeApiError && e.status === 401) this.showSignIn();
    }
  }

  private stock: StockPage | null = null;
  private purchases: PurchasesPage | null = null;

  private async branchList(): Promise<StockBranch[]> {
    const branches: StockBranch[] = [];
    for (const shop of this.shops) {
      const list = (await this.api.get<{ branches: Branch[] }>(`/api/v1/shops/${encodeURIComponent(shop.id)}/branches`)).branches;
      branches.push(...list.map((b) => ({ id: b.id, name: b.name, shopName: shop.name })));
    }
    return branches;
  }

  private async showStock(): Promise<void> {
    this.stock ??= new StockPage(this.api, this.parts.page, (e) => this.say(e), this.canManage());
    await this.stock.show(await this.branchList());
  }

  private async showPurchases(): Promise<void> {
    this.purchases ??= new PurchasesPage(this.api, this.parts.page, (e) => this.say(e), this.canManage(), this.shops[0]?.currency ?? "EUR");
    await this.purchases.show(await this.branchList());
  }

  private canManage(): boolean {
    return this.session?.user.role === "owner" || this.session?.user.role === "manager";
  }

  private async showShops(): Promise<void> {
    this.shops = (await this.api.get<{ shops: Shop[] }>("/api/v1/shops")).shops;
    const blocks: Node[] = [];
    if (this.session?.user.role !== "staff") blocks.push(await journalCheckBox(this.api));
    if (this.session?.user.role === "owner") {
      const name = input("shopName", { required: true });
      const currency = input("currency", { value: "EUR", maxLength: 3, size: 4 });
      const zone = input("timezone", { value: Intl.DateTimeFormat().resolvedOptions().timeZone });
      const form = el("form", { className: "office-form inline" }, labelled("New shop", name), labelled("Currency", currency), labelled("Time zone", zone), el("button", { type: "submit", textContent: "Add shop" }));
      form.addEventListener("submit", (e) => {
        e.preventDefault();
        void this.api.post("/api/v1/shops", { name: name.value.trim(), currency: currency.value.trim().toUpperCase(), timezone: zone.value.trim() }).then(
          () => void this.show("shops"),
          (err: unknown) => this.say(err),
        );
      });
      blocks.push(form);
    }
    for (const shop of this.shops) blocks.push(await this.shopBlock(shop));
    if (this.shops.length === 0) blocks.push(el("p", { textContent: "This organisation has no shop yet." }));
    this.parts.page.replaceChildren(...blocks);
  }

  private async shopBlock(shop: Shop): Promise<HTMLElement> {
    const { branches } = await this.api.get<{ branches: Branch[] }>(`/api/v1/shops/${encodeURIComponent(shop.id)}/branches`);
    const section = el("section", { className: "office-shop" }, el("h2", { textContent: `${shop.name} (${shop.currency}, ${shop.timezone})` }));
    for (const branch of branches) {
      const { registers } = await this.api.get<{ registers: Register[] }>(`/api/v1/branches/${encodeURIComponent(branch.id)}/registers`);
      const rows = registers.map((r) => {
        const cell = el("span");
        if (this.canManage()) {
          const b = el("button", { type: "button", textContent: "New enrolment code" });
          b.setAttribute("aria-label", `New enrolment code for ${r.name}`);
          b.addEventListener("click", () =>
            void this.api.post<{ code: string; expiresAt: string }>(`/api/v1/registers/${encodeURIComponent(r.id)}/enrolment-codes`).then(
              (c) => cell.replaceChildren(el("strong", { className: "office-code", textContent: c.code }), ` valid until ${localTime(c.expiresAt)}, once`),
              (err: unknown) => this.say(err),
            ),
          );
          cell.append(b);
        }
        return [r.name, r.tag, cell];
      });
      section.append(el("h3", { textContent: branch.name }), table(`Tills of ${branch.name}`, ["Till", "Tag", "Enrolment"], rows));
      if (this.canManage()) {
        const name = input("registerName", { required: true });
        const tag = input("tag", { required: true, maxLength: 8, size: 6, pattern: "[A-Za-z0-9]{1,8}" });
        const form = el("form", { className: "office-form inline" }, labelled(`New till in ${branch.name}`, name), labelled("Tag", tag), el("button", { type: "submit", textContent: "Add till" }));
        form.addEventListener("submit", (e) => {
          e.preventDefault();
          void this.api.post(`/api/v1/branches/${encodeURIComponent(branch.id)}/registers`, { name: name.value.trim(), tag: tag.value.trim() }).then(
            () => void this.show("shops"),
            (err: unknown) => this.say(err),
          );
        });
        section.append(form);
      }
    }
    if (this.canManage()) {
      const name = input("branchName", { required: true });
      const form = el("form", { className: "office-form inline" }, labelled(`New branch of ${shop.name}`, name), el("button", { type: "submit", textContent: "Add branch" }));
      form.addEventListener("submit", (e) => {
        e.preventDefault();
        void this.api.post(`/api/v1/shops/${encodeURIComponent(shop.id)}/branches`, { name: name.value.trim() }).then(
          () => void this.show("shops"),
          (err: unknown) => this.say(err),
        );
      });
      section.append(form);
    }
    return section;
  }

  private async showDevices(): Promise<void> {
    const { devices } = await this.api.get<{ devices: Device[] }>("/api/v1/devices");
    const rows = devices.map((d) => {
      const state = d.revokedAt ? `Revoked ${localTime(d.revokedAt)}` : "Active";
      let action: Node = el("span", { textContent: "" });
      if (!d.revokedAt && this.canManage()) {
        const b = el("button", { type: "button", textContent: "Revoke" });
        b.setAttribute("aria-label", `Revoke ${d.name}`);
        b.addEventListener("click", () => {
          if (!window.confirm(`Revoke ${d.name}? It will no longer send its sales until it is enrolled again.`)) return;
          void this.api.post(`/api/v1/devices/${encodeURIComponent(d.id)}/revoke`).then(
            () => void this.show("devices"),
            (err: unknown) => this.say(err),
          );
        });
        action = b;
      }
      return [d.name, localTime(d.enrolledAt), localTime(d.lastSeenAt) || "never", state, action];
    });
    this.parts.page.replaceChildren(devices.length ? table("Enrolled devices", ["Device", "Enrolled", "Last seen", "State", ""], rows) : el("p", { textContent: "No device is enrolled yet." }));
    if (!this.canManage()) return;
    const hubDevices = new BranchDevicesPage(this.api, (e) => this.say(e), true, () => void this.show("devices"));
    this.parts.page.append(...(await hubDevices.sections(await this.branchList())));
  }

  private currency(shopId: string): string {
    return this.shops.find((s) => s.id === shopId)?.currency ?? "EUR";
  }

  private async showOrders(): Promise<void> {
    const shop = el("select", { name: "shop" }, el("option", { value: "", textContent: "All shops" }), ...this.shops.map((s) => el("option", { value: s.id, textContent: s.name })));
    const date = input("date", { type: "date" });
    const receipt = input("receipt", { type: "search" });
    const amount = input("amount", { type: "text", inputMode: "decimal", placeholder: "12.50" });
    const results = el("div", { className: "office-results" });
    const detail = el("section", { className: "office-order" });
    detail.setAttribute("aria-label", "Order");
    const form = el("form", { className: "office-form inline", role: "search" }, labelled("Shop", shop), labelled("Day", date), labelled("Receipt", receipt), labelled("Amount", amount), el("button", { type: "submit", textContent: "Search" }));
    const search = async () => {
      const q = query({ shop: shop.value, date: date.value, receipt: receipt.value.trim(), amount: amount.value.trim().replace(",", "."), limit: 100 });
      const { orders } = await this.api.get<{ orders: OrderSummary[] }>(`/api/v1/orders${q}`);
      const rows = orders.map((o) => {
        const open = el("button", { type: "button", textContent: o.offlineRef || String(o.receiptNo) });
        open.setAttribute("aria-label", `Open order ${o.offlineRef || o.receiptNo}`);
        open.addEventListener("click", () => void this.showOrder(o.id, detail).catch((e: unknown) => this.say(e)));
        return [open, localTime(o.createdAt), this.shops.find((s) => s.id === o.shopId)?.name ?? o.shopId, money(o.total, this.currency(o.shopId)), money(o.taxTotal, this.currency(o.shopId)), o.status];
      });
      results.replaceChildren(orders.length ? table(`${orders.length} ${orders.length === 1 ? "order" : "orders"}, newest first`, ["Receipt", "Time", "Shop", "Total", "Tax", "Status"], rows) : el("p", { textContent: "No order matches." }));
    };
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void search().catch((err: unknown) => this.say(err));
    });
    this.parts.page.replaceChildren(form, results, detail);
    await search();
  }

  private async showOrder(id: string, into: HTMLElement): Promise<void> {
    const o = await this.api.get<OrderDetail>(`/api/v1/orders/${encodeURIComponent(id)}`);
    const c = this.currency(o.shopId);
    into.replaceChildren(
      el("h2", { textContent: `Order ${o.offlineRef || o.receiptNo}, ${localTime(o.createdAt)}` }),
      el("p", { textContent: `Total ${money(o.total, c)}, of which tax ${money(o.taxTotal, c)}. Paid ${money(o.paidTotal, c)}, change ${money(o.change, c)}.${o.cashier ? ` Cashier: ${o.cashier}.` : ""}` }),
      table("Lines", ["Item", "Quantity", "Unit price", "Amount", "Tax %"], o.lines.map((l) => [l.name, l.quantity, money(l.unitPrice, c), money(l.amount, c), l.taxRate])),
      table("Payments", ["Tender", "Amount"], o.payments.map((p) => [tenderName(p.method), money(p.amount, c)])),
      table("Tax", ["Rate %", "Net", "Tax"], o.taxes.map((t) => [t.rate, money(t.base, c), money(t.tax, c)])),
      ...(o.refunds.length ? [table("Refunds", ["Time", "Amount", "Reason"], o.refunds.map((r) => [localTime(r.createdAt), money(r.total, c), r.reason]))] : []),
    );
    into.tabIndex = -1;
    into.focus();
  }

  private async showSales(day: string): Promise<void> {
    const date = input("date", { type: "date", value: day });
    const form = el("form", { className: "office-form inline" }, labelled("Day", date), el("button", { type: "submit", textContent: "Show" }));
    const out = el("div");
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.showSales(date.value || today()).catch((err: unknown) => this.say(err));
    });
    const sales = await this.api.get<{ date: string; shops: { shopId: string; name: string; orders: number; total: string; tax: string; refunds: string }[] }>(`/api/v1/sales/day${query({ date: day })}`);
    out.append(
      table(
        `Sales of ${sales.date}`,
        ["Shop", "Orders", "Sales", "Tax", "Refunds"],
        sales.shops.map((s) => [s.name, String(s.orders), money(s.total, this.currency(s.shopId)), money(s.tax, this.currency(s.shopId)), money(s.refunds, this.currency(s.shopId))]),
      ),
    );
    this.parts.page.replaceChildren(form, out);
  }
}
