import { describe, expect, it } from "vitest";
import { type RegisterJournal, journalNotices } from "./journal-check";

const till = (fields: Partial<RegisterJournal>): RegisterJournal => ({ registerId: "r1", register: "Till 1", tag: "T1", shop: "Café Léa", entries: 5, lastSeq: 5, ok: true, brokenAt: null, problem: null, ...fields });

describe("the journals on the dashboard", () => {
  it("says each broken journal with its till and first broken entry, or that all are intact", () => {
    const cases: [RegisterJournal[], { broken: boolean; lines: string[] }][] = [
      [[], { broken: false, lines: ["No till has sent its journal yet."] }],
      [[till({}), till({ registerId: "r2", entries: 1 })], { broken: false, lines: ["The journals of 2 tills are intact: 6 entries checked."] }],
      [[till({ entries: 1 })], { broken: false, lines: ["The journals of 1 till are intact: 1 entry checked."] }],
      [
        [till({ ok: false, entries: 1, brokenAt: 2, problem: "changed" }), till({ registerId: "r2" }), till({ registerId: "r3", register: "Till 3", tag: "T3", ok: false, entries: 2, brokenAt: 3, problem: "missing" })],
        {
          broken: true,
          lines: ["Café Léa · Till 1 (T1): the journal is broken at entry 2, which was changed after it was written.", "Café Léa · Till 3 (T3): the journal is broken at entry 3, which is missing."],
        },
      ],
    ];
    for (const [registers, want] of cases) expect(journalNotices(registers)).toEqual(want);
  });
});
