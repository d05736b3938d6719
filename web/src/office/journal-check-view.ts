// The dashboard's box of the tills' fiscal journals: intact, or each break
// with its till and first broken entry (an alert). Managers and owners
// only; DOM only.
import { el } from "../lib/dom";
import type { OfficeApi } from "./api";
import { type RegisterJournal, journalNotices } from "./journal-check";

export async function journalCheckBox(api: OfficeApi): Promise<HTMLElement> {
  const { registers } = await api.get<{ registers: RegisterJournal[] }>("/api/v1/journal/check");
  const notice = journalNotices(registers);
  const box = el("section", { className: notice.broken ? "office-journal broken" : "office-journal" }, el("h2", { textContent: "Tills' journals" }), ...notice.lines.map((line) => el("p", { textContent: line })));
  if (notice.broken) box.setAttribute("role", "alert");
  return box;
}
