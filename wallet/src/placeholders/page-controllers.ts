// Stand-in for the NFTs page until it lands.

export function createNftsPage(_options: { wallet: unknown; elements: ReadonlyMap<string, HTMLElement>; withBusy: unknown; setStatus: unknown }) {
  return Object.freeze({ clearQuote: () => undefined });
}
