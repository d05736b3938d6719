// Telling a barcode scanner from a person at the keyboard. A scanner is a
// keyboard that types a code's digits a few milliseconds apart and ends
// with Enter; a person types far slower. Keys are fed with their time
// (KeyboardEvent.timeStamp); Enter that ends a fast run of at least
// SCAN_MIN_LENGTH digits is a scan. No DOM here.

// Keys of one scan come closer together than this.
export const SCAN_GAP_MS = 50;
// The shortest code taken for a scan (EAN-8 and longer; shorter codes are
// typed into the search field, where Enter looks them up too).
export const SCAN_MIN_LENGTH = 6;
// Longer runs are not a barcode.
export const SCAN_MAX_LENGTH = 64;

export type ScanKey =
  // A digit that begins a new run: whatever it goes into is as it was before it.
  | { kind: "first" }
  // A digit of the run under way.
  | { kind: "more" }
  // Enter ending a run that is a scan: the code.
  | { kind: "scan"; code: string }
  // Any other key, or Enter after typing.
  | { kind: "other" };

export class ScanDetector {
  private code = "";
  private last = -Infinity;

  constructor(
    private readonly gapMs = SCAN_GAP_MS,
    private readonly minLength = SCAN_MIN_LENGTH,
  ) {}

  key(key: string, at: number): ScanKey {
    const fast = at - this.last <= this.gapMs;
    this.last = at;
    if (/^[0-9]$/.test(key)) {
      if (fast && this.code !== "" && this.code.length < SCAN_MAX_LENGTH) {
        this.code += key;
        return { kind: "more" };
      }
      this.code = key;
      return { kind: "first" };
    }
    const code = this.code;
    this.code = "";
    if (key === "Enter" && fast && code.length >= this.minLength) return { kind: "scan", code };
    return { kind: "other" };
  }

  // The run under way, if any (a scan can be ending).
  get pending(): boolean {
    return this.code !== "";
  }
}
