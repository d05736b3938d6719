import { describe, expect, it } from "vitest";
import { SCAN_GAP_MS, ScanDetector, type ScanKey } from "./scan";

// Feeds keys typed `gap` ms apart; the last result.
function feed(keys: string[], gap: number, detector = new ScanDetector()): ScanKey[] {
  return keys.map((k, i) => detector.key(k, 1000 + i * gap));
}

describe("ScanDetector", () => {
  it.each([
    ["a scanner's EAN-13", [..."3760123450012", "Enter"], 8, { kind: "scan", code: "3760123450012" }],
    ["an EAN-8 all in one go", [..."96385074", "Enter"], 0, { kind: "scan", code: "96385074" }],
    ["a person typing a discount", [..."100", "Enter"], 150, { kind: "other" }],
    ["a person typing fast, but a short amount", [..."10", "Enter"], 10, { kind: "other" }],
    ["digits typed slowly", [..."3760123450012", "Enter"], SCAN_GAP_MS + 30, { kind: "other" }],
    ["a run broken by a letter", [..."376012", "a", ..."3450012", "Enter"], 5, { kind: "scan", code: "3450012" }],
    ["a fast run without Enter, then Tab", [..."3760123450012", "Tab"], 5, { kind: "other" }],
  ] as const)("%s", (_, keys, gap, last) => {
    expect(feed([...keys], gap).at(-1)).toEqual(last);
  });

  it("marks where a run begins, so what it typed can be taken back", () => {
    const kinds = feed([..."3761", "Enter"], 100).map((k) => k.kind);
    expect(kinds).toEqual(["first", "first", "first", "first", "other"]);
    expect(feed([..."376123"], 5).map((k) => k.kind)).toEqual(["first", "more", "more", "more", "more", "more"]);
  });

  it("starts again after a pause in the middle of a run", () => {
    const d = new ScanDetector();
    for (const [i, k] of [..."12"].entries()) d.key(k, i * 5);
    const after = [..."3760123450012", "Enter"].map((k, i) => d.key(k, 500 + i * 5));
    expect(after[0]).toEqual({ kind: "first" });
    expect(after.at(-1)).toEqual({ kind: "scan", code: "3760123450012" });
  });
});
