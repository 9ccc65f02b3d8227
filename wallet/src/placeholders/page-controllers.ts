// Stand-ins for the mining page and the rewards view until they land.

import { createMiningController } from "../mining-controller";

export function createMiningPage({ elements }: { wallet: unknown; elements: ReadonlyMap<string, HTMLElement>; setStatus: unknown }) {
  let controller: Worker | null = null;
  return Object.freeze({
    /** Starting is the mining page's own work; the stand-in only keeps the controller module in the build. */
    start: () => {
      controller ??= createMiningController();
    },
    stop: (_reason: string) => {
      controller?.terminate();
      controller = null;
      const consent = elements.get("mining-consent") as HTMLInputElement | undefined;
      if (consent) consent.checked = false;
    },
  });
}

export function createRewardsView(_options: { wallet: unknown; elements: ReadonlyMap<string, HTMLElement>; withBusy: unknown; setStatus: unknown; showError: unknown }) {
  return Object.freeze({ resetRewardState: () => undefined });
}
