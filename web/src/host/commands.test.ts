import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { COMMAND_NAMES } from "./commands";

// The host's table: one `{"name", CommandKind::...}` row per command.
function tableNames(): string[] {
  const source = readFileSync(new URL("../../../src/app/command_table.cpp", import.meta.url), "utf8");
  return [...source.matchAll(/\{\s*"([a-z0-9_]+)"\s*,\s*CommandKind::/g)].map((m) => m[1]);
}

describe("command map", () => {
  it("names exactly the commands of the host's command table", () => {
    const table = tableNames();
    expect(table.length).toBeGreaterThan(30);
    expect(new Set(table).size).toBe(table.length);
    expect([...COMMAND_NAMES].sort()).toEqual([...table].sort());
  });
});
