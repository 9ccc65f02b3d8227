// A small W3C WebDriver client for the desktop window: starts WebKitWebDriver on a free loopback port,
// has it launch our host in automation mode, and drives the one window `main`.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repoTop = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

/** The host binary the driver launches: QOR_WALLET_BIN, else the build tree's qor-wallet. */
export const walletBinary = process.env.QOR_WALLET_BIN ?? join(repoTop, "build", "apps", "wallet", "desktop-host", "qor-wallet");
export const artifactsDir = join(repoTop, "artifacts");
/** The address of the wallet page inside the desktop shell. */
export const walletPage = "qor://localhost/index.html";

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface DesktopSession {
  /** The XDG_DATA_HOME the host sees (its web storage, and the current user's registration record). */
  readonly dataHome: string;
  /** The process id of the host behind this session. */
  hostPid(): number;
  /** Loads a local address; the window shows nothing else (it hands web addresses to the browser, and the driver would wait for a load that never comes). */
  navigate(url: string): Promise<void>;
  /** The address of the window's top-level page, as the driver reports it. */
  currentUrl(): Promise<string>;
  /** Runs `script` as a function body in the page; `arguments` holds `args`. */
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  /** Like execute, with a callback as the last argument that the script calls with its result. */
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  /** Clicks the first element matching the CSS selector as a user would (a real user gesture). */
  click(selector: string): Promise<void>;
  /** The open script dialog's message (W3C "no such alert" while none is open). */
  alertText(): Promise<string>;
  /** Types into the open prompt. */
  sendAlertText(text: string): Promise<void>;
  acceptAlert(): Promise<void>;
  dismissAlert(): Promise<void>;
  windowRect(): Promise<WindowRect>;
  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect>;
  /** Saves a PNG of the window to artifacts/<name>.png and gives its path. */
  screenshot(name: string): Promise<string>;
  quit(): Promise<void>;
}

/**
 * Polls `probe` every `everyMs` until `done` holds for what it gave; a failing probe (a document between
 * two loads) counts as not yet, but a WebDriver session that is gone ends the wait at once.
 */
export async function pollUntil<T>(what: string, probe: () => Promise<T>, done: (seen: T) => boolean, timeoutMs: number, everyMs = 100): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const seen = await probe();
      if (done(seen)) return seen;
      last = seen;
    } catch (error) {
      if (String(error).includes("invalid session id")) throw error;
      last = String(error);
    }
    if (Date.now() > deadline) throw new Error(`${what}: last saw ${JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

/** Polls `script` in the page until it gives `expected` (compared as JSON). */
export async function waitForPage(
  session: DesktopSession,
  script: string,
  expected: unknown,
  timeoutMs = 20_000,
): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < deadline) {
    last = await session.execute(script);
    if (JSON.stringify(last) === JSON.stringify(expected)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`waited for ${JSON.stringify(expected)}, last saw ${JSON.stringify(last)}`);
}

class WebDriverError extends Error {
  constructor(readonly code: string, message: string) {
    super(`${code}: ${message}`);
    this.name = "WebDriverError";
  }
}

async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

async function request(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60_000),
  });
  const answer = (await response.json()) as { value?: { error?: string; message?: string } & Record<string, unknown> };
  if (!response.ok || (answer.value && typeof answer.value.error === "string")) {
    throw new WebDriverError(answer.value?.error ?? String(response.status), answer.value?.message ?? "");
  }
  return answer.value;
}

function childPids(pid: number): number[] {
  const pids: number[] = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const children = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (children !== "") pids.push(...children.split(/\s+/).map(Number));
    }
  } catch {
    // The driver has gone already; it took its children with it.
  }
  return pids;
}

// A zombie (ended, not yet reaped by its new parent) counts as ended.
function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

/** Waits for a process to end: SIGTERM after 5 s, SIGKILL after 10 s. */
async function waitForExit(pid: number): Promise<void> {
  const started = Date.now();
  let signalled = 0;
  while (alive(pid)) {
    const waited = Date.now() - started;
    if (waited > 10_000 && signalled < 2) {
      process.kill(pid, "SIGKILL");
      signalled = 2;
    } else if (waited > 5_000 && signalled < 1) {
      process.kill(pid, "SIGTERM");
      signalled = 1;
    }
    await new Promise((done) => setTimeout(done, 50));
  }
}

function stopDriver(driver: ChildProcess): Promise<void> {
  if (driver.exitCode !== null || driver.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const force = setTimeout(() => driver.pid && process.kill(driver.pid, "SIGKILL"), 5_000);
    driver.once("exit", () => {
      clearTimeout(force);
      done();
    });
    if (driver.pid) process.kill(driver.pid, "SIGTERM");
  });
}

/**
 * Calls a native command from the page. The answer travels wrapped: the driver takes a bare result
 * with an `error` member for its own error.
 */
export async function invokeInPage(session: DesktopSession, command: string, args: unknown = {}): Promise<{ value?: unknown; error?: unknown }> {
  return (
    await session.executeAsync<{ answer: { value?: unknown; error?: unknown } }>(
      `const [command, args, done] = arguments;
       invokeCommand(command, args).then((value) => done({ answer: { value } }), (error) => done({ answer: { error } }));`,
      command,
      args,
    )
  ).answer;
}

/** Keeps every "qor-mining" event the page receives in `window.miningEvents`, from now on. */
export async function recordMiningEvents(session: DesktopSession): Promise<void> {
  await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.miningEvents = [];
    listenEvent("qor-mining", (event) => window.miningEvents.push(event.payload)).then(() => done(null));`);
}

type SessionCall = (method: string, path: string, body?: unknown) => Promise<unknown>;

function sessionCall(session: string): SessionCall {
  return (method, path, body) => request(session, method, path, body);
}

function sessionClient(
  call: SessionCall,
  dataHome: string,
  hostPid: () => number,
  quit: () => Promise<void>,
): DesktopSession {
  return {
    dataHome,
    hostPid,
    async navigate(url) {
      // The driver can answer while the old document still reads as complete (seen when the
      // address is the one already shown), so the old one is marked and the wait is for a new
      // one. A change of the fragment alone keeps the document.
      const current = (await call("GET", "/url")) as string;
      const withoutFragment = (address: string) => address.split("#")[0];
      const sameDocument = url.includes("#") && withoutFragment(url) === withoutFragment(current);
      if (!sameDocument) {
        try {
          await call("POST", "/execute/sync", { script: "window.qorOldDocument = true;", args: [] });
        } catch (error) {
          // A view whose web process has ended holds no document to mark: any document is the new one.
          if (!(error instanceof WebDriverError)) throw error;
        }
      }
      await call("POST", "/url", { url });
      if (sameDocument) return;
      const deadline = Date.now() + 20_000;
      let seen: unknown;
      for (;;) {
        try {
          seen = await call("POST", "/execute/sync", {
            script: "return [window.qorOldDocument === undefined, document.readyState];",
            args: [],
          });
        } catch (error) {
          // A script can meet the old document as it unloads.
          if (!(error instanceof WebDriverError)) throw error;
          seen = error.message;
        }
        if (JSON.stringify(seen) === JSON.stringify([true, "complete"])) return;
        if (Date.now() > deadline) throw new Error(`${url} did not load: last saw ${JSON.stringify(seen)}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async currentUrl() {
      return (await call("GET", "/url")) as string;
    },
    async execute<T>(script: string, ...args: unknown[]) {
      return (await call("POST", "/execute/sync", { script, args })) as T;
    },
    async executeAsync<T>(script: string, ...args: unknown[]) {
      return (await call("POST", "/execute/async", { script, args })) as T;
    },
    async click(selector) {
      const element = (await call("POST", "/element", { using: "css selector", value: selector })) as Record<string, string>;
      await call("POST", `/element/${Object.values(element)[0]}/click`, {});
    },
    async alertText() {
      return (await call("GET", "/alert/text")) as string;
    },
    async sendAlertText(text) {
      await call("POST", "/alert/text", { text });
    },
    async acceptAlert() {
      await call("POST", "/alert/accept", {});
    },
    async dismissAlert() {
      await call("POST", "/alert/dismiss", {});
    },
    async windowRect() {
      return (await call("GET", "/window/rect")) as WindowRect;
    },
    async setWindowRect(rect) {
      return (await call("POST", "/window/rect", rect)) as WindowRect;
    },
    async screenshot(name) {
      const png = (await call("GET", "/screenshot")) as string;
      // A name may hold a folder ("startup/desktop-unlocked").
      const path = join(artifactsDir, `${name}.png`);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, Buffer.from(png, "base64"));
      return path;
    },
    quit,
  };
}

async function driverReady(base: string, driver: ChildProcess, log: () => string): Promise<void> {
  const deadline = Date.now() + 15_000;
  for (;;) {
    try {
      const status = (await request(base, "GET", "/status")) as { ready?: boolean };
      if (status.ready !== false) return;
    } catch (error) {
      if (Date.now() > deadline || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${log() || error}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

export interface StartOptions {
  binary?: string;
  /** Extra arguments for the host besides the automation flag. */
  args?: string[];
}

/** Starts WebKitWebDriver and a session whose browser is our host, launched with `--automation`. */
export async function startDesktopSession(options: StartOptions = {}): Promise<DesktopSession> {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  // Each session gets web storage of its own, so no test file sees what another left in the page's storage.
  const dataHome = mkdtempSync(join(tmpdir(), "qor-webkit-"));
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, XDG_DATA_HOME: join(dataHome, "data"), XDG_CACHE_HOME: join(dataHome, "cache") },
  });
  driver.once("exit", () => {
    // The host may still be writing its caches as the driver ends; a folder left behind in the temp
    // folder is harmless, a throw here would stop the other exit listeners.
    try {
      rmSync(dataHome, { recursive: true, force: true, maxRetries: 3 });
    } catch (error) {
      console.warn(`webkit data folder left behind: ${String(error)}`);
    }
  });
  let driverLog = "";
  driver.stdout?.on("data", (chunk) => (driverLog += chunk));
  driver.stderr?.on("data", (chunk) => (driverLog += chunk));

  try {
    await driverReady(base, driver, () => driverLog);
    const created = (await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: options.binary ?? walletBinary, args: ["--automation", ...(options.args ?? [])] },
        },
      },
    })) as { sessionId: string };
    const call = sessionCall(`${base}/session/${created.sessionId}`);
    const binary = realpathSync(options.binary ?? walletBinary);
    const hostPid = () => {
      const host = (driver.pid === undefined ? [] : childPids(driver.pid)).find((pid) => {
        try {
          return readlinkSync(`/proc/${pid}/exe`) === binary;
        } catch {
          return false;
        }
      });
      if (host === undefined) throw new Error(`no host ${binary} under the driver`);
      return host;
    };

    return sessionClient(call, join(dataHome, "data"), hostPid, async () => {
      // The driver's children are the host of this session; a host still closing when the next
      // session starts makes that one fail, so quit waits for them to end (and ends them if not).
      const hosts = driver.pid === undefined ? [] : childPids(driver.pid);
      try {
        await call("DELETE", "");
      } catch (error) {
        // Closing the last window ends the host itself, which the driver may report as a lost window.
        if (!(error instanceof WebDriverError && error.code === "no such window")) throw error;
      } finally {
        await stopDriver(driver);
        await Promise.all(hosts.map((pid) => waitForExit(pid)));
        // Only now has the host stopped writing its caches into the session's data folder; a web
        // process still flushing one leaves a folder behind in the temp folder, which is harmless.
        try {
          rmSync(dataHome, { recursive: true, force: true, maxRetries: 3 });
        } catch {
          // left for the temp folder's own clean-up
        }
      }
    });
  } catch (error) {
    await stopDriver(driver);
    throw error;
  }
}

/** A host that the test starts itself and WebKitWebDriver attaches to, so that it outlives a session. */
export interface AttachedDesktop {
  readonly pid: number;
  /** What the host has written to its standard error stream so far. */
  stderr(): string;
  /** True while the host runs (a zombie counts as ended). */
  alive(): boolean;
  /** Gives the host's exit code once it has ended (null when a signal ended it). */
  exited(): Promise<number | null>;
  /** The host's web processes: its WebKitWebProcess children, read from /proc. */
  webProcesses(): number[];
  /** A new session on the running window; the previous one ends with its page's web process. */
  session(): Promise<DesktopSession>;
  stop(): Promise<void>;
}

function parentOf(pid: number): number | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

function programOf(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] ?? "";
  } catch {
    return "";
  }
}

/**
 * Starts the host with `--automation` and the engine's remote inspector on a loopback port, and the
 * driver attached to it (`--target`). The driver deletes a session whose page's web process ends; the
 * host and its window stay, and a new session drives the same window.
 */
export async function startAttachedDesktop(options: StartOptions = {}): Promise<AttachedDesktop> {
  const [inspectorPort, driverPort] = [await freePort(), await freePort()];
  const base = `http://127.0.0.1:${driverPort}`;
  const dataHome = mkdtempSync(join(tmpdir(), "qor-webkit-"));
  const host = spawn(options.binary ?? walletBinary, ["--automation", ...(options.args ?? [])], {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      ...process.env,
      XDG_DATA_HOME: join(dataHome, "data"),
      XDG_CACHE_HOME: join(dataHome, "cache"),
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}`,
    },
  });
  const exited = new Promise<number | null>((resolve) => host.once("exit", (code) => resolve(code)));
  let hostLog = "";
  host.stdout?.on("data", (chunk) => (hostLog += chunk));
  host.stderr?.on("data", (chunk) => (hostLog += chunk));
  const driver = spawn("WebKitWebDriver", [`--port=${driverPort}`, "--host=127.0.0.1", `--target=127.0.0.1:${inspectorPort}`], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let driverLog = "";
  driver.stdout?.on("data", (chunk) => (driverLog += chunk));
  driver.stderr?.on("data", (chunk) => (driverLog += chunk));
  const stopHost = async () => {
    if (host.pid !== undefined && alive(host.pid)) {
      // Its network process writes the caches into the data folder until it ends, after the host.
      const helpers = childPids(host.pid);
      process.kill(host.pid, "SIGTERM");
      await waitForExit(host.pid);
      await Promise.all(helpers.map((pid) => waitForExit(pid)));
    }
    try {
      rmSync(dataHome, { recursive: true, force: true, maxRetries: 3 });
    } catch {
      // left for the temp folder's own clean-up
    }
  };

  try {
    await driverReady(base, driver, () => driverLog);
    const pid = host.pid!;
    return {
      pid,
      stderr: () => hostLog,
      alive: () => alive(pid),
      exited: () => exited,
      webProcesses: () =>
        readdirSync("/proc")
          .filter((name) => /^\d+$/.test(name))
          .map(Number)
          .filter((child) => parentOf(child) === pid && programOf(child).endsWith("/WebKitWebProcess")),
      async session() {
        // The inspector may not listen yet right after the host has started.
        const deadline = Date.now() + 15_000;
        for (;;) {
          try {
            const created = (await request(base, "POST", "/session", {
              capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { targetAddr: "127.0.0.1", targetPort: inspectorPort } } },
            })) as { sessionId: string };
            const call = sessionCall(`${base}/session/${created.sessionId}`);
            return sessionClient(call, join(dataHome, "data"), () => pid, async () => {
              try {
                await call("DELETE", "");
              } catch (error) {
                // Already deleted by the driver when its page's process ended.
                if (!(error instanceof WebDriverError && error.code === "invalid session id")) throw error;
              }
            });
          } catch (error) {
            if (Date.now() > deadline || !alive(pid)) throw new Error(`no session on the host: ${String(error)}\n${hostLog}`);
            await new Promise((r) => setTimeout(r, 200));
          }
        }
      },
      async stop() {
        await stopDriver(driver);
        await stopHost();
      },
    };
  } catch (error) {
    await stopDriver(driver);
    await stopHost();
    throw error;
  }
}
