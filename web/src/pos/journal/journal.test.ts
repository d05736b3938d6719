// The journal's hash over the shared vectors (tests/data/fiscal-chain.json,
// which the back office's own check reads too): the same text, the same
// SHA-256, each entry naming the hash of the one before.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { GENESIS, type JournalEntry, entryHash, hashedText } from "./journal";

const vectors = JSON.parse(readFileSync(new URL("../../../../tests/data/fiscal-chain.json", import.meta.url), "utf8")) as {
  entries: { fields: Omit<JournalEntry, "id" | "hash">; body: string; hash: string }[];
};

describe("the journal's hash chain", () => {
  it("hashes each entry's text as the shared vectors give it, chained from the genesis hash", () => {
    expect(vectors.entries).toHaveLength(5);
    let prev = GENESIS;
    for (const v of vectors.entries) {
      expect(v.fields.prev).toBe(prev);
      expect(hashedText(v.fields)).toBe(v.body);
      expect(entryHash(v.fields)).toBe(v.hash);
      prev = v.hash;
    }
  });
});
