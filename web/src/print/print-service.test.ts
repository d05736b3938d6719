// The print service against the real headless host and the project's fake
// printer, over TCP and over a pseudo-terminal.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { hostOver } from "../host/bridge";
import { NodeHost } from "../../tests/node-host";
import { describe as describePrintout, interpret } from "../../tests/escpos-interpreter";
import { FakePrinter } from "../../tests/fake-printer";
import { sampleReceipt } from "../../tests/print-fixtures";
import { findPaperSizeJob, paperSizeLetters } from "./find-paper-size";
import {
  DIALOG_INSTEAD,
  DIRECT_ONLY_IN_APP,
  EMPTY_PRINT_DATA,
  LANGUAGE_NEEDS_DIALOG,
  NOT_IN_TIME,
  PRINT_DATA_TOO_LARGE,
  type PrintDeps,
  type PrintDocument,
  type PrintJob,
  type PrintJobEvent,
  type PrintNotice,
  printJob,
} from "./print-service";
import { type PrinterConfig, copyCount, printerLabel, printerTarget, sendTimeLimitMs } from "./routes";

interface Run {
  event: PrintJobEvent;
  notices: PrintNotice[];
  emitted: PrintJobEvent[];
  dialogs: PrintDocument[];
}

describe("print service", () => {
  let raw: NodeHost;
  let tcp: FakePrinter;
  let pty: FakePrinter;
  const host = () => hostOver(raw);

  beforeAll(async () => {
    raw = new NodeHost();
    [tcp, pty] = await Promise.all([FakePrinter.start(), FakePrinter.start({ serial: true })]);
  });
  afterAll(async () => {
    await Promise.all([tcp.close(), pty.close()]);
    expect(await raw.close()).toBe(0);
  });

  async function run(job: PrintJob, printer: PrinterConfig | "dialog", deps: Partial<PrintDeps> = {}): Promise<Run> {
    const notices: PrintNotice[] = [];
    const emitted: PrintJobEvent[] = [];
    const dialogs: PrintDocument[] = [];
    const event = await printJob(job, {
      host: host(),
      resolve: () => printer,
      notify: (n) => notices.push(n),
      emit: (e) => emitted.push(e),
      dialog: (doc) => {
        dialogs.push(doc);
        return Promise.resolve();
      },
      ...deps,
    });
    return { event, notices, emitted, dialogs };
  }

  const tcpPrinter = (more: Partial<PrinterConfig> = {}): PrinterConfig => ({ route: "desktop-tcp", host: "127.0.0.1", port: tcp.port, ...more });

  it("prints a sample receipt end to end over TCP and over a pseudo-terminal", async () => {
    const bytes = sampleReceipt("80mm").bytes();
    const expected = sampleReceipt("80mm").text().split("\n");
    const printers: [FakePrinter, PrinterConfig][] = [
      [tcp, tcpPrinter()],
      [pty, { route: "desktop-serial", serialPort: pty.serialPort, baud: 115200 }],
    ];
    for (const [fake, printer] of printers) {
      const before = fake.byteCount;
      const closed = fake === tcp ? tcp.closedCount + 1 : 0;
      const { event, notices } = await run({ role: "receipt", escpos: bytes }, printer);
      expect(event).toEqual({ role: "receipt", outcome: "printed", route: printer.route, mode: "escpos", error: null });
      expect(notices).toEqual([]);
      await fake.waitFor(before + bytes.length, closed);
      const got = fake.received().subarray(before);
      expect(Buffer.from(got).equals(Buffer.from(bytes)), printer.route).toBe(true);
      const printout = interpret(got, { columns: 48 });
      expect(printout.errors).toEqual([]);
      expect(printout.text).toEqual(expected.filter((_, i) => i < printout.text.length));
      // Without a character set the plain encoding writes "é" as "e".
      expect(printout.text).toContain("Vokar Cafe");
      expect(printout.items.filter((p) => p.kind === "cut")).toHaveLength(1);
    }
  });

  it("sends the printer's copies times the job's, at most 9, and the drawer pulse when both ask", async () => {
    const bytes = Uint8Array.from([0x1b, 0x40, 0x41, 0x0a]);
    const cases: [number | undefined, number | undefined, number][] = [
      [undefined, undefined, 1],
      [2, 1, 2],
      [3, 3, 9],
      [5, 3, 9],
      [0, 7, 3],
    ];
    for (const [printerCopies, jobCopies, sends] of cases) {
      const closed = tcp.closedCount;
      const before = tcp.byteCount;
      await run({ role: "receipt", escpos: bytes, copies: jobCopies }, tcpPrinter({ copies: printerCopies }));
      await tcp.waitFor(before + sends * bytes.length, closed + sends);
      await new Promise((r) => setTimeout(r, 100));
      expect(tcp.closedCount - closed, `${printerCopies} x ${jobCopies}`).toBe(sends);
      expect(tcp.byteCount - before).toBe(sends * bytes.length);
    }
    for (const [jobAsks, printerAllows, pulse] of [
      [true, true, true],
      [true, false, false],
      [false, true, false],
    ] as const) {
      const before = tcp.byteCount;
      const closed = tcp.closedCount;
      await run({ role: "receipt", escpos: bytes, openDrawer: jobAsks }, tcpPrinter({ openDrawer: printerAllows }));
      await tcp.waitFor(before + bytes.length + (pulse ? 5 : 0), closed + 1);
      const kinds = interpret(tcp.received().subarray(before)).items.map((p) => p.kind);
      expect(kinds.includes("pulse"), `${jobAsks} ${printerAllows}`).toBe(pulse);
    }
  });

  it("turns a failed send into a notice, with the dialog opened or offered", async () => {
    const unreachable: PrinterConfig = { route: "desktop-tcp", host: "127.0.0.1", port: 1 };
    const reason = "Could not reach the printer at 127.0.0.1:1 — check it is on and on the same network.";
    const job: PrintJob = { role: "receipt", escpos: Uint8Array.of(0x41, 0x0a), html: "<p>A</p>" };

    const opened = await run(job, unreachable);
    expect(opened.notices.map((n) => n.text)).toEqual([`127.0.0.1:1: ${reason} The print dialog is open instead.`]);
    expect(opened.dialogs).toEqual([{ html: "<p>A</p>" }]);
    expect(opened.event).toEqual({ role: "receipt", outcome: "dialog", route: "desktop-tcp", mode: "dialog", error: reason });
    expect(opened.emitted).toEqual([opened.event]);

    const offered = await run({ ...job, onDirectFailure: "toast" }, { ...unreachable, name: "Front counter" });
    expect(offered.notices).toHaveLength(1);
    expect(offered.notices[0].text).toBe(`Front counter: ${reason}`);
    expect(offered.notices[0].action?.label).toBe(DIALOG_INSTEAD);
    expect(offered.dialogs).toEqual([]);
    offered.notices[0].action!.run();
    await new Promise((r) => setTimeout(r, 10));
    expect(offered.dialogs).toHaveLength(1);
    expect(offered.event).toMatchObject({ outcome: "failed", mode: "escpos", error: reason });

    // The host's own sentences come through as they are.
    const badSerial = await run({ role: "receipt", escpos: Uint8Array.of(0x41) }, { route: "desktop-serial", serialPort: "/dev/vokar-none" });
    expect(badSerial.notices[0].text).toMatch(/^\/dev\/vokar-none: (Could not open the printer port|The printer port) \/dev\/vokar-none/);
    expect(badSerial.event.outcome).toBe("failed");
  });

  it("checks the payload before calling the host and stops waiting after the time limit", async () => {
    const empty = await run({ role: "receipt", escpos: new Uint8Array(0), textFallback: "x" }, tcpPrinter());
    expect(empty.event).toMatchObject({ outcome: "failed", error: EMPTY_PRINT_DATA });
    const large = await run({ role: "receipt", escpos: new Uint8Array(2_097_153) }, tcpPrinter());
    expect(large.event).toMatchObject({ outcome: "failed", error: PRINT_DATA_TOO_LARGE });
    const noHost = await run({ role: "receipt", escpos: Uint8Array.of(0x41) }, tcpPrinter(), { host: null });
    expect(noHost.event.error).toBe(DIRECT_ONLY_IN_APP);
    expect(noHost.notices[0].text).toBe(`127.0.0.1:${tcp.port}: Direct printing is only available in the VokarStand desktop app.`);

    const stalled = await FakePrinter.start({ stall: true, receiveBuffer: 4096 });
    try {
      const started = Date.now();
      const slow = await run({ role: "receipt", escpos: new Uint8Array(1_000_000).fill(0x41) }, { route: "desktop-tcp", host: "127.0.0.1", port: stalled.port }, { timeLimitMs: () => 500 });
      expect(slow.event.error).toBe(NOT_IN_TIME);
      expect(slow.notices[0].text).toBe(`127.0.0.1:${stalled.port}: it did not respond in time.`);
      expect(Date.now() - started).toBeLessThan(8000);
    } finally {
      await stalled.close();
    }
  });

  it("chooses the bytes: ready ESC/POS, the job's fallback, text, then the dialog", async () => {
    const html = "<html><body><h1>Order 7</h1><p>2 x Soup<br>1 x Bread</p><script>x()</script></body></html>";
    const cases: [string, PrintJob, PrinterConfig, string, string[] | null][] = [
      // No renderer under Node: the text fallback.
      ["text fallback", { role: "receipt", html, textFallback: "Order 7\n2 x Soup" }, tcpPrinter(), "text", ["Order 7", "2 x Soup"]],
      // The job's own bytes come before its text, in the printer's character set.
      [
        "own fallback",
        { role: "receipt", html, textFallback: "plain", fallback: ({ paper, codePage }) => sampleReceipt(paper.code, { codePage }).bytes() },
        tcpPrinter({ paper: "58mm", characterSet: "cp858" }),
        "fallback",
        null,
      ],
      // Text-only paper prints the HTML's text.
      ["html text", { role: "kitchen", html }, tcpPrinter({ paper: "76mm" }), "text", ["Order 7", "2 x Soup", "1 x Bread"]],
      ["html text allowed", { role: "report", html, htmlAsText: true }, tcpPrinter(), "text", ["Order 7", "2 x Soup", "1 x Bread"]],
    ];
    for (const [name, job, printer, mode, lines] of cases) {
      const before = tcp.byteCount;
      const closed = tcp.closedCount;
      const { event } = await run(job, printer);
      expect(event, name).toMatchObject({ outcome: "printed", mode });
      await tcp.waitFor(before + 1, closed + 1);
      const printout = interpret(tcp.received().subarray(before));
      expect(printout.errors, name).toEqual([]);
      if (lines) expect(printout.text, name).toEqual(lines);
      else expect(printout.text).toContain("Vokar Café");
    }

    // Nothing printable directly: the dialog; HTML without text and a report role.
    const dialog = await run({ role: "report", html }, tcpPrinter());
    expect(dialog.event).toMatchObject({ outcome: "dialog", mode: "dialog", error: null });
    const nothing = await run({ role: "report" }, tcpPrinter());
    expect(nothing.event).toMatchObject({ outcome: "failed", error: "There was nothing to print." });
    const routeDialog = await run({ role: "receipt", html, escpos: Uint8Array.of(0x41) }, "dialog");
    expect(routeDialog.event).toMatchObject({ outcome: "dialog", route: "dialog" });

    // A language the printer cannot write: no text fallback, the notice or the dialog.
    const arabic: PrintJob = { role: "receipt", html, textFallback: "...", lang: "ar", onDirectFailure: "toast" };
    const refused = await run(arabic, tcpPrinter());
    expect(refused.notices.map((n) => n.text)).toEqual([LANGUAGE_NEEDS_DIALOG]);
    expect(refused.event).toMatchObject({ outcome: "notice", error: LANGUAGE_NEEDS_DIALOG });
    const viaDialog = await run({ ...arabic, onDirectFailure: "dialog" }, tcpPrinter());
    expect(viaDialog.event.outcome).toBe("dialog");
    const cyrillicBefore = tcp.byteCount;
    const cyrillicClosed = tcp.closedCount;
    const cyrillic = await run({ role: "receipt", textFallback: "Привет", lang: "ru" }, tcpPrinter({ characterSet: "cp866" }));
    expect(cyrillic.event).toMatchObject({ outcome: "printed", mode: "text" });
    // All of it at the printer before the next case counts from there: a
    // late count would let that case's wait end on this job's close.
    await tcp.waitFor(cyrillicBefore + 1, cyrillicClosed + 1);
  });

  it("sends a PDF to a system printer through print_pdf, and its failure to the dialog", async () => {
    const pdf = new TextEncoder().encode("%PDF-1.4\n%%EOF\n");
    const { event, dialogs } = await run({ role: "report", pdf, title: "Z report" }, { route: "desktop-os", name: "Office" });
    // The host answers that silent PDF printing is not available: the dialog shows the PDF.
    expect(event).toMatchObject({ outcome: "dialog", mode: "dialog" });
    expect(event.error).toMatch(/Silent PDF printing is not available/);
    expect(dialogs).toEqual([{ title: "Z report", pdf }]);
  });

  it("prints the paper size test whose longest unwrapped line names the paper", async () => {
    const job = findPaperSizeJob();
    const before = tcp.byteCount;
    const closed = tcp.closedCount;
    const { event } = await run(job, tcpPrinter());
    expect(event.outcome).toBe("printed");
    await tcp.waitFor(before + (job.escpos as Uint8Array).length, closed + 1);
    const got = tcp.received().subarray(before);
    for (const { letter, paper } of paperSizeLetters()) {
      const lines = describePrintout(interpret(got, { columns: paper.columns }));
      const rulers = lines.filter((l) => /^[A-E]\|-+\|\d+$/.test(l));
      // Every ruler up to this paper's prints whole; the longer ones wrap.
      expect(rulers.at(-1), paper.code).toBe(`${letter}|${"-".repeat(paper.columns - 5)}|${paper.columns}`);
      expect(rulers.at(-1)).toHaveLength(paper.columns);
    }
  });
});

describe("routes", () => {
  it("gives each desktop route its target and its name in notices", () => {
    expect(printerTarget({ route: "desktop-os", name: "EPSON TM-T88" })).toEqual({ kind: "os", name: "EPSON TM-T88" });
    expect(printerTarget({ route: "desktop-serial", serialPort: "COM3" })).toEqual({ kind: "serial", port: "COM3", baud: 9600 });
    expect(printerTarget({ route: "desktop-usb", vid: 1208, pid: 3624, usbSerial: "X1" })).toEqual({ kind: "usb", vid: 1208, pid: 3624, serial: "X1" });
    expect(printerTarget({ route: "desktop-tcp", host: "10.0.0.5" })).toEqual({ kind: "tcp", host: "10.0.0.5", port: 9100 });
    expect(printerTarget({ route: "dialog" })).toBeNull();
    expect(printerLabel({ route: "desktop-tcp", host: "10.0.0.5" })).toBe("10.0.0.5:9100");
    expect(printerLabel({ route: "desktop-serial", serialPort: "COM3" })).toBe("COM3");
    expect(printerLabel({ route: "desktop-os", name: " Kitchen " })).toBe("Kitchen");
    expect(printerLabel({ route: "desktop-os" })).toBe("the computer\u2019s printer");
  });

  it("limits each send by the bytes at the route's speed", () => {
    expect(sendTimeLimitMs(14_400, { route: "desktop-serial", baud: 9600 })).toBe(30_000);
    expect(sendTimeLimitMs(3000, { route: "desktop-tcp" })).toBe(11_000);
    // Slow lines count at least 240 bytes a second.
    expect(sendTimeLimitMs(2400, { route: "desktop-serial", baud: 1200 })).toBe(20_000);
    expect(copyCount(3, 3)).toBe(9);
    expect(copyCount(9, 9)).toBe(9);
    expect(copyCount(2, 2)).toBe(4);
    expect(copyCount(undefined, 0)).toBe(1);
  });
});
