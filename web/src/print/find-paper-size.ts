// "Find my paper size": a test print with one line per thermal paper size,
// each exactly as long as that paper's line. The longest line that still
// prints on one line names the paper in the printer.
import { ByteSink, FEED_CUT, INIT, LF, feedLines } from "./escpos";
import { THERMAL_PAPERS, type ThermalPaper } from "./paper";
import type { PrintJob } from "./print-service";
import { wordWrap } from "./receipt-writer";
import { lineBytes } from "./text";

const NARROWEST = 32;

export const FIND_PAPER_TITLE = "Find my paper size";

// The sizes in column order, lettered from A.
export function paperSizeLetters(): { letter: string; paper: ThermalPaper }[] {
  return [...THERMAL_PAPERS]
    .sort((a, b) => a.columns - b.columns)
    .map((paper, i) => ({ letter: String.fromCharCode(65 + i), paper }));
}

// "A|---…---|32": exactly `columns` characters.
export function rulerLine(letter: string, columns: number): string {
  const tail = `|${columns}`;
  return `${letter}|${"-".repeat(Math.max(0, columns - 2 - tail.length))}${tail}`;
}

// The lines of the test print; the explanations fit the narrowest paper.
export function findPaperSizeLines(): string[] {
  const sizes = paperSizeLetters();
  return [
    ...wordWrap(FIND_PAPER_TITLE, NARROWEST),
    "",
    ...wordWrap("Find the longest line that prints on one line without wrapping.", NARROWEST),
    "",
    ...sizes.map(({ letter, paper }) => rulerLine(letter, paper.columns)),
    "",
    ...sizes.map(({ letter, paper }) => `${letter} = ${paper.code} (${paper.columns} columns)`),
  ];
}

// The test print as a job: text sent as it is (the ruler lines are not cut
// to any paper, so that the printer shows where it wraps).
export function findPaperSizeJob(): PrintJob {
  const sink = new ByteSink().push(INIT);
  const lines = findPaperSizeLines();
  for (const line of lines) sink.push(lineBytes(line), [LF]);
  sink.push(feedLines(4), FEED_CUT);
  return { role: "test", title: FIND_PAPER_TITLE, escpos: sink.bytes(), textFallback: lines.join("\n") };
}
