// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { registerCloseGuard } from "./close-guard";

// The page asked to unload, as the desktop shell asks it: held, or let go.
function unloadHeld(target: EventTarget): boolean {
  const event = new Event("beforeunload", { cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("close guard", () => {
  // No dialog in the markup (null): the wallet core alone decides.
  it.each<[boolean, boolean | null, boolean]>([
    [false, false, false],
    [true, false, true],
    [false, true, true],
    [false, null, false],
    [true, null, true],
  ])("with a credential operation running %s and the phrase shown %s, the unload is held: %s", (busy, shown, held) => {
    const target = new EventTarget();
    registerCloseGuard({
      window: target as unknown as Window,
      wallet: { credentialsBusy: busy },
      recoveryDialog: shown === null ? null : { open: shown },
    });
    expect(unloadHeld(target)).toBe(held);
  });

  it("reads the state at each question: held while the operation runs and the phrase is shown, then let go", () => {
    const target = new EventTarget();
    const wallet = { credentialsBusy: true };
    const dialog = document.createElement("dialog");
    document.body.append(dialog);
    registerCloseGuard({ window: target as unknown as Window, wallet, recoveryDialog: dialog });
    expect(unloadHeld(target)).toBe(true);
    wallet.credentialsBusy = false;
    dialog.showModal();
    expect(unloadHeld(target)).toBe(true);
    dialog.close();
    expect(unloadHeld(target)).toBe(false);
  });
});
