// What the dashboard says of the tills' fiscal journals, from the back
// office's check of each register's chain. No DOM.
export interface RegisterJournal {
  registerId: string;
  register: string;
  tag: string;
  shop: string;
  entries: number;
  lastSeq: number;
  ok: boolean;
  brokenAt: number | null;
  problem: "missing" | "changed" | null;
}

// One sentence per broken journal, or one for all when none is.
export function journalNotices(registers: readonly RegisterJournal[]): { broken: boolean; lines: string[] } {
  const broken = registers.filter((r) => !r.ok);
  if (broken.length === 0) {
    const entries = registers.reduce((n, r) => n + r.entries, 0);
    return { broken: false, lines: registers.length === 0 ? ["No till has sent its journal yet."] : [`The journals of ${registers.length} ${registers.length === 1 ? "till are" : "tills are"} intact: ${entries} ${entries === 1 ? "entry" : "entries"} checked.`] };
  }
  return {
    broken: true,
    lines: broken.map((r) => `${r.shop} · ${r.register} (${r.tag}): the journal is broken at entry ${r.brokenAt ?? "?"}, which ${r.problem === "missing" ? "is missing" : "was changed after it was written"}.`),
  };
}
