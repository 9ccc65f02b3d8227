// A well-formed network identity for tests, with members overridable.
export const ANCHOR_HASH = `0x${"ab".repeat(32)}`;

export function identityRecord(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema: "qor-network-identity/v1",
    evmChainId: "42801",
    cosmosChainId: "qorvane_42801-1",
    genesisFileSha256: "1f".repeat(32),
    hybridGenesisFingerprint: `0x${"2e".repeat(32)}`,
    evmAnchor: { number: "1", hash: ANCHOR_HASH },
    ...overrides,
  };
}
