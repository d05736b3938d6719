import { resolve } from "node:path";
import { defineConfig } from "vite";

// Every page of the interface is an entry; the host serves them from its
// embedded copy of the build at the same paths (the host build passes its
// own --outDir). Scripts stay external
// files: the host's content security policy refuses inline scripts.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(__dirname, "index.html"),
        customerDisplay: resolve(__dirname, "pos/customer-display/index.html"),
      },
    },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
