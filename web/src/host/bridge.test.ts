import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HostCommandError, NO_HOST, NoHostError, hostOver, invoke, isCommandError } from "./bridge";
import { NodeHost } from "../../tests/node-host";

// The typed bridge over the real headless host.
describe("bridge over the headless host", () => {
  let raw: NodeHost;
  beforeAll(() => {
    raw = new NodeHost();
  });
  afterAll(async () => {
    expect(await raw.close()).toBe(0);
  });

  it("resolves results and rejects every kind of failure value as a typed error", async () => {
    const host = hostOver(raw);
    expect(await host.invoke("app_window_ready", { background: "#ffffff" })).toBeNull();
    expect((await host.invoke("local_store_info")).journalMode).toBe("wal");

    const cases: [() => Promise<unknown>, string, unknown][] = [
      // A StoreError object.
      [
        () => host.invoke("local_store_query", { sql: "DROP TABLE t", params: [] }),
        "local_store_query",
        { code: "invalid", message: "statement not allowed: DROP TABLE T" },
      ],
      // A SerialError object.
      [
        () => host.invoke("serial_probe", { port: "/dev/vokar-no-such-port", baudRate: 9600 }),
        "serial_probe",
        expect.objectContaining({ Port: expect.any(String) as string }),
      ],
      // A sentence of the command.
      [
        () => host.invoke("print_raw", { target: { kind: "tcp", host: "" }, data_b64: "AA==" }),
        "print_raw",
        "No printer address was given. Enter the printer's IP address in printer settings.",
      ],
      // The bridge's own refusal of a missing argument.
      [
        () => host.invoke("local_store_query", { sql: "SELECT 1" } as never),
        "local_store_query",
        "command local_store_query missing required key params",
      ],
    ];
    for (const [call, command, failure] of cases) {
      const error: unknown = await call().then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(HostCommandError);
      expect(isCommandError(error, command as "print_raw")).toBe(true);
      expect((error as HostCommandError).failure).toEqual(failure);
      expect((error as HostCommandError).message.length).toBeGreaterThan(0);
    }
  });

  it("delivers the host's events to listeners until they unlisten", async () => {
    const host = hostOver(raw);
    const seen: number[] = [];
    const stop = host.listen("lan-hub:changed", (seq) => seen.push(seq));
    const key = Buffer.alloc(32, 7).toString("base64");
    await host.invoke("lan_hub_start", { key_b64: key, shop: "s1", branch: "b1", hub_id: "till-1", port: 0 });
    try {
      const event = { type: "fire" as const, cid: "o-1", ticket_no: "1", items: [{ id: "l1", name: "Soup", qty: "2" }] };
      const published = await host.invoke("lan_hub_publish", { event });
      await expect.poll(() => seen).toEqual([published.seq]);
      stop();
      await host.invoke("lan_hub_publish", { event });
      await new Promise((r) => setTimeout(r, 50));
      expect(seen).toEqual([published.seq]);
    } finally {
      await host.invoke("lan_hub_stop");
    }
  });

  it("fails with NoHostError outside the host", async () => {
    await expect(invoke("host_info")).rejects.toBeInstanceOf(NoHostError);
    await expect(invoke("host_info")).rejects.toThrow(NO_HOST);
  });
});
