import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import { checkHubSetup, hubContext, loadHubSetup, saveHubSetup } from "./hub-setup";

const store = tillStores();

describe("the kitchen hub's setup", () => {
  it("is kept in the store, checked as typed, and decides the hub's shop, branch and role", async () => {
    const s = store();
    expect(await loadHubSetup(s)).toBeNull();
    const local = { shopId: "old-shop", branchId: "old-branch", role: "master" };
    // Nothing stored yet: the local settings as before.
    expect(hubContext(null, local)).toEqual(local);
    expect(checkHubSetup(true, " cafe-lea ", "centre")).toEqual({ runsHub: true, shopId: "cafe-lea", branchId: "centre" });
    expect(checkHubSetup(true, "", "centre")).toBe("Write the shop's id: letters, digits, - and _, up to 64.");
    expect(checkHubSetup(true, "cafe", "centre ville")).toBe("Write the branch's id: letters, digits, - and _, up to 64.");
    expect(checkHubSetup(false, "", "")).toEqual({ runsHub: false, shopId: "", branchId: "" });
    await saveHubSetup(s, { runsHub: true, shopId: "cafe-lea", branchId: "centre" });
    const saved = await loadHubSetup(s);
    expect(saved).toEqual({ runsHub: true, shopId: "cafe-lea", branchId: "centre" });
    expect(hubContext(saved, local)).toEqual({ shopId: "cafe-lea", branchId: "centre", role: "hub" });
    // Switched off: this till does not run the hub.
    expect(hubContext({ runsHub: false, shopId: "", branchId: "" }, local)).toEqual({ shopId: "old-shop", branchId: "old-branch", role: "till" });
  });
});
