// The catalogue's owner, read from a real store of a headless host.
import { describe, expect, it } from "vitest";
import { tillStores } from "../../../tests/store-host";
import { OWNED_REFUSAL, catalogueOwner, ownerLine } from "./catalogue-owner";
import { applyPull } from "../sync/office-sync";

const store = tillStores();
const page = (products: Record<string, unknown>[], cursor: string) => ({ cursor, more: false, products, categories: [], taxRates: [], modifierGroups: [], stations: [], settings: null, staff: [] });

describe("the catalogue's owner", () => {
  it("is the back office once a catalogue came from it, for an enrolled till", async () => {
    const s = store();
    expect(await catalogueOwner(s, true)).toBeNull();
    // A pull that brought no catalogue leaves the till its own.
    await applyPull(s, page([], "3"), "0", "2027-01-02T09:40:00.000Z");
    expect(await catalogueOwner(s, true)).toBeNull();
    await applyPull(s, page([{ id: "p-1", name: "Tea", price: "2.00" }], "4"), "3", "2027-01-02T09:41:00.000Z");
    // The time shown is that of the last pull, even one without changes.
    await applyPull(s, page([], "4"), "4", "2027-01-02T09:42:00.000Z");
    const owner = await catalogueOwner(s, true);
    expect(owner).toEqual({ pulledAt: "2027-01-02T09:42:00.000Z" });
    expect(ownerLine(owner!, "en-GB", "Europe/Paris")).toBe("catalogue from the back office, updated 10:42");
    // A till that left its back office owns its catalogue again.
    expect(await catalogueOwner(s, false)).toBeNull();
    expect(OWNED_REFUSAL).toMatch(/back office/);
  });
});
