// Waiting until the page has drawn what it changed, so that the next change's style and layout
// make a task of their own instead of landing in the same frame.

export interface PaintClock {
  requestAnimationFrame(callback: () => void): unknown;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

// A page that is hidden or minimised draws no frames; its work must not wait for one.
export const NO_FRAME_WAIT_MS = 100;

/**
 * Resolves in the first task after the next frame: the frame's animation-frame callbacks run
 * before its style, layout and paint, so a task queued from there runs once the frame is drawn.
 */
export function afterNextPaint(clock: PaintClock, noFrameWaitMs: number = NO_FRAME_WAIT_MS): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clock.clearTimeout(fallback);
      resolve();
    };
    const fallback = clock.setTimeout(finish, noFrameWaitMs);
    clock.requestAnimationFrame(() => clock.setTimeout(finish, 0));
  });
}
