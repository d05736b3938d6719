import { describe, expect, it } from "vitest";
import { isDeviceId, newId, randomBelow } from "./ids";
import { isoTime, parseIsoTime } from "./time";

describe("ids", () => {
  it("makes distinct version 4 UUIDs", () => {
    const ids = new Set(Array.from({ length: 200 }, newId));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("applies the device-id rule", () => {
    expect(isDeviceId("till-1_A")).toBe(true);
    expect(isDeviceId("x".repeat(64))).toBe(true);
    for (const bad of ["", "x".repeat(65), "till 1", "tïll", "a.b", 7]) expect(isDeviceId(bad)).toBe(false);
  });

  it("draws waits below the bound", () => {
    for (let i = 0; i < 100; i++) expect(randomBelow(4)).toBeLessThan(4);
    expect(randomBelow(0)).toBe(0);
  });
});

describe("time", () => {
  it("writes and reads ISO times with milliseconds", () => {
    expect(isoTime(0)).toBe("1970-01-01T00:00:00.000Z");
    expect(parseIsoTime("2025-03-01T09:30:00.123Z")).toBe(Date.UTC(2025, 2, 1, 9, 30, 0, 123));
    for (const bad of ["2025-03-01", "2025-02-30T00:00:00.000Z", "2025-03-01T09:30:00Z"]) expect(parseIsoTime(bad)).toBeNull();
  });
});
