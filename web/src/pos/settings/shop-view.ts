// The shop settings page: the shop's name, address, VAT number, receipt
// header and footer lines, currency and language (what receipts, bills and
// reports carry), prices with or without tax, the till's tag and the tip
// presets. DOM only; what is kept is kept by the callback.
import { isCurrency } from "../../lib/money";
import { parseTipPresets } from "../shared/payment";
import { type ShopSettings, lines, localeOf } from "./shop-settings";
import { el } from "../../lib/dom";

function field(label: string, input: HTMLElement): HTMLLabelElement {
  return el("label", { className: "field" }, el("span", { textContent: label }), input);
}

export interface ShopViewDeps {
  shop: () => ShopSettings;
  save: (shop: ShopSettings) => void;
  // Where the sentence of what happened goes.
  say: (sentence: string) => void;
}

// The section of the settings screen.
export function shopSection(deps: ShopViewDeps): HTMLElement {
  const shop = deps.shop();
  const name = el("input", { value: shop.name, maxLength: 80, id: "shop-name" });
  const address = el("textarea", { value: shop.address, rows: 3, maxLength: 480, id: "shop-address" });
  const vat = el("input", { value: shop.vatNumber, maxLength: 40, id: "shop-vat" });
  const header = el("textarea", { value: shop.receiptHeader, rows: 2, maxLength: 480, id: "shop-header" });
  const footer = el("textarea", { value: shop.receiptFooter, rows: 2, maxLength: 480, id: "shop-footer" });
  const currency = el("input", { value: shop.currency, maxLength: 3, placeholder: "EUR", id: "shop-currency", autocomplete: "off" });
  const locale = el("input", { value: shop.locale, maxLength: 35, placeholder: navigator.language, id: "shop-locale", autocomplete: "off" });
  const inclusive = el("input", { type: "checkbox", checked: shop.taxInclusive });
  const tag = el("input", { value: shop.tillTag, maxLength: 8 });
  const tips = el("input", { value: shop.tipPresets.join(", "), maxLength: 40, placeholder: "5, 10, 15", inputMode: "decimal" });
  const save = el("button", { type: "button", textContent: "Save shop settings" });
  save.addEventListener("click", () => {
    const tipPresets = parseTipPresets(tips.value);
    if (tipPresets === null) {
      deps.say("Write up to four tip percentages separated by commas, like 5, 10, 15. Nothing was saved.");
      tips.focus();
      return;
    }
    const code = currency.value.trim().toUpperCase();
    if (code && !isCurrency(code)) {
      deps.say(`${code} is not a currency code the till knows: write three letters such as EUR, GBP or CHF, or leave it empty. Nothing was saved.`);
      currency.focus();
      return;
    }
    const language = localeOf(locale.value);
    if (locale.value.trim() && !language) {
      deps.say("Write the shop's language as a code such as fr-FR, de-CH or en-GB, or leave it empty. Nothing was saved.");
      locale.focus();
      return;
    }
    deps.save({
      ...deps.shop(),
      name: name.value.trim() || "VokarStand",
      address: lines(address.value),
      vatNumber: vat.value.trim(),
      receiptHeader: lines(header.value),
      receiptFooter: lines(footer.value) || "Thank you for your visit!",
      currency: code,
      locale: language,
      taxInclusive: inclusive.checked,
      tillTag: /^[A-Za-z0-9-]{1,8}$/.test(tag.value.trim()) ? tag.value.trim() : "T1",
      tipPresets,
    });
    deps.say("The shop settings were saved.");
  });
  const section = el(
    "section",
    { className: "shop-settings" },
    el("h2", { textContent: "Shop" }),
    field("Shop name", name),
    field("Address", address),
    field("VAT number", vat),
    field("Receipt header lines", header),
    field("Receipt footer lines", footer),
    field("Currency (ISO code)", currency),
    field("Shop language (like fr-FR)", locale),
    field("Prices include tax", inclusive),
    field("Till tag on receipts", tag),
    field("Tip presets in percent", tips),
    save,
  );
  section.setAttribute("aria-label", "Shop");
  return section;
}
