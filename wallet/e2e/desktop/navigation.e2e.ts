// The window `main` stays on the wallet: links, redirects, script-set addresses, new windows and forms
// that lead elsewhere are not shown in it; web addresses go to the default browser (here a launcher of
// the test host that writes them to a file) and every other scheme goes nowhere. A loopback server on
// the http form of the old local host name offers a page that tries every route to the keystore; the
// window never shows it and the store stays as it was, byte for byte.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { shapedKeystore } from "../support/shaped-keystore.ts";
import {
  invokeInPage,
  startAttachedDesktop,
  startDesktopSession,
  waitForPage,
  walletBinary,
  walletPage,
  type AttachedDesktop,
  type DesktopSession,
} from "../support/webkit-driver.ts";

const handoffHost = join(dirname(walletBinary), "qor-browser-handoff-host");
const stored = shapedKeystore("kept");
// The wallet's marketplace link; the redirect page's own hand-off is checked in nfts.e2e.ts.
const PRODUCTION = "https://marketplace.qorvane.network/";

// What a program on loopback would serve: a page that calls the keystore commands by the page's
// functions, by raw bridge messages and by the native handler, and reports what it reached.
function loopbackPage(): string {
  const replacement = JSON.stringify(shapedKeystore("replaced"));
  return `<!doctype html><html><body><script>
    const report = (route, value) => fetch("/report?" + encodeURIComponent(route + "=" + JSON.stringify(value)));
    report("bridge", { invoke: typeof window.invokeCommand, desktop: window.__QOR_DESKTOP_SHELL__ === true,
      handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qor) });
    try { window.invokeCommand("keystore_load").then((v) => report("load", v), (e) => report("load-refused", e)); } catch {}
    try { window.invokeCommand("keystore_save", { json: ${replacement} }).then((v) => report("save", v), () => {}); } catch {}
    document.addEventListener("qor-bridge:answer", (e) => report("raw-answer", e.detail));
    document.dispatchEvent(new CustomEvent("qor-bridge:call", { detail: JSON.stringify({ id: 1, command: "keystore_load", args: {} }) }));
    document.dispatchEvent(new CustomEvent("qor-bridge:call", { detail: JSON.stringify({ id: 2, command: "keystore_save", args: { json: ${replacement} } }) }));
    try { window.webkit.messageHandlers.qor.postMessage(JSON.stringify({ origin: location.origin,
      call: JSON.stringify({ id: 3, command: "keystore_save", args: { json: ${replacement} } }) })).then((v) => report("native", v)); } catch {}
  </script></body></html>`;
}

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("navigation policy of the desktop window", () => {
  let window: DesktopSession;
  let server: Server;
  let port = 0;
  let logDir = "";
  let log = "";
  const requests: string[] = [];

  beforeAll(async () => {
    if (!existsSync(handoffHost)) throw new Error(`the test host is not built: ${handoffHost}`);
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    server = createServer((request, response) => {
      requests.push(request.url ?? "");
      const url = new URL(request.url ?? "/", "http://127.0.0.1");
      if (url.pathname === "/hop") {
        // A foreign page's redirect to the loopback page on the old local host name.
        response.writeHead(302, { location: `http://qor.localhost:${port}/` });
        response.end();
        return;
      }
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(loopbackPage());
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    port = (server.address() as AddressInfo).port;
    logDir = mkdtempSync(join(tmpdir(), "qor-handoff-"));
    log = join(logDir, "handoff.log");
    window = await startDesktopSession({ binary: handoffHost, args: [`--handoff-log=${log}`] });
    await window.navigate(walletPage);
    expect(await invokeInPage(window, "keystore_save", { json: stored })).toEqual({ value: null });
  });
  afterAll(async () => {
    await invokeInPage(window, "keystore_clear").catch(() => {});
    await window?.quit();
    server?.closeAllConnections();
    await new Promise((resolve) => server?.close(resolve));
    if (logDir) rmSync(logDir, { recursive: true, force: true });
  });

  const handedOff = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter((line) => line !== "") : []);

  // Runs `script` in the wallet page after the driver's call has returned, then checks that the window
  // still shows the same wallet document, and gives what the launcher got meanwhile.
  async function fromTheWallet(script: string): Promise<string[]> {
    const before = handedOff().length;
    await window.execute(`window.qorStillHere = true; setTimeout(() => { ${script} }, 0);`);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(await window.currentUrl()).toBe(walletPage);
    expect(await window.execute("return window.qorStillHere === true && document.readyState;")).toBe("complete");
    return handedOff().slice(before);
  }

  it("hands a script-set address and a redirect towards the loopback page to the browser and shows neither", async () => {
    const loopback = `http://qor.localhost:${port}/`;
    expect(await fromTheWallet(`location.href = ${JSON.stringify(loopback)};`)).toEqual([loopback]);
    const hop = `http://127.0.0.1:${port}/hop`;
    expect(await fromTheWallet(`location.assign(${JSON.stringify(hop)});`)).toEqual([hop]);
    // Neither address was loaded in the window, so the loopback page never ran in it.
    expect(requests).toEqual([]);
    expect(await invokeInPage(window, "keystore_load")).toEqual({ value: stored });
  });

  // A link put in front of everything, so that the driver's click (a real user gesture) meets it.
  const addLink = (href: string, target = "") => window.execute(`const a = document.createElement("a");
    a.id = "qor-e2e-link"; a.href = arguments[0]; a.target = arguments[1]; a.textContent = "weiter";
    a.style.cssText = "position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff";
    document.getElementById("qor-e2e-link")?.remove(); document.body.append(a);`, href, target);
  // The same with a script run by the click: the engine lets a page open windows only on a gesture.
  const addOpener = (address: string) => window.execute(`const a = document.createElement("button");
    const address = arguments[0]; a.id = "qor-e2e-link"; a.textContent = "öffnen"; a.addEventListener("click", () => window.open(address));
    a.style.cssText = "position:fixed;top:0;left:0;z-index:99999;padding:20px;background:#fff";
    document.getElementById("qor-e2e-link")?.remove(); document.body.append(a);`, address);
  async function clicked(): Promise<string[]> {
    const before = handedOff().length;
    await window.execute("window.qorStillHere = true;");
    await window.click("#qor-e2e-link");
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(await window.currentUrl()).toBe(walletPage);
    expect(await window.execute("return window.qorStillHere === true;")).toBe(true);
    return handedOff().slice(before);
  }

  it("hands links, new windows and the marketplace link to the browser once each", async () => {
    const link = `http://127.0.0.1:${port}/link`;
    await addLink(link);
    expect(await clicked()).toEqual([link]);
    const blank = `http://127.0.0.1:${port}/blank`;
    await addLink(blank, "_blank");
    expect(await clicked()).toEqual([blank]);
    const opened = `https://wallet.example/open`;
    await addOpener(opened);
    expect(await clicked()).toEqual([opened]);
    expect(await fromTheWallet(`document.querySelector("a[data-marketplace-link]:not(#marketplace-mobile-link)").click();`)).toEqual([PRODUCTION]);
    for (const target of ["file:///etc/passwd", "data:text/html,<p>taken</p>", "javascript:document.title='taken'"]) {
      await addLink(target, "_blank");
      expect(await clicked(), target).toEqual([]);
      await addLink(target);
      expect(await clicked(), target).toEqual([]);
      await addOpener(target);
      expect(await clicked(), target).toEqual([]);
    }
    expect(await window.execute("return document.title;")).not.toBe("taken");
    expect(requests).toEqual([]);
  });

  it("leaves a form to a foreign address unsent, in the window and outside it", async () => {
    const action = `http://127.0.0.1:${port}/form`;
    expect(await fromTheWallet(`const f = document.createElement("form"); f.method = "post"; f.action = ${JSON.stringify(action)};
      document.body.append(f); f.submit();`)).toEqual([]);
    expect(requests).toEqual([]);
  });

  it("drops javascript:, file: and data: targets without a hand-off", async () => {
    for (const target of ["file:///etc/passwd", "javascript:document.title='taken'", "data:text/html,<p>taken</p>", "about:blank"]) {
      const t = JSON.stringify(target);
      expect(await fromTheWallet(`location.href = ${t};`), target).toEqual([]);
      expect(await fromTheWallet(`window.open(${t});`), target).toEqual([]);
      expect(await fromTheWallet(`const a = document.createElement("a"); a.href = ${t}; a.target = "_blank"; document.body.append(a); a.click();`), target).toEqual([]);
    }
    expect(await window.execute("return document.title;")).not.toBe("taken");
  });
});

// The real program on a desktop without a default browser: the system's data folders without their
// applications. The marketplace link's hand-off fails, and the window says so in a dialog of its own
// (titled like the window, transient for it) instead of doing nothing; the wallet stays as it was.
const dialogTool = join(dirname(walletBinary), "qor-x11-dialog");

// Points the desktop's data folders at a copy without applications, for the processes started next.
function withoutDefaultBrowser(): () => void {
  const saved = ["XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"].map((name) => [name, process.env[name]] as const);
  const dir = mkdtempSync(join(tmpdir(), "qor-no-browser-"));
  mkdirSync(join(dir, "share"));
  mkdirSync(join(dir, "config"));
  for (const name of readdirSync("/usr/share")) {
    if (name !== "applications") symlinkSync(join("/usr/share", name), join(dir, "share", name));
  }
  process.env.XDG_DATA_DIRS = join(dir, "share");
  process.env.XDG_CONFIG_HOME = join(dir, "config");
  process.env.XDG_CONFIG_DIRS = join(dir, "config");
  return () => {
    for (const [name, value] of saved) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
    rmSync(dir, { recursive: true, force: true });
  };
}

// Closes the next message dialog titled like the window; gives the tool's exit code and what it said.
function dismissDialog(): Promise<string> {
  return new Promise<string>((resolve) => {
    const tool = spawn(dialogTool, ["dismiss", "QOR Wallet"], { stdio: ["ignore", "pipe", "pipe"] });
    let said = "";
    tool.stdout?.on("data", (chunk) => (said += chunk));
    tool.stderr?.on("data", (chunk) => (said += chunk));
    const guard = setTimeout(() => tool.pid && process.kill(tool.pid, "SIGKILL"), 120_000);
    tool.once("exit", (code) => {
      clearTimeout(guard);
      resolve(`${code} ${said}`.trim());
    });
  });
}

describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("a hand-off without a default browser", () => {
  let window: DesktopSession;
  let restore = () => {};

  beforeAll(async () => {
    if (!existsSync(dialogTool)) throw new Error(`the dialog tool is not built: ${dialogTool}`);
    restore = withoutDefaultBrowser();
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    window = await startDesktopSession();
    await window.navigate(walletPage);
  });
  afterAll(async () => {
    await window?.quit();
    restore();
  });

  it("tells the user in a dialog of the window, and the wallet stays", async () => {
    const answered = dismissDialog();
    await window.click("a[data-marketplace-link]:not(#marketplace-mobile-link)");
    // The program that showed it, and the rounds of keys it took to close it.
    expect(await answered).toMatch(/^0 qor-wallet \d+$/);
    expect(await window.currentUrl()).toBe(walletPage);
    expect(await invokeInPage(window, "keystore_load")).toEqual({ value: null });
  });
});

// A page-given outside address of 8 M characters, with no default browser: it is not handed over, the
// host says so on stderr and in its dialog, and neither stalls the host nor holds the address's memory.
describe.runIf(process.env.DISPLAY && process.env.QOR_WITH_SERVICES)("an outside address far over the hand-off bound", () => {
  let desktop: AttachedDesktop;
  let window: DesktopSession;
  let restore = () => {};

  beforeAll(async () => {
    if (!existsSync(dialogTool)) throw new Error(`the dialog tool is not built: ${dialogTool}`);
    restore = withoutDefaultBrowser();
    process.env.QOR_NATIVE_VAULT_ACCEPTANCE_NONCE = randomBytes(32).toString("hex");
    desktop = await startAttachedDesktop();
    window = await desktop.session();
    await window.navigate(walletPage);
    await waitForPage(window, "return typeof invokeCommand;", "function");
  });
  afterAll(async () => {
    await window?.quit();
    await desktop?.stop();
    restore();
  });

  it("answers the next bridge call within a second and grows the host by less than 50 MB", async () => {
    const rss = () => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${desktop.pid}/status`, "utf8"))?.[1]) * 1024;
    expect(await invokeInPage(window, "keystore_load")).toEqual({ value: null });
    const before = rss();
    const logged = desktop.stderr().length;
    const dismissed = dismissDialog();
    const clicked = Date.now();
    await window.execute(`
      const link = document.createElement("a");
      link.href = "https://example.invalid/pay?memo=" + "a".repeat(8 * 1024 * 1024);
      document.body.append(link);
      setTimeout(() => { link.click(); link.remove(); }, 0);`);
    // The host has decided on the address once it has said so on stderr.
    const deadline = Date.now() + 100_000;
    while (!/qor-wallet: .*address/.test(desktop.stderr().slice(logged)) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    const decided = Date.now();
    const answer = await invokeInPage(window, "keystore_load");
    const answered = Date.now();
    // The engine's own copies of the address (its navigation request) go within moments.
    const soon = rss();
    await new Promise((resolve) => setTimeout(resolve, 2000));
    const after = rss();
    const said = desktop.stderr().slice(logged).trim();
    console.log(
      `8 M-character outside address: decided ${decided - clicked} ms after the click, next bridge answer ` +
        `${answered - decided} ms later; host VmRSS ${(before / 2 ** 20).toFixed(1)} MiB before, ` +
        `${(soon / 2 ** 20).toFixed(1)} MiB at the answer, ${(after / 2 ** 20).toFixed(1)} MiB 2 s later ` +
        `(+${((after - before) / 2 ** 20).toFixed(1)}); stderr: ${said.slice(0, 200)}`,
    );
    expect(answer).toEqual({ value: null });
    expect(answered - decided).toBeLessThan(1000);
    expect(after - before).toBeLessThan(50 * 2 ** 20);
    expect(said).toMatch(/^qor-wallet: an outside address of \d{7} bytes is longer than the 32768 a browser is handed; it was not handed over$/m);
    expect(await dismissed).toMatch(/^0 qor-wallet \d+$/);
    expect(await window.currentUrl()).toBe(walletPage);
    expect(desktop.alive()).toBe(true);
  });
});
