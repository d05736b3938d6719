import { describe, expect, it } from "vitest";
import { boardConfigKey, hubConfigKey, readConfig } from "./config";
import { HANDOFF_PREFIX, answerFromFragment, handOffAddress, takeHandOff } from "./office-handoff";
import type { PairAnswer } from "./pairing";
import { memoryStorage } from "../../../tests/memory-storage";

const board: PairAnswer = {
  kind: "board",
  name: "Pass board",
  station: null,
  shop: "s-1",
  branch: "b-1",
  device: "9b2d0c52-3f0e-4d55-9c1e-0d1f6a7b8c9d",
  user: null,
  config: { addresses: ["10.0.0.5", "fe80::1"], port: 47321, hub_device_id: "till-1", branch_hash: "0123456789abcdef", board_key: "a".repeat(43) + "=" },
};

describe("a configuration handed from the back office to the hub's device page", () => {
  it("goes in the fragment of the hub's page for its kind and comes back whole", () => {
    const address = handOffAddress(board, 47322)!;
    const url = new URL(address);
    expect(`${url.origin}${url.pathname}${url.search}`).toBe("http://10.0.0.5:47322/board/?hub=47321");
    expect(answerFromFragment(url.hash)).toEqual(board);
    const kitchen = { ...board, kind: "kitchen" as const, station: "hot", config: { ...board.config, addresses: ["fe80::1"], port: 4000 } };
    expect(handOffAddress(kitchen, 5000)).toMatch(/^http:\/\/\[fe80::1\]:5000\/kitchen\/\?hub=4000#office=/);
    // No address, no device pages, or a kind the back office does not pair: none.
    expect(handOffAddress({ ...board, config: { ...board.config, addresses: [] } }, 47322)).toBeNull();
    expect(handOffAddress(board, null)).toBeNull();
    expect(handOffAddress({ ...board, kind: "till" }, 47322)).toBeNull();
    // A waiter's device opens the hub's waiter page.
    expect(handOffAddress({ ...board, kind: "floor" }, 47322)).toMatch(/^http:\/\/10\.0\.0\.5:47322\/floor\/\?hub=47321#office=/);
  });

  it("is kept where the page looks for it, taken out of the address, and anything else is ignored", () => {
    const storage = memoryStorage();
    const hash = new URL(handOffAddress(board, 47322)!).hash;
    let forgotten = 0;
    const next = takeHandOff(storage, { hash, pathname: "/board/", search: "?hub=47321" }, () => forgotten++, 1000);
    expect(forgotten).toBe(1);
    expect(next).toBe(`/board/?shop=s-1&branch=b-1&token=${board.device}&device=${board.device}&hub=47321`);
    expect(readConfig(storage, boardConfigKey(board.device!))).toMatchObject({ ...board.config, fetchedAt: 1000 });
    const kitchen = { ...board, kind: "kitchen" as const, station: "hot", config: { ...board.config, board_key: undefined, key: "b".repeat(43) + "=" } };
    const kitchenHash = new URL(handOffAddress(kitchen, 47322)!).hash;
    expect(takeHandOff(storage, { hash: kitchenHash, pathname: "/kitchen/", search: "" }, () => {}, 2000)).toBe("/kitchen/?shop=s-1&branch=b-1&station=hot");
    expect(readConfig(storage, hubConfigKey("s-1", "b-1"))?.key).toBe("b".repeat(43) + "=");
    const waiter = { ...board, kind: "floor" as const, config: { ...board.config, board_key: undefined, device_id: board.device!, device_key: "c".repeat(43) + "=", device_user: 41 } };
    const waiterHash = new URL(handOffAddress(waiter, 47322)!).hash;
    expect(takeHandOff(storage, { hash: waiterHash, pathname: "/floor/", search: "?hub=47321" }, () => {}, 2500)).toBe("/floor/?shop=s-1&branch=b-1&hub=47321");
    expect(readConfig(storage, hubConfigKey("s-1", "b-1"))).toMatchObject({ device_id: board.device, device_key: "c".repeat(43) + "=", device_user: 41 });

    for (const other of ["", "#pair=abc", `${HANDOFF_PREFIX}!!!`, `${HANDOFF_PREFIX}${btoa("[1]")}`, `${HANDOFF_PREFIX}${btoa('{"kind":"till"}')}`]) {
      expect(takeHandOff(storage, { hash: other, pathname: "/board/", search: "" }, () => forgotten++, 3000)).toBeNull();
    }
    expect(forgotten).toBe(1);
  });
});
