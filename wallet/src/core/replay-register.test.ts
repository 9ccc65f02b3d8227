// The replay register: a known key is refused until its expiry, a full register refuses new keys,
// and entries that expired make room again.
import { describe, expect, it } from "vitest";
import { GAME_REPLAY_LIMIT, ReplayRegister } from "./replay-register.ts";

const texts = { replayCode: "TEST_REPLAY", replay: "seen", full: "full" };

function codeOf(action: () => void): string | null {
  try {
    action();
    return null;
  } catch (failure) {
    return (failure as { code: string }).code;
  }
}

describe("ReplayRegister", () => {
  it.each([
    ["before its expiry", 99, "TEST_REPLAY"],
    ["at its expiry", 100, null],
    ["after its expiry", 101, null],
  ])("a known key %s", (_name, now, expected) => {
    const register = new ReplayRegister<number>(texts);
    register.enter("a", 100, 0);
    expect(codeOf(() => register.enter("a", 200, now))).toBe(expected);
  });

  it("is WALLET_BUSY when full until entries expire", () => {
    const register = new ReplayRegister<bigint>(texts);
    for (let index = 0; index < GAME_REPLAY_LIMIT; index += 1) register.enter(`k${index}`, 10n, 0n);
    expect(codeOf(() => register.enter("new", 20n, 5n))).toBe("WALLET_BUSY");
    expect(codeOf(() => register.enter("new", 20n, 10n))).toBeNull();
    expect(codeOf(() => register.enter("new", 20n, 11n))).toBe("TEST_REPLAY");
  });
});
