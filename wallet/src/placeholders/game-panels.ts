// Stand-in for the game login and item-grant panels until they land: no launch is ever read,
// and the panels have nothing to cancel or refresh.

export interface GamePanel {
  cancel(code?: string): void;
  refresh(): void;
}

export type GameLaunch = null;

export function readGameConnectLaunch(): GameLaunch {
  return null;
}

export function readItemGrantLaunch(): GameLaunch {
  return null;
}

export interface GamePanelOptions {
  readonly wallet: unknown;
  readonly elements: ReadonlyMap<string, HTMLElement>;
  readonly launch: GameLaunch;
  readonly isNative: boolean;
}

const idlePanel = (): GamePanel => Object.freeze({ cancel: () => undefined, refresh: () => undefined });

export function createGameLoginPanel(_options: GamePanelOptions): GamePanel {
  return idlePanel();
}

export function createItemGrantPanel(_options: GamePanelOptions): GamePanel {
  return idlePanel();
}
