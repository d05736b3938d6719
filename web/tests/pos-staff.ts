// Signing in at the till's PIN pad in the desktop shell tests: the owner's
// form at the first start, the owner's name and PIN after.
import type { Page } from "playwright-core";

type Js = <T = unknown>(code: string, window?: string) => Promise<T>;

// The same steps on a page in chromium.
export function pageJs(page: Page): Js {
  return <T>(code: string) => page.evaluate<T>(`(async () => { ${code} })()`);
}

export const OWNER = { name: "Olga", pin: "246810" };

async function until(js: Js, condition: string, timeoutMs = 20_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await js<boolean>(`return Boolean(${condition});`))) {
    if (Date.now() > end) throw new Error(`not true within ${timeoutMs} ms: ${condition}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const set = (selector: string, value: string) =>
  `{ const i = document.querySelector(${JSON.stringify(selector)}); i.value = ${JSON.stringify(value)}; i.dispatchEvent(new Event("input")); }`;

// Signs `name` in with `pin` (creating the owner at the first start).
export async function signIn(js: Js, name: string, pin: string): Promise<void> {
  await until(js, `document.querySelector(".lock-screen .owner-name, .lock-screen .staff-name")`);
  if (await js<boolean>(`return Boolean(document.querySelector(".lock-screen .owner-name"));`)) {
    const pinSelector = `[aria-label="Owner's PIN"]`;
    const againSelector = `[aria-label="Owner's PIN again"]`;
    await js(`${set(".owner-name", name)} ${set(pinSelector, pin)} ${set(againSelector, pin)}
      [...document.querySelectorAll(".lock-screen button")].find((b) => b.textContent === "Create owner").click(); return null;`);
  } else {
    await js(`[...document.querySelectorAll(".lock-screen .staff-name")].find((b) => b.textContent === ${JSON.stringify(name)}).click(); return null;`);
    await js(`${set(".lock-screen .pin", pin)} [...document.querySelectorAll(".lock-screen .pin-pad button")].find((b) => b.textContent === "OK").click(); return null;`);
  }
  await until(js, `!document.body.dataset.locked && document.querySelector(".signed-in").textContent.startsWith(${JSON.stringify(name)})`);
}

export function signInAsOwner(js: Js): Promise<void> {
  return signIn(js, OWNER.name, OWNER.pin);
}

// Answers the manager's PIN prompt: with a PIN, or by cancelling (null).
export async function answerManagerPin(js: Js, pin: string | null): Promise<void> {
  await until(js, `!document.querySelector(".pin-prompt").hidden`);
  if (pin === null) await js(`[...document.querySelectorAll(".pin-prompt button")].find((b) => b.textContent === "Cancel").click(); return null;`);
  else await js(`${set(".pin-prompt .pin", pin)} [...document.querySelectorAll(".pin-prompt .pin-pad button")].find((b) => b.textContent === "OK").click(); return null;`);
}
