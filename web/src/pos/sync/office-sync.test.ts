import { describe, expect, it } from "vitest";
import { fiscalThrough } from "./office-sync";

describe("the fiscal journal's acknowledged point", () => {
  it("moves on over the entries acknowledged without a gap after it, and no further", () => {
    const cases: [number, number[], number][] = [
      [0, [], 0],
      [0, [1, 2, 3], 3],
      [0, [2, 3], 0],
      [4, [5, 7, 6, 9], 7],
      [4, [1, 2, 3], 4],
    ];
    for (const [from, done, through] of cases) expect(fiscalThrough(from, done)).toBe(through);
  });
});
