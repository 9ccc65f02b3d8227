// The two hooks the update panels call before a new version replaces the running one.

export type Restore = () => void;

export interface UpdateHookOptions {
  readonly body: { inert: boolean };
  readonly wallet: { prepareForUpdate(): void };
  readonly gameLogin: { cancel(code?: string): void };
  readonly itemGrant: { cancel(): void };
  readonly stopContributor: (reason: string) => void;
  readonly miningPage: { stop(reason: string): void };
  readonly refreshWalletView: () => Promise<void>;
  /** Shows the locked state by hand when a refresh fails during a recovery. */
  readonly showLocked: () => void;
}

export interface UpdateHooks {
  readonly prepareInstall: (options?: { recovery?: boolean }) => Promise<Restore>;
  readonly prepareReload: () => Promise<Restore>;
}

export function createUpdateHooks(options: UpdateHookOptions): UpdateHooks {
  const { body, wallet, gameLogin, itemGrant, stopContributor, miningPage, refreshWalletView, showLocked } = options;
  const restore: Restore = () => {
    body.inert = false;
  };

  const prepareInstall = async ({ recovery = false }: { recovery?: boolean } = {}): Promise<Restore> => {
    gameLogin.cancel();
    itemGrant.cancel();
    // Refuses with WALLET_BUSY while a credential operation runs; the page then stays as it is.
    wallet.prepareForUpdate();
    body.inert = true;
    try {
      stopContributor("wallet-update");
      miningPage.stop("wallet-update");
      try {
        await refreshWalletView();
      } catch (failure) {
        // A recovery must go on even when the key store cannot be read back.
        if (!recovery) throw failure;
        showLocked();
      }
      return restore;
    } catch (failure) {
      restore();
      throw failure;
    }
  };

  const prepareReload = async (): Promise<Restore> => {
    body.inert = true;
    try {
      gameLogin.cancel();
      itemGrant.cancel();
      wallet.prepareForUpdate();
      stopContributor("web-update");
      miningPage.stop("web-update");
      await refreshWalletView();
      return restore;
    } catch (failure) {
      restore();
      throw failure;
    }
  };

  return Object.freeze({ prepareInstall, prepareReload });
}
