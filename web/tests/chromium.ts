// Test pages in Debian's chromium: a Vite server on the loopback interface
// serves web/ (test pages under tests/browser/ included) and playwright-core
// drives /usr/bin/chromium headless.
import type { AddressInfo } from "node:net";
import { fileURLToPath } from "node:url";
import { type Browser, type BrowserContext, type Page, chromium } from "playwright-core";
import { type ViteDevServer, createServer } from "vite";
import type { RawBridge } from "../src/host/bridge";

export const CHROMIUM = process.env.VOKAR_CHROMIUM ?? "/usr/bin/chromium";

export interface Chromium {
  // A page in a fresh browser profile; with `host`, the page's
  // window.__VOKAR__ talks to that host as the desktop's bridge would.
  open(path: string, host?: RawBridge): Promise<Page>;
  close(): Promise<void>;
}

// `host`: the address the pages are served from (loopback unless a test
// inside its own network namespace wants another).
export async function startChromium(options: { host?: string } = {}): Promise<Chromium> {
  const address = options.host ?? "127.0.0.1";
  const server: ViteDevServer = await createServer({
    root: fileURLToPath(new URL("..", import.meta.url)),
    configFile: false,
    logLevel: "error",
    clearScreen: false,
    server: { host: address, port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const { port } = server.httpServer!.address() as AddressInfo;
  let browser: Browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
  } catch (error) {
    await server.close();
    throw error;
  }
  const contexts: BrowserContext[] = [];
  return {
    async open(path, host) {
      const context = await browser.newContext();
      contexts.push(context);
      if (host) {
        await context.exposeFunction("vokarHostInvoke", async (cmd: string, args: Record<string, unknown>) => {
          try {
            return { ok: await host.invoke(cmd, args) };
          } catch (failure) {
            return { error: failure instanceof Error ? failure.message : failure };
          }
        });
        await context.addInitScript(() => {
          type Answer = { ok?: unknown; error?: unknown };
          const page = window as unknown as { vokarHostInvoke: (cmd: string, args: unknown) => Promise<Answer>; __VOKAR__: RawBridge };
          page.__VOKAR__ = {
            // The host's bridge rejects with the command's failure value as it is.
            invoke: (cmd, args) =>
              page.vokarHostInvoke(cmd, args ?? {}).then((answer) => {
                if ("error" in answer) throw answer.error;
                return answer.ok;
              }),
            listen: () => () => {},
          };
        });
      }
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (error) => errors.push(error.message));
      await page.goto(`http://${address}:${port}${path}`);
      await page.waitForFunction(() => document.readyState === "complete");
      if (errors.length > 0) throw new Error(`page errors: ${errors.join("; ")}`);
      return page;
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}
