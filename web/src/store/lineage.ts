// The store's lineage: which device created this database, and how many
// times the browser has seen its database replaced. Kept in `meta` under
// "store.birth" and mirrored in local storage, so that a database that was
// swapped underneath the interface (restored, copied from another device,
// lost) is noticed: its birth record no longer matches the mirror, and a new
// generation begins.
import { isoTime } from "../lib/time";
import { type Engine, runTransaction } from "./transaction";
import type { Doc, Lineage, MirrorStorage } from "./types";

export const LINEAGE_MIRROR_KEY = "vokarpos_store_lineage";
export const BIRTH_KEY = "store.birth";

export function readMirror(storage: MirrorStorage | null): Lineage | null {
  try {
    const text = storage?.getItem(LINEAGE_MIRROR_KEY);
    if (!text) return null;
    const value = JSON.parse(text) as Partial<Lineage>;
    if (typeof value.id !== "string" || !Number.isSafeInteger(value.generation)) return null;
    return { id: value.id, generation: value.generation! };
  } catch {
    return null;
  }
}

function asLineage(doc: Doc | null): Lineage | null {
  if (!doc || typeof doc.id !== "string" || !Number.isSafeInteger(doc.generation)) return null;
  return { id: doc.id, generation: doc.generation as number };
}

// Keeps the birth record or starts a new generation, then updates the
// mirror. Failures are ignored: the lineage is a diagnosis, not a lock.
export async function ensureLineage(engine: Engine, storage: MirrorStorage | null, deviceId: string): Promise<void> {
  try {
    const mirror = readMirror(storage);
    const birth = await runTransaction(engine, async (tx) => {
      const stored = asLineage(await tx.get("meta", BIRTH_KEY));
      if (stored && (!mirror || mirror.id === stored.id)) return stored;
      const generation = stored
        ? Math.max(stored.generation, mirror?.generation ?? 0) + 1
        : mirror
          ? mirror.generation + 1
          : 0;
      tx.put("meta", { key: BIRTH_KEY, id: deviceId, at: isoTime(), generation });
      return { id: deviceId, generation };
    });
    storage?.setItem(LINEAGE_MIRROR_KEY, JSON.stringify(birth));
  } catch {
    // ignored (see above)
  }
}
