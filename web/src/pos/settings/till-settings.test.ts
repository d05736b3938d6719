import { describe, expect, it } from "vitest";
import { parseTillSettings, registrationUrl } from "./till-settings";

describe("till settings", () => {
  it("reads what is there and makes a device id when none is valid", () => {
    const made = () => "till-new";
    expect(parseTillSettings('{"shopId":"s1","branchId":" b1 ","role":"master","deviceId":"till-7","serverUrl":"https://api.example/"}', made)).toEqual({
      shopId: "s1",
      branchId: "b1",
      role: "master",
      deviceId: "till-7",
      serverUrl: "https://api.example",
    });
    for (const raw of [null, "nonsense", "[]", '{"deviceId":"a.b","shopId":""}']) {
      expect(parseTillSettings(raw, made)).toEqual({ shopId: null, branchId: null, role: null, deviceId: "till-new", serverUrl: null });
    }
    expect(registrationUrl(parseTillSettings('{"serverUrl":"https://api.example"}', made))).toBe("https://api.example/api/lan-hub/register");
  });
});
