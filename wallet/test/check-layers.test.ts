import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, appendFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { layerViolations } from "../scripts/check-layers.mjs";

const script = resolve(import.meta.dirname, "../scripts/check-layers.mjs");

// A small front end that keeps the order: every kind of import the check reads, each running down.
const soundTree: Record<string, string> = {
  "base/network.ts": "export const network = 1;\n",
  "base/bridge.ts": 'import { network } from "./network.ts";\nexport const bridge = network;\n',
  "features/games/records.ts": 'import { network } from "../../base/network.ts";\nexport const records = network;\n',
  "features/games/worker.ts": 'import { records } from "./records.ts";\nexport { records };\n',
  "features/mining/worker.ts": 'import { bridge } from "../../base/bridge";\nexport const miner = bridge;\n',
  "features/mining/controller.ts": 'import workerUrl from "./worker.ts?worker&url";\nexport const url = workerUrl;\n',
  "core/session.ts": 'import type { records } from "../features/games/records.ts";\nexport type Session = typeof records;\n',
  "core/context.ts": 'import { network } from "../base/network.ts";\nexport const context = network;\n',
  "core/wallet-core.ts": 'import { records } from "../features/games/records.ts";\nimport type { Session } from "./session.ts";\nexport const core: Session = records;\n',
  "page/status-line.ts": 'export { core } from "../core/wallet-core.ts";\n',
  "page/wallet.css": "body { margin: 0; }\n",
  "page/games/texts.ts":
    '// import "../../core/context.ts" stays a comment\nexport const text = \'import "../mining/view.ts"\';\n',
  "page/games/panel.ts": 'import "../wallet.css";\nimport "../status-line.ts";\nimport { text } from "./texts.ts";\nexport const panel = text;\n',
  "page/mining/view.ts": 'import { url } from "../../features/mining/controller.ts";\nexport const view = url;\n',
  "main.ts":
    'import "./page/games/panel.ts";\nconst worker = new URL("./features/games/worker.ts", import.meta.url);\nvoid import("./page/mining/view.ts");\nexport { worker };\n',
  "marketplace.ts": 'import { bridge } from "./base/bridge.ts";\nexport { bridge };\n',
  // Tests are left out: this one may take the start-up.
  "page/games/panel.test.ts": 'import "../../main.ts";\n',
};

const made: string[] = [];
afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
});

/** Writes the sound tree under a fresh `src`, then appends each planted text to its file. */
function plant(planted: Record<string, string> = {}): string {
  const top = mkdtempSync(join(tmpdir(), "qor-layers-"));
  made.push(top);
  writeFileSync(join(top, "outside.ts"), "export const outside = 1;\n");
  const src = join(top, "src");
  for (const [path, text] of Object.entries(soundTree)) {
    mkdirSync(dirname(join(src, path)), { recursive: true });
    writeFileSync(join(src, path), text);
  }
  for (const [path, text] of Object.entries(planted)) {
    mkdirSync(dirname(join(src, path)), { recursive: true });
    appendFileSync(join(src, path), text);
  }
  return src;
}

describe("the front end's floors", () => {
  it("hold in wallet/src", () => {
    expect(layerViolations(resolve(import.meta.dirname, "../src"))).toEqual([]);
  });

  it("hold in the sound fixture, comments and strings aside", () => {
    expect(layerViolations(plant())).toEqual([]);
  });

  it.each([
    [
      "the ground takes a feature",
      { "base/bridge.ts": 'import { records } from "../features/games/records.ts";\n' },
      'base/bridge.ts: import "../features/games/records.ts" runs up from base to features',
    ],
    [
      "a feature re-exports a core type",
      { "features/games/worker.ts": 'export type { Session } from "../../core/session.ts";\n' },
      'features/games/worker.ts: import "../../core/session.ts" runs up from features to core',
    ],
    [
      "the core loads a panel later",
      { "core/context.ts": 'export const later = () => import("../page/games/panel.ts");\n' },
      'core/context.ts: import "../page/games/panel.ts" runs up from core to page',
    ],
    [
      "a feature starts a worker from the page",
      { "features/mining/controller.ts": 'export const page = new URL("../../page/games/texts.ts", import.meta.url);\n' },
      'features/mining/controller.ts: import "../../page/games/texts.ts" runs up from features to page',
    ],
    [
      "a feature takes another feature's worker",
      { "features/games/records.ts": 'import minerUrl from "../mining/worker.ts?worker&url";\n' },
      'features/games/records.ts: import "../mining/worker.ts?worker&url" reaches across features into its folder mining/',
    ],
    [
      "a panel takes another feature's view",
      { "page/games/panel.ts": 'import { view } from "../mining/view.ts";\n' },
      'page/games/panel.ts: import "../mining/view.ts" reaches across page into its folder mining/',
    ],
    [
      "the page's top reaches into a panel's folder",
      { "page/status-line.ts": 'import { text } from "./games/texts.ts";\n' },
      'page/status-line.ts: import "./games/texts.ts" reaches across page into its folder games/',
    ],
    [
      "a view takes a start-up file",
      { "page/mining/view.ts": 'import { bridge } from "../../marketplace.ts";\n' },
      'page/mining/view.ts: import "../../marketplace.ts" takes a start-up file; nothing imports those',
    ],
    [
      "a module on no floor",
      { "shared/format.ts": "export const format = 1;\n" },
      "shared/format.ts: stands on no floor (base, features, core, page, or the top of src)",
    ],
    [
      "an import outside src",
      { "core/context.ts": 'import { outside } from "../../outside.ts";\n' },
      'core/context.ts: import "../../outside.ts" reaches outside src',
    ],
    [
      "an import of no file",
      { "core/context.ts": 'import "./gone.ts";\n' },
      'core/context.ts: import "./gone.ts" names no file',
    ],
    [
      "two core modules that import each other",
      { "core/context.ts": 'import type { Session } from "./session.ts";\n', "core/session.ts": 'import { context } from "./context.ts";\n' },
      "import circle: core/context.ts -> core/session.ts -> core/context.ts",
    ],
  ])("fail where %s", (_name, planted, finding) => {
    expect(layerViolations(plant(planted))).toEqual([finding]);
  });

  it("make the script exit 1 and name the file and the import", () => {
    const src = plant({ "base/bridge.ts": 'import { records } from "../features/games/records.ts";\n' });
    const run = spawnSync(process.execPath, [script, src], { encoding: "utf8" });
    expect(run.status).toBe(1);
    expect(run.stderr.split("\n")[0]).toBe('base/bridge.ts: import "../features/games/records.ts" runs up from base to features');

    const sound = spawnSync(process.execPath, [script, plant()], { encoding: "utf8" });
    expect(sound.status).toBe(0);
  });
});
