import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterNextPaint, NO_FRAME_WAIT_MS, type PaintClock } from "./next-paint";

describe("afterNextPaint", () => {
  let frames: (() => void)[];
  let clock: PaintClock;
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    clock = {
      requestAnimationFrame: (callback) => frames.push(callback),
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
  });
  afterEach(() => vi.useRealTimers());

  const tracked = () => {
    let resolved = false;
    void afterNextPaint(clock).then(() => (resolved = true));
    return () => resolved;
  };

  it("resolves in the task after the frame, not inside its callback, where style and paint are still to come", async () => {
    const resolved = tracked();
    await vi.advanceTimersByTimeAsync(16);
    expect(resolved()).toBe(false);
    for (const frame of frames.splice(0)) frame();
    await Promise.resolve();
    expect(resolved()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(resolved()).toBe(true);
    // The stand-in timer of a hidden page is gone.
    expect(vi.getTimerCount()).toBe(0);
  });

  it("does not wait for a frame that a hidden page never draws", async () => {
    const resolved = tracked();
    await vi.advanceTimersByTimeAsync(NO_FRAME_WAIT_MS - 1);
    expect(resolved()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(resolved()).toBe(true);
    // A frame drawn later changes nothing.
    for (const frame of frames.splice(0)) frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(resolved()).toBe(true);
  });
});
