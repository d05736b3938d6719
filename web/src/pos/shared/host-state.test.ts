import { describe, expect, it } from "vitest";
import { hostRows } from "./host-state";

const info = {
  product: "VokarStand",
  version: "0.1.0",
  dataDir: "/home/till/.local/share/app.vokarstand.pos",
  platform: "linux",
  osVersion: "6.1",
  arch: "x86_64",
  locale: "de_AT.UTF-8",
  hostname: "till-1",
  updaterEnabled: false,
};

describe("hostRows", () => {
  it("lists the host and the store in order", () => {
    const rows = hostRows({ ok: true, value: info }, { ok: true, value: { path: "/x.sqlite3", open: true } });
    expect(rows.map((r) => r.label)).toEqual(["Product", "Data directory", "System", "Locale", "Record store"]);
    expect(rows[0].value).toBe("VokarStand 0.1.0");
    expect(rows[4].value).toBe("path: /x.sqlite3, open: true");
  });

  it("shows the failure sentence of a command in place of its value", () => {
    const rows = hostRows({ ok: true, value: { ...info, dataDir: null } }, { ok: false, failure: "command local_store_info not found" });
    expect(rows[1].value).toBe("not available");
    expect(rows[4].value).toBe("command local_store_info not found");
    expect(hostRows({ ok: false, failure: NO }, { ok: true, value: null })).toEqual([{ label: "Host", value: NO }]);
  });
});

const NO = "This page is not running inside VokarStand.";
