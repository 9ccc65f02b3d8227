// Stand-in for the item-grant panel until it lands: no launch is ever read, and the panel has
// nothing to cancel or refresh.

export interface GamePanel {
  cancel(code?: string): void;
  refresh(): void;
}

export type GameLaunch = null;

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

export function createItemGrantPanel(_options: GamePanelOptions): GamePanel {
  return idlePanel();
}
