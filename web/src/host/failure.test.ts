import { describe, expect, it } from "vitest";
import { HostCommandError } from "./bridge";
import { failedSentence, failureSentence } from "./failure";

describe("a failure as a sentence", () => {
  const cases: [string, unknown, string | undefined, string][] = [
    ["a text as it is", " The printer is out of paper. ", undefined, "The printer is out of paper."],
    ["an error by its message", new Error("Disk full"), undefined, "Disk full"],
    ["a host command's failure by its value", new HostCommandError("print_raw", "Cover open"), "none", "Cover open"],
    ["a record by its message before other texts", { code: "busy", message: "The records are busy" }, undefined, "The records are busy"],
    ["a serial port's failure", { Port: "COM3 is in use" }, undefined, "COM3 is in use"],
    ["a record by its first text", { reason: "no paper" }, undefined, "no paper"],
    ["a record without text as JSON", { code: 5 }, undefined, '{"code":5}'],
    ["what says nothing as `none`", "  ", "The printer did not respond.", "The printer did not respond."],
    ["an error without a message as `none`", new Error(""), "The printer did not respond.", "The printer did not respond."],
    ["an empty text without `none` as it is", "", undefined, ""],
  ];
  it.each(cases)("%s", (_name, failure, none, sentence) => {
    expect(failureSentence(failure, none)).toBe(sentence);
  });
});

describe("a failure of something done as a sentence", () => {
  const words = {
    codeOf: (failure: unknown) => (failure instanceof Error && "code" in failure ? String(failure.code) : null),
    byCode: { full: "the disk is full." },
    asItIs: (failure: unknown) => failure instanceof RangeError,
    otherwise: "Try again.",
  };
  const coded = (code: string) => Object.assign(new Error("raw"), { code });
  const cases: [string, unknown, string][] = [
    ["a known code by its sentence", coded("full"), "The sale could not be saved: the disk is full."],
    ["an unknown code as any other failure", coded("toString"), "The sale could not be saved. Try again."],
    ["a failure without a code", new Error("raw"), "The sale could not be saved. Try again."],
    ["a failure that is its own sentence", new RangeError("Storage is not ready."), "Storage is not ready."],
    ["its own sentence left empty", new RangeError(""), "The sale could not be saved. Try again."],
  ];
  it.each(cases)("%s", (_name, failure, sentence) => {
    expect(failedSentence(failure, "The sale could not be saved", words)).toBe(sentence);
  });
});
