// Who owns the till's catalogue: the back office, once the till (enrolled
// with one) pulled a catalogue from it; the till itself otherwise. While
// the back office owns it, the till refuses its own edits (the product
// editor, a catalogue file) — the next pull would undo them.
import type { LocalStore } from "../../store";
import { PULL_KEY } from "../sync/office-sync";

export interface CatalogueOwner {
  // When the till last pulled from the back office (UTC).
  pulledAt: string;
}

export const OWNED_REFUSAL = "The catalogue of this till comes from the back office: change products there, and this till takes them at its next pull.";

export async function catalogueOwner(store: LocalStore, linked: boolean): Promise<CatalogueOwner | null> {
  if (!linked) return null;
  const doc = await store.get<Record<string, unknown>>("meta", PULL_KEY);
  if (typeof doc?.catalogueAt !== "string" || typeof doc.pulledAt !== "string") return null;
  return { pulledAt: doc.pulledAt };
}

// "catalogue from the back office, updated 10:42", the time local.
export function ownerLine(owner: CatalogueOwner, locale?: string, timeZone?: string): string {
  const time = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", timeZone }).format(new Date(owner.pulledAt));
  return `catalogue from the back office, updated ${time}`;
}
