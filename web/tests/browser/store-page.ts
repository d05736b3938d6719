// The page on which chromium runs the document store tests: the behaviour
// table against IndexedDbLocalStore, and the move of old browser data
// against the desktop store over the page's bridge.
import { IndexedDbLocalStore } from "../../src/store";
import { MOVE_CASES, moveKit } from "./move-cases";
import { MemoryStorage, STORE_CASES } from "./store-cases";

export interface StoreTests {
  runCase(name: string): Promise<unknown>;
  runMoveCase(name: string): Promise<unknown>;
}

declare global {
  interface Window {
    storeTests?: StoreTests;
  }
}

let databases = 0;

window.storeTests = {
  async runCase(name) {
    const found = STORE_CASES.find((c) => c.name === name);
    if (!found) throw new Error(`no store case ${name}`);
    const database = `case-${++databases}`;
    const storage = new MemoryStorage();
    const store = new IndexedDbLocalStore({ name: database, localStorage: storage, deviceId: "till-1" });
    return found.run(store, {
      storage,
      reopen: (options = {}) => new IndexedDbLocalStore({ name: database, localStorage: new MemoryStorage(), ...options }),
    });
  },
  async runMoveCase(name) {
    const found = MOVE_CASES.find((c) => c.name === name);
    if (!found) throw new Error(`no move case ${name}`);
    return found.run(moveKit());
  },
};
