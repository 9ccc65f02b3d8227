// Stand-in for the mining page until it lands.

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
