// Stand-ins for the desktop update panel and the web update notice until they land. Updates are
// not configured in this build, so the panel gives nothing and the notice stays hidden.

export interface NativeUpdatePanel {
  confirmHealth(): Promise<void>;
}

export async function createNativeUpdatePanel(_options: {
  elements: ReadonlyMap<string, HTMLElement>;
  withBusy: unknown;
  setStatus: unknown;
  prepareInstall: unknown;
}): Promise<NativeUpdatePanel | null> {
  return null;
}

export async function createWebUpdateNotice(_options: {
  serviceWorker: ServiceWorkerContainer;
  notice: HTMLElement | undefined;
  button: HTMLElement | undefined;
  reload: () => void;
  setStatus: unknown;
  prepareReload: unknown;
}): Promise<void> {}
