import { defineConfig } from "vite";
import { resolve } from "node:path";
import { clientBuildPlugin } from "./build/client-build-plugin.ts";

const page = (name: string) => resolve(import.meta.dirname, name);
const miningController = resolve(import.meta.dirname, "src", "features", "mining", "mining-controller.ts");

// The chunk that the wallet page and the personal mining page share holds the mining controller
// and carries its name, whatever module the bundler would name it after; the chunk that all three
// pages share (the module preload script, with the framing rule beside it) keeps its name too.
const chunkFileName = (chunk: { moduleIds: readonly string[] }) => {
  if (chunk.moduleIds.includes(miningController)) return "assets/mining-controller-[hash].js";
  if (chunk.moduleIds.some((id) => id.includes("modulepreload-polyfill"))) return "assets/modulepreload-polyfill-[hash].js";
  return "assets/[name]-[hash].js";
};

// File names carry an eight-character build tag; the desktop host's asset table and the
// service worker's precache list both expect this exact shape.
export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        wallet: page("index.html"),
        marketplace: page("marketplace.html"),
        personalMining: page("mining.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: chunkFileName,
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  worker: {
    format: "es",
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
      },
    },
  },
  plugins: [clientBuildPlugin()],
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
});
