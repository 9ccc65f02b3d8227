// Stand-ins for the NFTs page and the rewards view until they land.

export function createNftsPage(_options: { wallet: unknown; elements: ReadonlyMap<string, HTMLElement>; withBusy: unknown; setStatus: unknown }) {
  return Object.freeze({ clearQuote: () => undefined });
}

export function createRewardsView(_options: { wallet: unknown; elements: ReadonlyMap<string, HTMLElement>; withBusy: unknown; setStatus: unknown; showError: unknown }) {
  return Object.freeze({ resetRewardState: () => undefined });
}
