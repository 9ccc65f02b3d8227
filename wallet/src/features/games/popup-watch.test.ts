// The popup watcher: leaving or hiding the page, the poll and the expiry reach the session, and
// once stopped (also from the very first poll) no listener or timer is left behind.
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakePopup } from "../../../test/support/popup-window.ts";
import { POPUP_POLL_MS, createPopupWatch } from "./popup-watch.ts";

function watched(onPollStops = false) {
  const popup = new FakePopup();
  const calls: string[] = [];
  const watch = createPopupWatch({
    window: popup.asWindow(),
    now: () => Date.now(),
    onMessage: () => calls.push("message"),
    onLeave: () => calls.push("leave"),
    onPoll: () => {
      calls.push("poll");
      if (onPollStops) watch.stop();
    },
    onExpire: () => calls.push("expire"),
  });
  return { popup, calls, watch };
}

describe("createPopupWatch", () => {
  afterEach(() => vi.useRealTimers());

  it("polls at once and every 250 ms, and expires at the deadline it was last given", () => {
    vi.useFakeTimers();
    const { calls, watch } = watched();
    watch.start(Date.now() + 10_000);
    watch.armExpiry(Date.now() + 600);
    vi.advanceTimersByTime(2 * POPUP_POLL_MS);
    expect(calls).toEqual(["poll", "poll", "poll"]);
    vi.advanceTimersByTime(100);
    expect(calls.at(-1)).toBe("expire");
    watch.stop();
  });

  it.each([
    ["pagehide", (popup: FakePopup) => popup.dispatchEvent(new Event("pagehide"))],
    ["hidden", (popup: FakePopup) => popup.document.hide()],
    ["message", (popup: FakePopup) => popup.receive({}, { origin: "https://game.example" })],
  ])("reports %s while running and nothing after stop", (_name, act) => {
    const { popup, calls, watch } = watched();
    watch.start(Date.now() + 10_000);
    act(popup);
    expect(calls.length).toBe(2);
    watch.stop();
    act(popup);
    expect(calls.length).toBe(2);
  });

  it("leaves no poll running when the first poll already stopped it", () => {
    vi.useFakeTimers();
    const { calls, watch } = watched(true);
    watch.start(Date.now() + 1_000);
    vi.advanceTimersByTime(2_000);
    expect(calls).toEqual(["poll"]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
