// The sync screen: the queued writes with their states, retrying failed
// ones, and exporting the unsent data to a file. DOM only.
import { localDateTime } from "../../lib/local-time";
import { storeSentence } from "../shared/order";
import { type QueueSummary, queueSummary, retryFailed } from "./sync";
import { queueKindName } from "./sync-kinds";
import type { LocalStore } from "../../store";
import { el } from "../../lib/dom";

const STATE: Record<string, string> = { pending: "Waiting to send", in_progress: "Sending", failed: "Failed", done: "Sent" };

export class SyncView {
  private readonly summary: HTMLElement;
  private readonly list: HTMLElement;
  private readonly message: HTMLElement;
  // The back office link's state line (office-view.ts fills it).
  readonly office: HTMLElement;

  constructor(
    root: HTMLElement,
    private readonly store: LocalStore,
    // Writes the unsent data to a file; the sentence to show.
    exportUnsent: () => Promise<string>,
  ) {
    this.summary = el("p", { className: "sync-summary" });
    this.message = el("p", { className: "sync-message" });
    this.message.setAttribute("role", "status");
    this.list = el("ul", { className: "list sync-list" });
    this.list.setAttribute("aria-label", "Queued writes");
    const retry = el("button", { type: "button", textContent: "Retry failed" });
    retry.addEventListener("click", () =>
      void retryFailed(this.store).then(
        (n) => ((this.message.textContent = n === 0 ? "Nothing had failed." : `${n} writes will be sent again.`), void this.refresh()),
        (e: unknown) => (this.message.textContent = storeSentence(e, "The queue could not be changed")),
      ),
    );
    const exp = el("button", { type: "button", textContent: "Export unsent data to a file" });
    exp.addEventListener("click", () => void exportUnsent().then((t) => (this.message.textContent = t)));
    this.office = el("p", { className: "sync-office" });
    root.replaceChildren(el("h2", { textContent: "Sync" }), this.office, this.summary, el("p", {}, retry, exp), this.message, this.list);
  }

  async refresh(): Promise<void> {
    let q: QueueSummary;
    try {
      q = await queueSummary(this.store);
    } catch (e) {
      this.message.textContent = storeSentence(e, "The queue could not be read");
      return;
    }
    this.summary.textContent = `${q.counts.pending} waiting, ${q.counts.in_progress} sending, ${q.counts.failed} failed, ${q.counts.done} sent.`;
    this.list.replaceChildren(
      ...q.entries.map((e) => {
        const li = el("li", {}, el("span", { textContent: `#${e.seq}` }), el("span", { className: "sync-kind", textContent: queueKindName(e.kind) }), el("span", { textContent: localDateTime(e.createdAt) }), el("strong", { textContent: STATE[e.status] ?? e.status }));
        if (e.lastError) li.append(el("span", { textContent: e.lastError }));
        li.dataset.status = e.status;
        return li;
      }),
    );
    if (q.entries.length === 0) this.list.append(el("li", { textContent: "Nothing is queued." }));
  }
}
