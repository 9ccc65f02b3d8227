// The desktop window closes only once the page lets it: while the recovery phrase is on screen or the
// wallet core still runs a credential operation, the page holds its unload, so a phrase that is about to
// be shown, or is shown, is never closed away.

export interface CloseGuardOptions {
  window: Pick<Window, "addEventListener">;
  wallet: { readonly credentialsBusy: boolean };
  /** The dialog that shows a new wallet's recovery phrase until it is confirmed. */
  recoveryDialog: Pick<HTMLDialogElement, "open"> | null;
}

export function registerCloseGuard(options: CloseGuardOptions): void {
  const { window, wallet, recoveryDialog } = options;
  window.addEventListener("beforeunload", (event) => {
    if (!wallet.credentialsBusy && !recoveryDialog?.open) return;
    event.preventDefault();
    // Engines that predate preventDefault here read the return value instead.
    event.returnValue = "hold";
  });
}
