import { describe, expect, it } from "vitest";
import { derivedFloorKeysOf, newFloorKey, ownKeysOf, withOwnKeys } from "./floor-keys";

describe("floor devices' own keys", () => {
  it("reads only well-formed keys from the peers cache, and the overlap as on unless it is false", () => {
    expect(ownKeysOf(null)).toEqual({});
    expect(ownKeysOf({ keys: ["k"] })).toEqual({});
    expect(ownKeysOf({ keys: { w1: "a2V5", "w.2": "a2V5", w3: 7, w4: "" } })).toEqual({ w1: "a2V5" });
    expect([undefined, null, true, "false", 0].map((v) => derivedFloorKeysOf({ derivedFloorKeys: v }))).toEqual([true, true, true, true, true]);
    expect(derivedFloorKeysOf({ derivedFloorKeys: false })).toBe(false);
    expect(derivedFloorKeysOf(null)).toBe(true);
  });

  it("gives each listed peer its key and lists paired devices the server does not know yet without a user", () => {
    const peers = [{ device: "w1", user: 1 }, { device: "w2", user: 2 }, { device: "w3", user: 3, key_b64: "from-server" }];
    expect(withOwnKeys(peers, { w1: "k1", w9: "k9" })).toEqual([
      { device: "w1", user: 1, key_b64: "k1" },
      { device: "w2", user: 2 },
      { device: "w3", user: 3, key_b64: "from-server" },
      { device: "w9", key_b64: "k9" },
    ]);
    expect(peers[0]).toEqual({ device: "w1", user: 1 }); // the cached list is not changed
  });

  it("makes a new random 32-byte key each time", () => {
    const [a, b] = [newFloorKey(), newFloorKey()];
    expect(Buffer.from(a, "base64")).toHaveLength(32);
    expect(a).not.toBe(b);
  });
});
