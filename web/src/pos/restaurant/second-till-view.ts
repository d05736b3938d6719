// Settings, "Second till": pairs this till with the first till of the
// branch (its address and the code its hub panel shows for a second till),
// says what it is paired with, and unpairs it.
import { el, labelled } from "../../lib/dom";
import type { SecondTillPairing } from "./second-till";

export interface SecondTillHandlers {
  current: () => SecondTillPairing | null;
  pair: (address: string, code: string) => Promise<SecondTillPairing>;
  unpair: () => void;
  // Told after every change (the restaurant screen draws again).
  changed?: () => void;
}

export function buildSecondTill(root: HTMLElement, handlers: SecondTillHandlers): void {
  const status = el("p", { className: "second-till-status" });
  status.setAttribute("role", "status");
  const address = el("input", { name: "first-till", placeholder: "192.168.1.20" });
  const code = el("input", { name: "till-code", placeholder: "ABCD-EFGH-JKMN-PQRS", autocomplete: "off" });
  const pairButton = el("button", { type: "submit", textContent: "Pair as second till" });
  const unpairButton = el("button", { type: "button", textContent: "Unpair from the first till" });
  const form = el("form", { className: "second-till-pair" }, labelled("First till's address ", address), " ", labelled("Code ", code), " ", pairButton);
  const draw = () => {
    const pairing = handlers.current();
    form.hidden = pairing !== null;
    unpairButton.hidden = pairing === null;
    if (pairing) {
      const first = pairing.tag ? `till ${pairing.tag}` : "the first till";
      status.textContent = `This till is the second till of ${first} as "${pairing.name}": the restaurant's tables are worked through ${first}; counter sales stay on this till.`;
    } else {
      status.textContent = "This till works its own tables. To work the tables of the branch's first till, show a code for a second till in that till's hub panel and type it here.";
    }
  };
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    pairButton.disabled = true;
    status.textContent = "Pairing with the first till…";
    handlers.pair(address.value, code.value).then(
      () => {
        pairButton.disabled = false;
        code.value = "";
        draw();
        handlers.changed?.();
      },
      (error: unknown) => {
        pairButton.disabled = false;
        status.textContent = error instanceof Error ? error.message : String(error);
      },
    );
  });
  unpairButton.addEventListener("click", () => {
    handlers.unpair();
    draw();
    handlers.changed?.();
  });
  root.replaceChildren(el("h2", { textContent: "Second till" }), status, form, unpairButton);
  draw();
}
