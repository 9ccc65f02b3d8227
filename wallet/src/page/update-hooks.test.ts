import { describe, expect, it } from "vitest";
import { createUpdateHooks, type UpdateHookOptions } from "./update-hooks";

function fixture(overrides: Partial<UpdateHookOptions> = {}) {
  const calls: string[] = [];
  const body = { inert: false };
  const options: UpdateHookOptions = {
    body,
    wallet: { prepareForUpdate: () => calls.push("prepareForUpdate") },
    gameLogin: { cancel: () => calls.push("cancel game login") },
    itemGrant: { cancel: () => calls.push("cancel item grant") },
    stopContributor: (reason) => calls.push(`stop contributor ${reason}`),
    miningPage: { stop: (reason) => calls.push(`stop mining ${reason}`) },
    refreshWalletView: async () => {
      calls.push(`refresh inert=${body.inert}`);
    },
    showLocked: () => calls.push("show locked"),
    ...overrides,
  };
  return { calls, body, hooks: createUpdateHooks(options) };
}

describe("update hooks", () => {
  it("prepareInstall locks, makes the page inert, stops the workers and gives a restore function", async () => {
    const { calls, body, hooks } = fixture();
    const restore = await hooks.prepareInstall();
    expect(calls).toEqual([
      "cancel game login",
      "cancel item grant",
      "prepareForUpdate",
      "stop contributor wallet-update",
      "stop mining wallet-update",
      "refresh inert=true",
    ]);
    expect(body.inert).toBe(true);
    restore();
    expect(body.inert).toBe(false);
  });

  it("a busy wallet stops prepareInstall before the page becomes inert", async () => {
    const busy = Object.assign(new Error("Wait for the wallet credential operation to finish before installing an update"), { code: "WALLET_BUSY" });
    const { calls, body, hooks } = fixture({
      wallet: {
        prepareForUpdate: () => {
          throw busy;
        },
      },
    });
    await expect(hooks.prepareInstall()).rejects.toBe(busy);
    expect(body.inert).toBe(false);
    expect(calls).not.toContain("stop contributor wallet-update");
  });

  it.each([
    [false, "fails and restores"],
    [true, "shows the locked state and goes on"],
  ])("a failing refresh during recovery=%s %s", async (recovery) => {
    const broken = new Error("Keystore read failed");
    const { calls, body, hooks } = fixture({
      refreshWalletView: async () => {
        throw broken;
      },
    });
    if (recovery) {
      await expect(hooks.prepareInstall({ recovery })).resolves.toBeTypeOf("function");
      expect(calls).toContain("show locked");
      expect(body.inert).toBe(true);
    } else {
      await expect(hooks.prepareInstall({ recovery })).rejects.toBe(broken);
      expect(body.inert).toBe(false);
    }
  });

  it("prepareReload is inert first and restores on failure", async () => {
    const { calls, hooks, body } = fixture();
    await hooks.prepareReload();
    expect(calls.at(-1)).toBe("refresh inert=true");
    expect(calls).toContain("stop mining web-update");
    const failing = fixture({
      wallet: {
        prepareForUpdate: () => {
          throw new Error("busy");
        },
      },
    });
    await expect(failing.hooks.prepareReload()).rejects.toThrow("busy");
    expect(failing.body.inert).toBe(false);
    expect(body.inert).toBe(true);
  });
});
