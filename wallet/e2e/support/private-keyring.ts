// A private session bus with a gnome-keyring of its own, for desktop-window tests that need a keyring
// behaving differently from the shared one of scripts/with-services.
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { expect } from "vitest";
import { walletBinary } from "./webkit-driver.ts";

/** Plants and reads the entry's raw item past every rule (a test-tree tool beside the host). */
export const vaultProbe = join(walletBinary, "..", "qor_vault_probe");

const execFileAsync = promisify(execFile);

/** The login keyring's password of every keyring these tests start unlocked. */
export const KEYRING_PASSWORD = "qor-test-password";

/**
 * How `startPrivateKeyring` starts an unlocked gnome-keyring on a slow disk: under strace, every fsync
 * after the one that makes its login keyring (and every fdatasync) waits `delayMs`.
 */
export function slowKeyringDaemon(delayMs: number): (env: NodeJS.ProcessEnv) => ChildProcess {
  return (env) => {
    const traced = spawn(
      "strace",
      ["-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e", `inject=fsync:delay_enter=${delayMs}ms:when=2+`,
        "-e", `inject=fdatasync:delay_enter=${delayMs}ms`, "gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
      { env, stdio: ["pipe", "ignore", "ignore"] },
    );
    traced.stdin?.end(KEYRING_PASSWORD);
    return traced;
  };
}

// A private session bus without service files (so nothing else is started on demand) with a
// gnome-keyring of its own on it; `launch` names how the daemon is started.
export interface PrivateKeyring {
  readonly env: NodeJS.ProcessEnv;
  stop(): Promise<void>;
}

export async function startPrivateKeyring(prefix: string, launch: (env: NodeJS.ProcessEnv) => ChildProcess): Promise<PrivateKeyring> {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  for (const sub of ["home/.local/share", "run"]) mkdirSync(join(dir, sub), { recursive: true });
  chmodSync(join(dir, "run"), 0o700);
  const socket = join(dir, "bus");
  writeFileSync(
    join(dir, "bus.conf"),
    `<busconfig><type>session</type><listen>unix:path=${socket}</listen><auth>EXTERNAL</auth>` +
      `<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`,
  );
  const bus = spawn("dbus-daemon", ["--nofork", "--nopidfile", `--config-file=${join(dir, "bus.conf")}`], { stdio: "ignore" });
  for (let i = 0; i < 200 && !existsSync(socket); i += 1) await new Promise((resolve) => setTimeout(resolve, 10));
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}`,
    HOME: join(dir, "home"),
    XDG_DATA_HOME: join(dir, "home/.local/share"),
    XDG_RUNTIME_DIR: join(dir, "run"),
  };
  // Named, the test session's own keyring would take the new daemon's password and the new one end.
  delete env.GNOME_KEYRING_CONTROL;
  const keyring = launch(env);
  // Under strace the daemon is strace's child, and strace ends only with it: the daemon is stopped
  // by its own id, then whatever started it.
  let daemon = 0;
  const stop = async () => {
    if (daemon > 0 && daemon !== keyring.pid) {
      try {
        process.kill(daemon, "SIGTERM");
      } catch {
        // already gone
      }
    }
    for (const child of [keyring, bus]) {
      // strace ends with the signal that ended its daemon: a signal code alone says it has ended too.
      if (child.pid === undefined || child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      process.kill(child.pid, "SIGTERM");
      await ended;
    }
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    // Not the sync form: the event loop must run to hand the daemon its password on standard input.
    expect((await execFileAsync(vaultProbe, ["wait-ready"], { env, timeout: 30_000 })).stdout).toMatch(/^ready/);
    daemon = Number((await execFileAsync(vaultProbe, ["owner-pid"], { env, timeout: 30_000 })).stdout);
  } catch (failure) {
    await stop();
    throw failure;
  }
  return { env, stop };
}

