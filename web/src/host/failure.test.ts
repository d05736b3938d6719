import { describe, expect, it } from "vitest";
import { HostCommandError } from "./bridge";
import { failureSentence } from "./failure";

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
