// Who works the till: the PIN pad the till opens on (the owner created at
// the first start), switching user in two taps (Switch user, then a name),
// locking after a time without use, the manager's PIN asked for an action
// above the user's role, and the staff list in Settings. DOM only.
import { storeSentence } from "../shared/order";
import { type Action, type Actor, ROLES, type Role, Staff, type StaffMember, StaffRefusal } from "./staff";
import { el } from "../../lib/dom";

function pinInput(label: string): HTMLInputElement {
  const i = el("input", { type: "password", inputMode: "numeric", maxLength: 6, autocomplete: "off", className: "pin" });
  i.setAttribute("aria-label", label);
  return i;
}

function modal(className: string, label: string): HTMLElement {
  const d = el("div", { className, hidden: true });
  d.setAttribute("role", "dialog");
  d.setAttribute("aria-modal", "true");
  d.setAttribute("aria-label", label);
  return d;
}

// Digits to tap, for a touch screen; they type into `input`.
function pinPad(input: HTMLInputElement, enter: () => void): HTMLElement {
  const pad = el("div", { className: "pin-pad" });
  for (const key of ["1", "2", "3", "4", "5", "6", "7", "8", "9", "⌫", "0", "OK"]) {
    const b = el("button", { type: "button", textContent: key });
    if (key === "⌫") b.setAttribute("aria-label", "Delete a digit");
    b.addEventListener("click", () => {
      if (key === "OK") enter();
      else if (key === "⌫") input.value = input.value.slice(0, -1);
      else if (input.value.length < 6) input.value += key;
      input.focus();
    });
    pad.append(b);
  }
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") enter();
  });
  return pad;
}

export const LOCK_MINUTES_KEY = "vokar_lock_minutes";

export function lockMinutes(storage: Pick<Storage, "getItem">): number {
  const n = Number(storage.getItem(LOCK_MINUTES_KEY) ?? "5");
  return Number.isInteger(n) && n >= 0 && n <= 240 ? n : 5;
}

export interface SignInDeps {
  staff: Staff;
  signedIn: (member: StaffMember | null) => void;
  storage: Pick<Storage, "getItem" | "setItem">;
}

export class SignInView {
  user: StaffMember | null = null;
  private readonly screen: HTMLElement;
  private readonly prompt: HTMLElement;
  private readonly badge: HTMLElement;
  private idle: ReturnType<typeof setTimeout> | null = null;

  constructor(
    body: HTMLElement,
    topbar: HTMLElement,
    private readonly deps: SignInDeps,
  ) {
    this.screen = modal("lock-screen", "Sign in");
    this.prompt = modal("pin-prompt", "Manager's PIN");
    this.badge = el("span", { className: "signed-in" });
    const switchUser = el("button", { type: "button", textContent: "Switch user" });
    switchUser.addEventListener("click", () => void this.lock());
    topbar.append(el("span", { className: "user-tools" }, this.badge, switchUser));
    body.append(this.screen, this.prompt);
    for (const kind of ["pointerdown", "keydown"]) document.addEventListener(kind, () => this.touch(), { capture: true });
  }

  // Shows the PIN pad (or, at the first start, the owner's form).
  async lock(): Promise<void> {
    this.user = null;
    this.deps.signedIn(null);
    this.badge.textContent = "";
    // What the screen showed last (the owner's form of the first start, a
    // member's PIN) goes at once, not when the staff list has been read.
    this.screen.replaceChildren(el("p", { textContent: "Reading the staff of this till…" }));
    this.screen.hidden = false;
    document.body.dataset.locked = "true";
    let members: StaffMember[];
    try {
      members = await this.deps.staff.list();
    } catch (error) {
      this.screen.replaceChildren(el("p", { textContent: storeSentence(error, "The staff of this till could not be read") }));
      return;
    }
    if (members.length === 0) this.ownerForm();
    else this.chooser(members);
  }

  private done(member: StaffMember): void {
    this.user = member;
    this.badge.textContent = `${member.name} (${member.role})`;
    this.screen.hidden = true;
    delete document.body.dataset.locked;
    this.deps.signedIn(member);
    this.touch();
  }

  private touch(): void {
    if (this.idle) clearTimeout(this.idle);
    const minutes = lockMinutes(this.deps.storage);
    if (this.user && minutes > 0) this.idle = setTimeout(() => void this.lock(), minutes * 60_000);
  }

  private ownerForm(): void {
    const name = el("input", { className: "owner-name", maxLength: 40 });
    name.setAttribute("aria-label", "Owner's name");
    const pin = pinInput("Owner's PIN");
    const again = pinInput("Owner's PIN again");
    const message = el("p", { className: "notice" });
    message.setAttribute("role", "alert");
    const create = el("button", { type: "button", textContent: "Create owner" });
    create.addEventListener("click", () => {
      if (pin.value !== again.value) {
        message.textContent = "The two PINs differ.";
        return;
      }
      void this.deps.staff.add(name.value, pin.value, "owner", null).then(
        (m) => this.done(m),
        (e: unknown) => (message.textContent = e instanceof StaffRefusal ? e.message : storeSentence(e, "The owner could not be saved")),
      );
    });
    this.screen.replaceChildren(
      el("h2", { textContent: "Welcome" }),
      el("p", { textContent: "Create the owner of this till: a name and a PIN of 4 to 6 digits. The owner adds the rest of the staff in Settings." }),
      el("label", {}, "Name ", name),
      el("label", {}, " PIN ", pin),
      el("label", {}, " Again ", again),
      create,
      message,
    );
    name.focus();
  }

  private chooser(members: StaffMember[]): void {
    const names = el("div", { className: "staff-names" });
    for (const m of members) {
      const b = el("button", { type: "button", textContent: m.name, className: "staff-name" });
      b.addEventListener("click", () => this.pinFor(m, members));
      names.append(b);
    }
    this.screen.replaceChildren(el("h2", { textContent: "Who is at the till?" }), names);
  }

  private pinFor(member: StaffMember, members: StaffMember[]): void {
    const pin = pinInput(`PIN of ${member.name}`);
    const message = el("p", { className: "notice" });
    message.setAttribute("role", "alert");
    const enter = () =>
      void this.deps.staff.signIn(member.id, pin.value).then(
        (m) => this.done(m),
        (e: unknown) => {
          pin.value = "";
          message.textContent = e instanceof StaffRefusal ? e.message : storeSentence(e, "The PIN could not be checked");
        },
      );
    const back = el("button", { type: "button", textContent: "Someone else" });
    back.addEventListener("click", () => this.chooser(members));
    this.screen.replaceChildren(el("h2", { textContent: member.name }), pin, pinPad(pin, enter), message, back);
    pin.focus();
  }

  // Asks for a manager's PIN once; null when the cashier gives up.
  askManagerPin(why: string): Promise<string | null> {
    return new Promise((resolve) => {
      const pin = pinInput("Manager's PIN");
      const finish = (value: string | null) => {
        this.prompt.hidden = true;
        this.prompt.replaceChildren();
        resolve(value);
      };
      const cancel = el("button", { type: "button", textContent: "Cancel" });
      cancel.addEventListener("click", () => finish(null));
      this.prompt.replaceChildren(el("p", { textContent: why }), pin, pinPad(pin, () => finish(pin.value)), cancel);
      this.prompt.hidden = false;
      pin.focus();
    });
  }

  // Lets the signed-in user do `action`, with a manager's PIN when needed.
  authorise(action: Action): Promise<Actor> {
    return this.deps.staff.authorise(this.user, action, (why) => this.askManagerPin(why));
  }
}

export interface StaffListDeps {
  staff: Staff;
  user: () => StaffMember | null;
  storage: Pick<Storage, "getItem" | "setItem">;
}

// The staff section of Settings: who is on it, adding a member (the
// owner), and the minutes without use after which the till locks.
export class StaffListView {
  private readonly list: HTMLElement;
  private readonly message: HTMLElement;

  constructor(
    root: HTMLElement,
    private readonly deps: StaffListDeps,
  ) {
    this.list = el("ul", { className: "list staff-list" });
    this.list.setAttribute("aria-label", "Staff of this till");
    this.message = el("p", { className: "notice" });
    this.message.setAttribute("role", "status");
    const name = el("input", { maxLength: 40 });
    name.setAttribute("aria-label", "New member's name");
    const pin = pinInput("New member's PIN");
    const role = el("select");
    role.setAttribute("aria-label", "New member's role");
    for (const r of ROLES) role.append(el("option", { value: r, textContent: r }));
    const add = el("button", { type: "button", textContent: "Add to the staff" });
    add.addEventListener("click", () =>
      void this.deps.staff.add(name.value, pin.value, role.value as Role, this.deps.user()).then(
        (m) => {
          this.message.textContent = `${m.name} was added as ${m.role}.`;
          name.value = pin.value = "";
          void this.refresh();
        },
        (e: unknown) => (this.message.textContent = e instanceof StaffRefusal ? e.message : storeSentence(e, "The member could not be saved")),
      ),
    );
    const minutes = el("input", { type: "number", min: "0", max: "240", value: String(lockMinutes(deps.storage)) });
    minutes.setAttribute("aria-label", "Lock after minutes without use (0: never)");
    minutes.addEventListener("change", () => {
      const n = Number(minutes.value);
      if (Number.isInteger(n) && n >= 0 && n <= 240) deps.storage.setItem(LOCK_MINUTES_KEY, String(n));
      this.message.textContent = n === 0 ? "The till will not lock by itself." : `The till locks after ${n} minutes without use.`;
    });
    const section = el(
      "section",
      {},
      el("h2", { textContent: "Staff" }),
      this.list,
      el("p", {}, el("label", {}, "Name ", name), el("label", {}, " PIN ", pin), el("label", {}, " Role ", role), add),
      el("p", {}, el("label", {}, "Lock after minutes without use ", minutes)),
      this.message,
    );
    section.setAttribute("aria-label", "Staff");
    root.append(section);
  }

  async refresh(): Promise<void> {
    const members = await this.deps.staff.list();
    this.list.replaceChildren(...members.map((m) => el("li", { textContent: `${m.name} — ${m.role}` })));
  }
}
