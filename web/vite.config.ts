import { existsSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { configDefaults, defineConfig } from "vitest/config";

const suite = process.env.VOKAR_WEB_SUITE;
const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// A page's folder path without the trailing "/" ("/pos/customer-display")
// serves its index.html, as the host does; Vite alone would answer with the
// start page.
export function pageFolders(root: string): Plugin {
  return {
    name: "vokar-page-folders",
    configureServer(server) {
      server.middlewares.use((req, _res, next) => {
        const path = req.url?.split("?")[0] ?? "";
        if (/^\/[\w/-]*[\w-]$/.test(path) && existsSync(join(root, path, "index.html"))) {
          req.url = `${path}/index.html${req.url!.slice(path.length)}`;
        }
        next();
      });
    },
  };
}

// Every page of the interface is an entry; the host serves them from its
// embedded copy of the build at the same paths (the host build passes its
// own --outDir). Scripts stay external files: the host's content security
// policy refuses inline scripts.
export default defineConfig({
  base: "/",
  plugins: [pageFolders(here("."))],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: here("index.html"),
        customerDisplay: here("pos/customer-display/index.html"),
        kitchen: here("kitchen/index.html"),
        board: here("board/index.html"),
        office: here("office/index.html"),
        devicePair: here("devices/pair/index.html"),
        floor: here("floor/index.html"),
      },
    },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  test: {
    // The end-to-end suites (*.e2e.test.ts: chromium with a till, a network
    // namespace) run on their own: VOKAR_WEB_SUITE=e2e, `npm run test:e2e`;
    // so do the suites against the real back office on PostgreSQL
    // (*.office.test.ts: VOKAR_WEB_SUITE=office, `npm run test:office`).
    include: suite === "e2e" ? ["tests/**/*.e2e.test.ts"] : suite === "office" ? ["tests/**/*.office.test.ts"] : ["src/**/*.test.ts", "tests/**/*.test.ts"],
    exclude: suite ? configDefaults.exclude : [...configDefaults.exclude, "**/*.e2e.test.ts", "**/*.office.test.ts"],
    environment: "node",
    // Tests start real host processes and a real browser.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // A screen polled for what a host, the back office or the hub brings:
    // under a loaded machine (sanitizers, a slow password hash) that takes
    // longer than the default second.
    expect: { poll: { timeout: 10_000 } },
  },
});
